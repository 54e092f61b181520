// Settings readers with and without the schema, and schemas that are not Tessivo's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "common/logging.h"
#include "settings/settings.h"
#include "settings_test_env.h"

using namespace tessivo;
namespace fs = std::filesystem;
using settings_test::env;

namespace {

// Collects the lines of the settings logger while it lives.
class LogCapture {
public:
    // The ring keeps the newest 16 lines, so a test that counts lines must log fewer than that.
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16))
    {
        sink_->set_formatter(log::line_format());
        // The sink joins the shared logger's list beside those already there. That list has no
        // lock, so nothing may log from another thread while a capture is made or destroyed.
        log::settings().sinks().push_back(sink_);
    }
    ~LogCapture() { std::erase(log::settings().sinks(), sink_); }
    std::vector<std::string> lines() const
    {
        // Formatted lines end in a newline; it is cut off so that tests can compare the end of a
        // line with ends_with.
        auto lines = sink_->last_formatted();
        for (auto& line : lines) {
            while (!line.empty() && line.back() == '\n')
                line.pop_back();
        }
        return lines;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Replaces an existing file. The stream is a temporary, closed at the end of its statement, so a
// child process started next reads the whole text.
void write_text(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Where GLib reads the user's special directories from.
void set_user_dirs(std::string_view text)
{
    const fs::path file = env.home / "config/user-dirs.dirs";
    if (text.empty())
        fs::remove(file);
    else
        write_text(file, text);
    // GLib caches the special directories, so without this call the changed file would go
    // unnoticed in this process.
    g_reload_user_special_dirs_cache();
}

// Tests against the compiled schema named on the command line. SetUp puts every key back to its
// default, because tests in one process share stored values and would otherwise depend on their
// order.
class WithSchema : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (env.schema_dir.empty())
            GTEST_SKIP() << "runs with the compiled schema only";
        settings_ = settings::load();
        ASSERT_TRUE(settings_);
        g_autoptr(GSettingsSchema) schema = nullptr;
        g_object_get(settings_.get(), "settings-schema", &schema, nullptr);
        // The keys come from the schema itself, so a key added there is reset without a change
        // here.
        g_auto(GStrv) keys = g_settings_schema_list_keys(schema);
        for (char** key = keys; *key; ++key)
            g_settings_reset(settings_.get(), *key);
    }

    GSettings* handle() const { return settings_.get(); }

    Ref<GSettings> settings_;
};

} // namespace

// SetUp has already loaded the settings once, before the capture exists; the load under test is
// the second one, and it must log nothing.
TEST_F(WithSchema, LoadsQuietlyWithTheShippedDefaults)
{
    LogCapture log;
    auto again = settings::load();
    ASSERT_TRUE(again);
    EXPECT_TRUE(log.lines().empty());

    g_autofree char* path = nullptr;
    g_object_get(handle(), "path", &path, nullptr);
    EXPECT_STREQ(path, "/ai/orvalen/Tessivo/");

    // An empty "recordings-dir" is the built-in folder.
    EXPECT_EQ(settings::recordings_dir(handle()), settings::recordings_dir(nullptr));
    EXPECT_FALSE(settings::rtsp_udp(handle()));
    EXPECT_EQ(settings::discovery_timeout(handle()), 4);
    EXPECT_EQ(settings::wall_columns(handle()), 2);
    EXPECT_EQ(settings::wall_rows(handle()), 2);
    // The window keys are read straight through GSettings, which also checks that their names and
    // types fit the schema.
    EXPECT_EQ(g_settings_get_int(handle(), settings::key::window_width), 1150);
    EXPECT_EQ(g_settings_get_int(handle(), settings::key::window_height), 760);
    EXPECT_FALSE(g_settings_get_boolean(handle(), settings::key::window_maximized));
}

// Writes through the settings writers and reads back through the readers. The steps build on each
// other: later checks expect values stored by earlier ones.
TEST_F(WithSchema, StoredValuesAsTheReadersSeeThem)
{
    struct Case {
        const char* recordings_dir;
        const char* want_dir;
    } dirs[] = {
        {"/srv/registrazioni", "/srv/registrazioni"},
        {"rel/dir", "rel/dir"},
        {"~/video", "~/video"},
    };
    // Folders come back exactly as stored: a relative path stays relative and "~" is not expanded.
    for (const auto& c : dirs) {
        settings::write_string(handle(), settings::key::recordings_dir, c.recordings_dir);
        EXPECT_EQ(settings::recordings_dir(handle()), fs::path(c.want_dir));
    }

    // Only the exact lower-case text "udp" selects UDP; other case, surrounding blanks or an empty
    // text all read as false.
    std::map<std::string, bool> transports = {
        {"udp", true}, {"UDP", false}, {"", false}, {" udp", false}, {"udp ", false}, {"tcp", false},
    };
    for (const auto& [text, udp] : transports) {
        settings::write_string(handle(), settings::key::rtsp_transport, text);
        EXPECT_EQ(settings::rtsp_udp(handle()), udp) << '"' << text << '"';
    }

    settings::write_int(handle(), settings::key::wall_columns, 12);
    settings::write_int(handle(), settings::key::wall_rows, 1);
    settings::write_int(handle(), settings::key::discovery_timeout, 50);
    EXPECT_EQ(settings::wall_columns(handle()), 12);
    EXPECT_EQ(settings::wall_rows(handle()), 1);
    EXPECT_EQ(settings::discovery_timeout(handle()), 50);

    // Values the schema's range refuses are not stored.
    settings::write_int(handle(), settings::key::wall_columns, 0);
    // The values kept, 12, 1 and 50, differ from the defaults 2, 2 and 4, so a refused write can
    // be told from one that reset the key.
    settings::write_int(handle(), settings::key::wall_rows, 65);
    settings::write_int(handle(), settings::key::discovery_timeout, 301);
    EXPECT_EQ(settings::wall_columns(handle()), 12);
    EXPECT_EQ(settings::wall_rows(handle()), 1);
    EXPECT_EQ(settings::discovery_timeout(handle()), 50);

    // A folder name that is not UTF-8 cannot be stored as text.
    settings::write_string(handle(), settings::key::recordings_dir, "/srv/\xff");
    // "~/video" is what the last pass of the folder loop stored.
    EXPECT_EQ(settings::recordings_dir(handle()), fs::path("~/video"));
}

// The setting drives the action's "enabled" property when bound, and a later change of the
// property is written back to the setting.
TEST_F(WithSchema, BindingWorksBothWays)
{
    Ref<GSimpleAction> action = Ref<GSimpleAction>::adopt(g_simple_action_new("maximized", nullptr));
    g_settings_set_boolean(handle(), settings::key::window_maximized, TRUE);
    settings::bind(handle(), settings::key::window_maximized, action.get(), "enabled");
    EXPECT_TRUE(g_action_get_enabled(G_ACTION(action.get())));
    g_simple_action_set_enabled(action.get(), FALSE);
    EXPECT_FALSE(g_settings_get_boolean(handle(), settings::key::window_maximized));
    // Ends the binding while the action is still alive, so later changes of the key no longer
    // reach it.
    g_settings_unbind(action.get(), "enabled");
}

// Needs a process started without --schema-dir, since main fixes the schema directory before GLib
// looks for schemas. The missing schema must give a null handle and exactly one line at info
// level.
TEST(NoSchema, OneInfoLineAndEveryBuiltInValue)
{
    if (!env.schema_dir.empty())
        GTEST_SKIP() << "runs without a schema only";
    LogCapture log;
    auto settings = settings::load();
    EXPECT_FALSE(settings);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // What stands before the level is left open; the level, the logger's name and the end of the
    // message are fixed.
    EXPECT_NE(lines[0].find(" INFO  tessivo::settings] "), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("] GSettings schema ai.orvalen.Tessivo not installed; using defaults"))
        << lines[0];

    EXPECT_FALSE(settings::rtsp_udp(nullptr));
    EXPECT_EQ(settings::discovery_timeout(nullptr), 4);
    EXPECT_EQ(settings::wall_columns(nullptr), 2);
    EXPECT_EQ(settings::wall_rows(nullptr), 2);
    // Writers and bindings without a handle do nothing.
    settings::write_int(nullptr, settings::key::wall_columns, 3);
    settings::write_string(nullptr, settings::key::rtsp_transport, "udp");
    // The target object is null too, so bind has to return on the null handle before it touches
    // the object.
    settings::bind(nullptr, settings::key::window_width, nullptr, "default-width");
}

// Walks the fallbacks for the folder: the user's Videos directory, then Videos under HOME, then
// Videos under the current directory, with "Tessivo" appended each time. It passes a null handle
// throughout, so it runs with or without a schema.
TEST(NoSchema, RecordingsFolderFallbacks)
{
    // GLib keeps a Videos directory it once knew, so the cases without one come first.
    set_user_dirs("");
    EXPECT_EQ(settings::recordings_dir(nullptr), env.home / "Videos/Tessivo");
    ::setenv("HOME", "/x/\xff", 1);
    // A HOME that is not UTF-8 is treated like an unset one, as the next case shows.
    EXPECT_EQ(settings::recordings_dir(nullptr), fs::path("./Videos/Tessivo"));
    ::unsetenv("HOME");
    EXPECT_EQ(settings::recordings_dir(nullptr), fs::path("./Videos/Tessivo"));
    ::setenv("HOME", env.home.c_str(), 1);

    // HOME is valid again from here on, which the "$HOME/Filmati" case below needs for its
    // expansion.
    set_user_dirs("XDG_VIDEOS_DIR=\"/srv/Filmati\"\n");
    EXPECT_EQ(settings::recordings_dir(nullptr), fs::path("/srv/Filmati/Tessivo"));
    set_user_dirs("XDG_VIDEOS_DIR=\"$HOME/Filmati\"\n");
    EXPECT_EQ(settings::recordings_dir(nullptr), env.home / "Filmati/Tessivo");
}

// --- the program's view in a process of its own ----------------------------

namespace {

// What one helper run gave: standard output split into names and values, standard error kept as
// whole log lines.
struct Report {
    std::map<std::string, std::string> values;
    std::vector<std::string> log_lines;
};

// Runs the settings-report helper with these changes to the environment.
Report run_report(const std::map<std::string, std::string>& changes)
{
    // A copy of the environment, so this process's own stays untouched. Each g_environ call takes
    // over the list and returns the one to use next, hence the reassignments.
    g_auto(GStrv) envp = g_get_environ();
    // main may have set the schema directory for this process, and an inherited TESSIVO_LOG could
    // alter the number of log lines; the child gets either only if the changes name it.
    envp = g_environ_unsetenv(envp, "GSETTINGS_SCHEMA_DIR");
    envp = g_environ_unsetenv(envp, "TESSIVO_LOG");
    for (const auto& [name, value] : changes)
        envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
    const char* argv[] = {env.report.c_str(), nullptr};
    g_autofree char* out = nullptr;
    g_autofree char* err = nullptr;
    int status = 0;
    g_autoptr(GError) error = nullptr;
    Report report;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), envp, G_SPAWN_DEFAULT, nullptr, nullptr,
            &out, &err, &status, &error)) {
        // The report returned here is empty, so a caller that looks up a value with at() throws
        // and its test fails as well.
        ADD_FAILURE() << error->message;
        return report;
    }
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << err;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first separator, so "wall_columns: 2" gives "wall_columns" and "2", and a
        // value may itself contain colons. Every line the helper prints must have the separator.
        auto colon = line.find(": ");
        report.values[line.substr(0, colon)] = line.substr(colon + 2);
    }
    std::istringstream logs(err);
    for (std::string line; std::getline(logs, line);)
        report.log_lines.push_back(line);
    return report;
}

// Runs the helper as a child with a fresh environment for each test. GLib reads schemas and
// directories once per process, so different schemas cannot be tried within this one.
class InItsOwnProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (env.schema_dir.empty() || env.report.empty() || env.compile_schemas.empty())
            GTEST_SKIP() << "needs --schema-dir, --report and --compile-schemas";
        // Numbers the directories child-1, child-2 and so on, so no test finds another's key file
        // or schema.
        static int count = 0;
        dir_ = env.home / ("child-" + std::to_string(++count));
        fs::create_directories(dir_ / "empty");
        fs::create_directories(dir_ / "config");
        // The data directories point to an empty folder, which hides installed schemas, and the
        // memory backend starts without stored values. Tests add to this set or override it by
        // means of with().
        common_ = {
            {"HOME", dir_.string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_DATA_HOME", (dir_ / "empty").string()},
            {"XDG_DATA_DIRS", (dir_ / "empty").string()},
            {"GSETTINGS_BACKEND", "memory"},
        };
    }

    // A schema with Tessivo's id compiled here, as an older or foreign one would be installed.
    std::string compile(std::string_view keys, std::string_view path_attribute = R"( path="/ai/orvalen/Tessivo/")")
    {
        // Each call within a test writes to the same directory and replaces the schema before it,
        // so a returned path stands for the latest one only. A caller must run the helper before
        // compiling the next.
        fs::path schemas = dir_ / "schemas";
        write_text(schemas / "ai.orvalen.Tessivo.gschema.xml",
            std::format("<schemalist><schema id=\"ai.orvalen.Tessivo\"{}>{}</schema></schemalist>",
                path_attribute, keys));
        // The command line is split at blanks without quoting, so neither path may contain any.
        std::string command = env.compile_schemas + " " + schemas.string();
        int status = 0;
        g_autofree char* err = nullptr;
        EXPECT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, &err, &status, nullptr));
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << err;
        return schemas.string();
    }

    // Entries in more win over the common ones: a GSETTINGS_BACKEND of "keyfile" replaces
    // "memory".
    std::map<std::string, std::string> with(std::map<std::string, std::string> more) const
    {
        auto all = common_;
        for (auto& [name, value] : more)
            all[name] = std::move(value);
        return all;
    }

    fs::path dir_;
    std::map<std::string, std::string> common_;
};

// The default is GVariant text set in unescaped, so a string brings its own quotes: "'udp'" for
// type s, but 9 for type i.
std::string key(const char* name, const char* type, const char* value)
{
    return std::format(R"(<key name="{}" type="{}"><default>{}</default></key>)", name, type, value);
}

// The recordings folder is left out because it depends on the child's home; expect_built_in checks
// it separately.
const std::map<std::string, std::string> built_in_values = {
    {"handle", "no"},
    {"rtsp_udp", "false"},
    {"discovery_timeout", "4"},
    {"wall_columns", "2"},
    {"wall_rows", "2"},
};

void expect_built_in(const Report& report, const fs::path& home)
{
    for (const auto& [name, value] : built_in_values)
        EXPECT_EQ(report.values.at(name), value) << name;
    EXPECT_EQ(report.values.at("recordings_dir"), (home / "Videos/Tessivo").string());
}

} // namespace

// Repeats the check without a schema in a child, so it is also covered when this process was given
// one.
TEST_F(InItsOwnProcess, WithoutTheSchemaOneInfoLine)
{
    Report report = run_report(common_);
    expect_built_in(report, dir_);
    ASSERT_EQ(report.log_lines.size(), 1u);
    EXPECT_TRUE(report.log_lines[0].ends_with(
        " INFO  tessivo::settings] GSettings schema ai.orvalen.Tessivo not installed; using defaults"))
        << report.log_lines[0];
}

// One mismatch rejects the schema as a whole: the readers then give built-in values even for keys
// that fit. A single warning lists every mismatch, the path first and then the keys.
TEST_F(InItsOwnProcess, AForeignSchemaCountsAsMissing)
{
    // "'udp'" and 9 differ from the built-in false and 4, so a value leaking from the rejected
    // schema would show.
    const std::string some_keys = key("recordings-dir", "s", "''") + key("rtsp-transport", "s", "'udp'")
        + key("discovery-timeout", "i", "9") + key("wall-columns", "s", "'3'") + key("window-width", "i", "1")
        + key("window-height", "i", "1");
    struct Case {
        std::string keys;
        std::string path;
        std::string want;
    } cases[] = {
        {some_keys, R"( path="/ai/orvalen/Tessivo/")",
            "(key wall-columns has type s, not i; no key wall-rows (i); no key window-maximized (b))"},
        {some_keys + key("wall-rows", "i", "2") + key("window-maximized", "b", "false")
                + key("wall-columns-x", "i", "1"),
            "", "(no path; key wall-columns has type s, not i)"},
    };
    for (const auto& c : cases) {
        // The schema is compiled right before its run because the next case overwrites it.
        Report report = run_report(with({{"GSETTINGS_SCHEMA_DIR", compile(c.keys, c.path)}}));
        expect_built_in(report, dir_);
        ASSERT_EQ(report.log_lines.size(), 1u);
        const std::string& line = report.log_lines[0];
        EXPECT_NE(line.find(" WARN  tessivo::settings] GSettings schema ai.orvalen.Tessivo does not match Tessivo "
                            + c.want + "; using defaults"),
            std::string::npos) << line;
    }
}

// Checks two layers of bounds: those of the readers, seen through a schema without ranges, and
// those GLib applies from the shipped schema.
TEST_F(InItsOwnProcess, ValuesWrittenPastTheSchemaStayBounded)
{
    // An older schema without ranges hands on whatever a dconf write stored;
    // the shipped schema's ranges make GLib give its defaults instead.
    const std::string rangeless = key("recordings-dir", "s", "''") + key("rtsp-transport", "s", "'tcp'")
        + key("discovery-timeout", "i", "4") + key("wall-columns", "i", "2") + key("wall-rows", "i", "2")
        + key("window-width", "i", "1150") + key("window-height", "i", "760")
        + key("window-maximized", "b", "false");
    const std::string rangeless_dir = compile(rangeless);
    // Without ranges the readers cap large values and replace those below 1 by the built-in: 100
    // columns become 64, a timeout of 1000 becomes 300, rows of 0 or -4 become 2 and a timeout of
    // 0 becomes 4. With the shipped ranges, 100 columns fall back to the default 2 instead, while
    // 12 columns and a timeout of 300 pass unchanged.
    struct Case {
        std::string schema_dir;
        const char* keyfile;
        std::map<std::string, std::string> want;
    } cases[] = {
        {rangeless_dir,
            "wall-columns=100\nwall-rows=0\ndiscovery-timeout=1000\nrtsp-transport='udp'\nrecordings-dir='rel/dir'\n",
            {{"wall_columns", "64"}, {"wall_rows", "2"}, {"discovery_timeout", "300"}, {"rtsp_udp", "true"},
                {"recordings_dir", "rel/dir"}}},
        {rangeless_dir, "wall-columns=64\nwall-rows=-4\ndiscovery-timeout=0\n",
            {{"wall_columns", "64"}, {"wall_rows", "2"}, {"discovery_timeout", "4"}}},
        {env.schema_dir, "wall-columns=100\nwall-rows=0\ndiscovery-timeout=1000\n",
            {{"wall_columns", "2"}, {"wall_rows", "2"}, {"discovery_timeout", "4"}}},
        {env.schema_dir, "wall-columns=12\nwall-rows=-4\ndiscovery-timeout=300\nrtsp-transport='UDP'\n",
            {{"wall_columns", "12"}, {"wall_rows", "2"}, {"discovery_timeout", "300"}, {"rtsp_udp", "false"}}},
    };
    for (const auto& c : cases) {
        // This is where the keyfile backend looks under XDG_CONFIG_HOME; the group is the schema's
        // path without its outer slashes. The file must be complete before the child starts, and
        // each case replaces the one before.
        write_text(dir_ / "config/glib-2.0/settings/keyfile", std::string("[ai/orvalen/Tessivo]\n") + c.keyfile);
        Report report = run_report(with({{"GSETTINGS_SCHEMA_DIR", c.schema_dir}, {"GSETTINGS_BACKEND", "keyfile"}}));
        EXPECT_EQ(report.values.at("handle"), "yes");
        // front() is evaluated only if the check fails, when there is at least one line.
        EXPECT_TRUE(report.log_lines.empty()) << report.log_lines.front();
        for (const auto& [name, value] : c.want)
            EXPECT_EQ(report.values.at(name), value) << c.schema_dir << ": " << c.keyfile << name;
    }
}
