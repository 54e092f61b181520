// The camera list on disk: where it lives, owner-only atomic saves, and files that are never destroyed.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <functional>
#include <map>
#include <optional>
#include <fstream>
#include <sstream>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "cameras/camera_file.h"
#include "cameras/camera_store.h"
#include "common/logging.h"

using namespace tessivo;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives "", the same result as a file with no bytes, so a test that
// needs to tell the two apart has to look at the directory as well.
std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates missing parent directories and replaces what the file held. The mode is set by chmod
// after the write, so the umask has no say in it. The stream is a temporary that closes at the end
// of its statement, so the bytes are in the file when the helper returns.
void write_bytes(const fs::path& path, std::string_view text, mode_t mode = 0644)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// Masks off the file type and keeps the permission and set-id bits. It follows links, so a link
// gives the mode of its target. If stat fails, the test is marked as failed and the result is 0.
mode_t mode_of(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Bare names, sorted because a directory is iterated in no fixed order. Tests rely on
// "cameras.json" coming before "cameras.json.unreadable-…" when they use names[0] and names[1].
// Hidden names are listed too, so a leftover temporary file would show up.
std::vector<fs::path> entries(const fs::path& dir)
{
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

// A fresh directory per test; the camera file's environment points into it.
class CameraStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/tessivo-cameras-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        reset_log();
    }

    void TearDown() override
    {
        // The logger is found by name and outlives the fixture. Without this its sink list would
        // grow with each test and keep the old buffers alive.
        std::erase(log::target("tessivo::cameras").sinks(), log_);
        fs::remove_all(dir_);
    }

    // Captures the lines of the cameras logger from now on.
    void reset_log()
    {
        auto& sinks = log::target("tessivo::cameras").sinks();
        // Drops the sink of the previous call first, so a line is captured once. On the first call
        // log_ is still null and nothing matches. The new buffer starts empty, and it holds the
        // last 16 lines.
        std::erase(sinks, log_);
        log_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
        sinks.push_back(log_);
    }

    // Matches the XDG_DATA_HOME that SetUp sets. A test that changes the variable has to spell out
    // its own path instead.
    fs::path file() const { return dir_ / "data/tessivo/cameras.json"; }
    std::vector<std::string> log_lines() const { return log_->last_formatted(); }

    fs::path dir_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_;
};

Camera sample(std::string id, std::string name)
{
    // create gives a random id. It is replaced by a fixed one so that tests can look cameras up
    // and repeat ids on purpose. Two samples differ in id and name alone.
    Camera camera = Camera::create(std::move(name), "192.168.1.64", 80, "admin", "pa$$word");
    camera.id = std::move(id);
    return camera;
}

} // namespace

TEST_F(CameraStoreTest, LocationFollowsTheEnvironment)
{
    // A value that is not UTF-8 counts as unset: with "\xff" as the data home the path comes from
    // HOME, and with a bad HOME as well it starts at ".". A relative data home is used as it
    // stands, so "rel" gives rel/tessivo/cameras.json.
    struct Case {
        const char* data_home; // nullptr: unset
        const char* home;
        const char* want;
    } cases[] = {
        {"/x/data", "/x/home", "/x/data/tessivo/cameras.json"},
        {"", "/x/home", "/x/home/.local/share/tessivo/cameras.json"},
        {nullptr, "/x/home", "/x/home/.local/share/tessivo/cameras.json"},
        {"\xff", "/x/home", "/x/home/.local/share/tessivo/cameras.json"},
        {"rel", "/x/home", "rel/tessivo/cameras.json"},
        {nullptr, "", ".local/share/tessivo/cameras.json"},
        {nullptr, nullptr, "./.local/share/tessivo/cameras.json"},
        {nullptr, "/x/\xff", "./.local/share/tessivo/cameras.json"},
    };
    for (const auto& c : cases) {
        // nullptr has to go through unsetenv, since setenv could only give the variable a value.
        // The changes last for the whole process, and the next SetUp sets both variables again.
        c.data_home ? ::setenv("XDG_DATA_HOME", c.data_home, 1) : ::unsetenv("XDG_DATA_HOME");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        // Paths are compared element by element, so "./.local" and ".local" count as different
        // here.
        EXPECT_EQ(camera_file_path(), fs::path(c.want)) << (c.data_home ? c.data_home : "(unset)");
    }
}

TEST_F(CameraStoreTest, FirstStartSavesAndLoadsBack)
{
    CameraStore store = CameraStore::load();
    EXPECT_EQ(store.path, file());
    EXPECT_TRUE(store.cameras.empty());

    ASSERT_TRUE(store.save());
    EXPECT_EQ(read_bytes(file()), "[]");

    store.upsert(sample("a", "Ingresso"));
    store.upsert(sample("b", "Cortile"));
    // Filling one optional field lets the round trip below cover a set value as well as the unset
    // xaddr.
    store.find("b")->rtsp_uri = "rtsp://192.168.1.64/live";
    ASSERT_TRUE(store.save());
    EXPECT_EQ(mode_of(file()), 0600u);
    // The saved list is alone in its directory, so no temporary file of the save was left behind.
    EXPECT_EQ(entries(file().parent_path()), std::vector<fs::path>{"cameras.json"});

    CameraStore again = CameraStore::load();
    EXPECT_EQ(again.cameras, store.cameras);
    EXPECT_FALSE(again.cameras[0].xaddr);
    EXPECT_EQ(read_bytes(file()), write_camera_file(store.cameras));
    // A file that does not exist yet is a normal first start, not an unreadable file: there is no
    // warning and no kept copy.
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(CameraStoreTest, UpsertRemoveFindOnRepeatedIds)
{
    CameraStore store;
    store.cameras = {sample("x", "one"), sample("y", "two"), sample("x", "three")};
    EXPECT_EQ(store.find("x")->name, "one");
    EXPECT_EQ(store.find("X"), nullptr);
    EXPECT_EQ(std::as_const(store).find("y")->name, "two");

    // upsert replaces the first camera with the id, in its place, and leaves later repeats alone:
    // "one" becomes "four" while "three" stays. An unknown id is appended.
    store.upsert(sample("x", "four"));
    ASSERT_EQ(store.cameras.size(), 3u);
    EXPECT_EQ(store.cameras[0].name, "four");
    EXPECT_EQ(store.cameras[2].name, "three");

    store.upsert(sample("z", "five"));
    EXPECT_EQ(store.cameras.back().name, "five");

    // Unlike upsert, remove takes out each camera with the id. The list four, two, three, five
    // loses positions 0 and 2, and two, five remain in their order.
    store.remove("x");
    ASSERT_EQ(store.cameras.size(), 2u);
    EXPECT_EQ(store.cameras[0].name, "two");
    EXPECT_EQ(store.cameras[1].name, "five");
    store.remove("nobody");
    EXPECT_EQ(store.cameras.size(), 2u);
}

TEST_F(CameraStoreTest, SaveTightensAWiderFile)
{
    // The list is given in its positional form, where the values are id, name and host, and the
    // fields left out do not stop it from loading.
    write_bytes(file(), R"([["a", "N", "h"]])", 0644);
    CameraStore store = CameraStore::load();
    ASSERT_EQ(store.cameras.size(), 1u);
    ASSERT_TRUE(store.save());
    // The mode of the file being replaced must not carry over, because the list holds passwords.
    EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(CameraStoreTest, SaveCreatesDirectoriesAndReportsWhereItFailed)
{
    ::setenv("XDG_DATA_HOME", (dir_ / "a/b/c").c_str(), 1);
    // load takes its path from the environment, so it has to run after the setenv above.
    CameraStore store = CameraStore::load();
    ASSERT_TRUE(store.save());
    EXPECT_EQ(read_bytes(dir_ / "a/b/c/tessivo/cameras.json"), "[]");

    // A plain file where the data directory should be.
    write_bytes(dir_ / "blocked", "");
    // save goes by store.path and does not ask the environment again. A plain file in the way
    // makes directory creation fail even for root, which missing permissions would not.
    store.path = dir_ / "blocked/tessivo/cameras.json";
    auto saved = store.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "creating data dir " + (dir_ / "blocked/tessivo").string());
    // The chain holds the message itself and the system's cause below it.
    EXPECT_EQ(saved.error().chain().size(), 2u);

    // Bytes of the path that are not UTF-8 are shown as U+FFFD.
    write_bytes(dir_ / "bad\xff", "");
    store.path = dir_ / "bad\xff/cameras.json";
    saved = store.save();
    ASSERT_FALSE(saved);
    // The single byte FF becomes the three bytes EF BF BD, so the message is valid UTF-8 even
    // though the path is not.
    EXPECT_EQ(saved.error().message(), "creating data dir " + dir_.string() + "/bad\xEF\xBF\xBD");
}

TEST_F(CameraStoreTest, AFailedWriteLeavesThePreviousList)
{
    CameraStore store = CameraStore::load();
    store.upsert(sample("a", "Ingresso"));
    ASSERT_TRUE(store.save());
    const std::string before = read_bytes(file());

    // The file-size limit stops the write half-way, as a full disk would.
    for (int i = 0; i < 50; ++i)
        store.upsert(sample(std::to_string(i), std::string(100, 'n')));
    struct rlimit old_limit {};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead, the "File too large" checked below.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered, so it can be raised again without privileges. The fifty
    // names alone take 5000 characters, so the list cannot fit in 1000 bytes.
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The result is checked only after the limit and the handler are restored. Both belong to the
    // whole process, and an ASSERT that returned before that would leave them in force for later
    // tests.
    auto saved = store.save();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "writing " + file().string());
    EXPECT_EQ(saved.error().chain().at(1), "File too large");
    EXPECT_EQ(read_bytes(file()), before);
    EXPECT_EQ(entries(file().parent_path()), std::vector<fs::path>{"cameras.json"});
    EXPECT_EQ(CameraStore::load().cameras.size(), 1u);
    // The failed save loses nothing in memory: the first camera and the fifty added ones are still
    // there to be saved again.
    EXPECT_EQ(store.cameras.size(), 51u);
}

TEST_F(CameraStoreTest, AnUnreadableFileIsKeptAsideBeforeTheFirstSave)
{
    // Among the cases are a port written as a string and a byte order mark before an otherwise
    // valid list. The first one carries a password so that the log can be searched for it.
    const std::string cases[] = {
        "[{\"name\": \"N\", \"host\": \"h\", \"password\": \"hunter2\", \"onvif_port\": \"80\"}]",
        "\xEF\xBB\xBF[]",
        "[\"\xff\"]",
        "",
    };
    for (const auto& original : cases) {
        // Each case starts without the directory, so the two names counted below belong to this
        // case alone.
        fs::remove_all(file().parent_path());
        // Readable by others before: the kept copy may hold passwords.
        write_bytes(file(), original, 0644);
        reset_log();

        CameraStore store = CameraStore::load();
        EXPECT_TRUE(store.cameras.empty());
        EXPECT_TRUE(log_lines().empty()) << "the load itself stays silent";

        store.upsert(sample("a", "Ingresso"));
        ASSERT_TRUE(store.save());
        ASSERT_TRUE(store.save()); // only the first save keeps a copy

        auto names = entries(file().parent_path());
        ASSERT_EQ(names.size(), 2u) << original;
        EXPECT_EQ(names[0], "cameras.json");
        EXPECT_TRUE(names[1].string().starts_with("cameras.json.unreadable-")) << names[1];
        // The date is an example used for its length: eight digits, a hyphen and six digits.
        EXPECT_EQ(names[1].string().size(), std::string("cameras.json.unreadable-20260101-120000").size());
        EXPECT_EQ(read_bytes(file().parent_path() / names[1]), original);
        // The file was 0644 before, so its kept copy must have been tightened to 0600.
        EXPECT_EQ(fs::status(file().parent_path() / names[1]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(CameraStore::load().cameras.size(), 1u);

        auto lines = log_lines();
        // One kept copy gives one warning, although two saves and a second load have run by now.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("warn"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find((file().parent_path() / names[1]).string()), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("hunter2"), std::string::npos);
    }
}

TEST_F(CameraStoreTest, KeptCopiesNeverReplaceEachOther)
{
    // Several unreadable files within one second each keep a name of their own.
    std::vector<std::string> originals;
    for (int i = 0; i < 3; ++i) {
        originals.push_back("broken " + std::to_string(i));
        // Puts broken text over the good list that the previous round saved, so each round has a
        // file of its own to keep aside.
        write_bytes(file(), originals.back(), 0600);
        CameraStore store = CameraStore::load();
        ASSERT_TRUE(store.save());
    }
    std::vector<std::string> kept;
    for (const auto& name : entries(file().parent_path())) {
        if (name != "cameras.json")
            kept.push_back(read_bytes(file().parent_path() / name));
    }
    // The contents are sorted because the order of the copies' names need not be the order in
    // which they were made. The originals are in sorted order already.
    std::ranges::sort(kept);
    EXPECT_EQ(kept, originals);
}

TEST_F(CameraStoreTest, ADirectoryInThePlaceOfTheFileIsKeptToo)
{
    // This makes cameras.json itself a directory.
    fs::create_directories(file() / "inside");
    write_bytes(file() / "inside/x", "keep me");
    CameraStore store = CameraStore::load();
    EXPECT_TRUE(store.cameras.empty());
    ASSERT_TRUE(store.save());
    EXPECT_EQ(read_bytes(file()), "[]");
    bool found = false;
    for (const auto& name : entries(file().parent_path()))
        found = found || (name != "cameras.json" && read_bytes(file().parent_path() / name / "inside/x") == "keep me");
    EXPECT_TRUE(found);
}

namespace {

// Every entry below `dir` as it stands on disk, links not followed: its kind,
// mode and bytes (or link text), to show that nothing there changed.
std::map<fs::path, std::string> tree(const fs::path& dir)
{
    std::map<fs::path, std::string> found;
    // The iterator does not enter linked directories by default, so two links that point at each
    // other cannot trap it.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        // st_mode includes the file type, so a plain file with mode 0644 starts with "100644 ". A
        // directory is described by this number alone.
        std::string what = std::format("{:o} ", info.st_mode);
        if (S_ISLNK(info.st_mode))
            what += fs::read_symlink(entry.path()).string();
        else if (S_ISREG(info.st_mode))
            what += read_bytes(entry.path());
        found[entry.path()] = what;
    }
    return found;
}

} // namespace

TEST_F(CameraStoreTest, ACameraFileBehindALink)
{
    const fs::path elsewhere = dir_ / "elsewhere";
    const std::string list = R"([["a", "Ingresso", "192.168.1.64"]])";
    // list_file decides what is expected. With a path, the save goes through the link to that
    // file; without one, the link itself is kept aside.
    struct Case {
        const char* what;
        std::function<void()> make; // fills `elsewhere`
        std::string link;           // the link's text
        std::optional<fs::path> list_file; // the camera list the link leads to, saved through it
    } cases[] = {
        {"a text document", [&] { write_bytes(elsewhere / "notes.txt", "my notes\n", 0644); },
            (elsewhere / "notes.txt").string(), std::nullopt},
        {"a directory",
            [&] {
                write_bytes(elsewhere / "dotfiles/keep", "kept", 0644);
                ::chmod((elsewhere / "dotfiles").c_str(), 0755);
            },
            (elsewhere / "dotfiles").string(), std::nullopt},
        {"nothing", [&] { fs::create_directories(elsewhere); }, (elsewhere / "missing").string(), std::nullopt},
        {"a loop",
            [&] {
                fs::create_directories(elsewhere);
                // a leads to b and b back to a, so following either one never reaches a file.
                fs::create_symlink("b", elsewhere / "a");
                fs::create_symlink("a", elsewhere / "b");
            },
            (elsewhere / "a").string(), std::nullopt},
        {"a camera list", [&] { write_bytes(elsewhere / "stow/cameras.json", list, 0644); },
            (elsewhere / "stow/cameras.json").string(), elsewhere / "stow/cameras.json"},
        {"a camera list, relative and through a second link",
            [&] {
                write_bytes(elsewhere / "stow/cameras.json", list, 0644);
                // A link's text is read from the directory the link is in. From data/tessivo,
                // "../../elsewhere/current" leads to this link, and its own text then continues
                // from elsewhere.
                fs::create_symlink("stow/cameras.json", elsewhere / "current");
            },
            "../../elsewhere/current", elsewhere / "stow/cameras.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(elsewhere);
        fs::remove_all(file().parent_path());
        c.make();
        fs::create_directories(file().parent_path());
        fs::create_symlink(c.link, file());
        // Taken before the store does anything, so that a change made by load would show up as
        // well as one made by save.
        const auto before = tree(elsewhere);
        reset_log();

        CameraStore store = CameraStore::load();
        EXPECT_EQ(store.cameras.size(), c.list_file ? 1u : 0u);
        store.upsert(sample("b", "Cortile"));
        ASSERT_TRUE(store.save());
        // The second save must find its way through the link again, or leave the plain file from
        // the first save in place without keeping another copy.
        ASSERT_TRUE(store.save());
        const std::string saved = write_camera_file(store.cameras);

        auto after = tree(elsewhere);
        if (c.list_file) {
            // The list is replaced where it lives; the link stays as it was.
            EXPECT_EQ(fs::read_symlink(file()), c.link);
            EXPECT_EQ(entries(file().parent_path()), std::vector<fs::path>{"cameras.json"});
            EXPECT_EQ(read_bytes(*c.list_file), saved);
            EXPECT_EQ(mode_of(*c.list_file), 0600u);
            EXPECT_EQ(entries(c.list_file->parent_path()), std::vector<fs::path>{"cameras.json"});
            // The list file is the one entry meant to change, so it is taken out of both
            // snapshots. The rest, including the second link and the directory modes, must be
            // equal.
            after.erase(*c.list_file);
            auto expected = before;
            expected.erase(*c.list_file);
            EXPECT_EQ(after, expected);
            EXPECT_TRUE(log_lines().empty());
        } else {
            // The link is kept aside as a link, a plain file takes its place,
            // and what the link pointed at is as it was.
            EXPECT_EQ(after, before);
            EXPECT_FALSE(fs::is_symlink(file()));
            EXPECT_EQ(read_bytes(file()), saved);
            EXPECT_EQ(mode_of(file()), 0600u);
            auto names = entries(file().parent_path());
            ASSERT_EQ(names.size(), 2u);
            const fs::path kept = file().parent_path() / names[1];
            EXPECT_TRUE(names[1].string().starts_with("cameras.json.unreadable-")) << names[1];
            ASSERT_TRUE(fs::is_symlink(kept));
            EXPECT_EQ(fs::read_symlink(kept), c.link);
            EXPECT_EQ(log_lines().size(), 1u);
        }
        EXPECT_EQ(CameraStore::load().cameras, store.cameras);
    }
}

TEST_F(CameraStoreTest, ADirectoryKeptAsideKeepsItsMode)
{
    fs::create_directories(file());
    ::chmod(file().c_str(), 0755);
    CameraStore store = CameraStore::load();
    ASSERT_TRUE(store.save());
    for (const auto& name : entries(file().parent_path())) {
        if (name != "cameras.json") {
            // A kept file is tightened to 0600, but a directory without its execute bits could not
            // be entered, so its mode stays as it was.
            EXPECT_EQ(mode_of(file().parent_path() / name), 0755u) << name;
        }
    }
}
