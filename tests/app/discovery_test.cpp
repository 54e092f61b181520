// Network discovery from the header's refresh button, against responders on a real multicast group.
//
// The test process first moves into a network namespace of its own (exit 77,
// skipped, where it cannot), so the Probe reaches only the responders that the
// tests start there. It runs under a display of its own with the build tree's
// settings schema, so that a search listens one second.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <format>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/discovery_dialog.h"
#include "app/main_window.h"
#include "app/names.h"
#include "app/widgets.h"
#include "common/text.h"
#include "responder.h"
#include "settings/keys.h"
#include "settings/settings.h"
#include "ui_support.h"

using namespace tessivo;
using namespace tessivo::test;
namespace widget = tessivo::app::widget;

namespace {

const std::string garage = probe_match("http://192.0.2.10/onvif/device_service", "onvif://www.onvif.org/name/Garage");
// Announces a hardware scope and no name scope; the row is still titled from it. Host and explicit
// port both equal a camera stored by the first test, which is what makes this one count as saved.
const std::string porch = probe_match("http://192.0.2.20:8080/onvif/device_service",
    "onvif://www.onvif.org/hardware/Porch", AnswerShape::MultiLine);
// The percent escapes decode to "Shed & <b>tools</b>", a title that would break or turn bold if it
// were taken as Pango markup. The capital S in the host matters too, since the stored camera
// spells it in lower case.
const std::string shed = probe_match("http://Shed.local/onvif/device_service",
    "onvif://www.onvif.org/name/Shed%20%26%20%3Cb%3Etools%3C%2Fb%3E", AnswerShape::DefaultNamespace);

constexpr const char* searching = "Ricerca camere in corso…";

// A copy of what a row shows, so the texts can be compared after the window has gone. `row` is
// only borrowed: it may be used for "row-activated" while the results window lives.
struct ResultRow {
    std::string title;
    std::string subtitle;
    bool activatable = false;
    std::string suffix; // the label's text, or the icon's name
    GtkWidget* row = nullptr;
};

// Reads the rows in the order shown. A missing list gives an empty vector instead of a failure,
// and the main loop is not run here, so the result is the state at the moment of the call and the
// function can be polled from spin_until.
std::vector<ResultRow> result_rows(GtkWindow* window)
{
    std::vector<ResultRow> rows;
    GtkWidget* list = find_named(GTK_WIDGET(window), widget::discovery_list);
    for (GtkWidget* child = list ? gtk_widget_get_first_child(list) : nullptr; child;
         child = gtk_widget_get_next_sibling(child)) {
        if (!ADW_IS_ACTION_ROW(child))
            continue;
        ResultRow row{adw_preferences_row_get_title(ADW_PREFERENCES_ROW(child)),
            adw_action_row_get_subtitle(ADW_ACTION_ROW(child)),
            bool(gtk_list_box_row_get_activatable(GTK_LIST_BOX_ROW(child))), "", child};
        auto texts = label_texts(child);
        auto images = find_by_type(child, "GtkImage");
        // The label wins over an icon; without a label the last image found in the row is taken. A
        // row with neither keeps an empty suffix.
        if (std::ranges::find(texts, "già salvata") != texts.end())
            row.suffix = "già salvata";
        else if (!images.empty() && gtk_image_get_icon_name(GTK_IMAGE(images.back())))
            row.suffix = gtk_image_get_icon_name(GTK_IMAGE(images.back()));
        // Outside text is shown as written.
        EXPECT_NE(std::ranges::find(texts, row.title), texts.end()) << row.title;
        rows.push_back(row);
    }
    return rows;
}

// Gives a test its own data directory and a one-second search. A test first writes camera_file()
// if it wants stored cameras, then calls open(); click_refresh() and toast() go through state_ and
// need that call before them.
class Discovery : public testing::Test {
protected:
    void SetUp() override
    {
        data_home_ = fresh_directory("tessivo-discovery");
        g_setenv("XDG_DATA_HOME", data_home_.c_str(), TRUE);
        g_unsetenv(app::env::tab);
        g_unsetenv(app::env::autoplay);
        handle_ = settings::load();
        // A fatal failure here skips the test body, but TearDown still runs, with state_ empty.
        // The handle must be real before the next line hands it to GSettings.
        ASSERT_TRUE(handle_) << "run with GSETTINGS_SCHEMA_DIR set to the build tree's schema";
        // One second is the shortest time the reader accepts: 0 would be read as 4 seconds.
        g_settings_set_int(handle_.get(), settings::key::discovery_timeout, 1);
    }

    void TearDown() override
    {
        // Reached after a failed assertion too, when dialogs may still be open. They are destroyed
        // rather than closed, because a close request can be refused by a handler.
        for (const char* name : {widget::discovery_window, widget::add_dialog}) {
            for (GtkWindow* window : toplevels(name))
                gtk_window_destroy(window);
        }
        // The fixture lets go of the state before the windows close, and the data directory is
        // removed last, once no window of the test is left to use it.
        state_.reset();
        TestApplication::shared().close_windows();
        std::filesystem::remove_all(data_home_);
    }

    std::filesystem::path camera_file() const { return data_home_ / "tessivo" / "cameras.json"; }

    app::AppState& open()
    {
        state_ = TestApplication::shared().open_window();
        return *state_;
    }

    // Emits the signal directly, so the handler has run when this returns and the first toast can
    // be checked without waiting.
    void click_refresh()
    {
        g_signal_emit_by_name(find_named(GTK_WIDGET(state_->window.get()), widget::refresh_button), "clicked");
    }

    // An empty string means that no toast is shown.
    std::string toast() const { return shown_toast(state_->toast_overlay.get()); }

    // Dismisses the toast shown now and waits for the next one (or none).
    void next_toast()
    {
        GtkWidget* overlay = GTK_WIDGET(state_->toast_overlay.get());
        // Weak references let the wait notice that a toast widget has been freed without keeping
        // it alive. They are taken before the dismissal, so the toast that follows is not among
        // them.
        std::vector<WeakRef<GtkWidget>> shown;
        for (GtkWidget* toast : find_by_type(overlay, "AdwToastWidget"))
            shown.emplace_back(toast);
        dismiss_toast(state_->toast_overlay.get());
        // Gone once its hiding has ended; a queued toast is shown by then.
        spin_until([&] {
            // A toast counts as gone when it is freed or merely taken out of the overlay, since
            // something else may still hold a reference to it. The locked reference keeps it alive
            // during the parent check.
            return std::ranges::all_of(shown, [](const WeakRef<GtkWidget>& toast) {
                auto alive = toast.lock();
                return !alive || !gtk_widget_get_parent(alive.get());
            });
        });
    }

    std::filesystem::path data_home_;
    Ref<GSettings> handle_;
    app::AppStateRef state_;
};

// Follows one answer all the way: probe, results row, filled dialog, saved JSON. The stored
// cameras are near misses that show a match needs both the same port and the same spelling of the
// host.
TEST_F(Discovery, ResultsListTheAnswersAndAddingOneKeepsTheAnnouncedAddress)
{
    // The porch is stored already; the garage's host is stored with another
    // port, and the shed's with other letter case: neither counts as saved.
    write_file(camera_file(), R"([
      {"id": "p", "name": "Portico", "host": "192.0.2.20", "onvif_port": 8080, "username": "", "password": "",
       "xaddr": null, "rtsp_uri": null, "discovered": false},
      {"id": "g", "name": "Box", "host": "192.0.2.10", "onvif_port": 8080, "username": "", "password": "",
       "xaddr": null, "rtsp_uri": null, "discovered": false},
      {"id": "s", "name": "Capanno", "host": "shed.local", "onvif_port": 80, "username": "", "password": "",
       "xaddr": null, "rtsp_uri": null, "discovered": false}
    ])");
    // Listening before the click, so the probe finds the responder in place. The rows are later
    // expected in the order given here.
    DiscoveryResponder cameras({garage, porch, shed});
    auto& state = open();
    click_refresh();
    EXPECT_EQ(toast(), searching);
    // The window keeps running while the probe listens.
    EXPECT_EQ(find_toplevel(widget::discovery_window), nullptr);
    ASSERT_TRUE(spin_until([] { return find_toplevel(widget::discovery_window) != nullptr; }));
    GtkWindow* results = find_toplevel(widget::discovery_window);
    EXPECT_STREQ(gtk_window_get_title(results), "Camere trovate");
    EXPECT_EQ(gtk_window_get_transient_for(results), GTK_WINDOW(state.window.get()));
    EXPECT_TRUE(gtk_window_get_modal(results));

    auto rows = result_rows(results);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].title, "Garage");
    EXPECT_EQ(rows[0].subtitle, "192.0.2.10:80");
    EXPECT_TRUE(rows[0].activatable);
    EXPECT_EQ(rows[0].suffix, "go-next-symbolic");
    EXPECT_EQ(rows[1].title, "Porch");
    EXPECT_EQ(rows[1].subtitle, "192.0.2.20:8080");
    EXPECT_FALSE(rows[1].activatable);
    EXPECT_EQ(rows[1].suffix, "già salvata");
    EXPECT_EQ(rows[2].title, "Shed & <b>tools</b>");
    EXPECT_EQ(rows[2].subtitle, "Shed.local:80");
    EXPECT_TRUE(rows[2].activatable);
    screenshot(GTK_WIDGET(results), "discovery-results");

    // Choosing the garage closes the results and opens the filled add-camera dialog.
    GtkWidget* list = find_named(GTK_WIDGET(results), widget::discovery_list);
    g_signal_emit_by_name(list, "row-activated", rows[0].row);
    // Both conditions are waited for together, so the test does not depend on whether the results
    // close before or after the dialog opens.
    ASSERT_TRUE(spin_until([] {
        return find_toplevel(widget::discovery_window) == nullptr && find_toplevel(widget::add_dialog) != nullptr;
    }));
    GtkWidget* dialog = GTK_WIDGET(find_toplevel(widget::add_dialog));
    auto text = [&](const char* name) { return std::string(gtk_editable_get_text(GTK_EDITABLE(find_named(dialog, name)))); };
    EXPECT_EQ(text(widget::add_name_row), "Garage");
    EXPECT_EQ(text(widget::add_host_row), "192.0.2.10");
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(find_named(dialog, widget::add_port_row))), 80);
    EXPECT_EQ(text(widget::add_username_row), "");
    EXPECT_EQ(text(widget::add_password_row), "");

    g_signal_emit_by_name(find_named(dialog, widget::add_confirm_button), "clicked");
    ASSERT_TRUE(spin_until([] { return find_toplevel(widget::add_dialog) == nullptr; }));
    std::ifstream in(camera_file());
    auto stored = nlohmann::json::parse(in);
    // Three cameras were written by the test, so the added one makes four and stands last, at
    // index 3.
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[3]["name"], "Garage");
    EXPECT_EQ(stored[3]["host"], "192.0.2.10");
    EXPECT_EQ(stored[3]["onvif_port"], 80);
    // The announced address is kept whole beside host and port, unlike the cameras written above,
    // whose xaddr is null.
    EXPECT_EQ(stored[3]["xaddr"], "http://192.0.2.10/onvif/device_service");
    EXPECT_EQ(stored[3]["discovered"], true);
}

TEST_F(Discovery, LongAnnouncedNamesAreShownCutAndAddedWhole)
{
    // Any host on the network can announce names of thousands of letters.
    auto name = [](std::size_t i, std::size_t length) {
        // The text depends only on its arguments, so the expected name can be built again at the
        // end. The letter at position p is 'a' + p % 26: "Cam0-" has five characters, so the next
        // are 'f', 'g' and so on.
        std::string text = std::format("Cam{}-", i);
        while (text.size() < length)
            text += static_cast<char>('a' + text.size() % 26);
        return text;
    };
    // As many as the probe's socket holds unread (a flood of a thousand is
    // bench-page's), so that none is lost however slow the reading.
    constexpr std::size_t answers = 12;
    std::vector<std::string> flood;
    // The ports run from 10000 to 10011, which gives twelve different addresses on one host. The
    // first name is the longest, and its row is the one added below.
    for (std::size_t i = 0; i < answers; ++i)
        flood.push_back(probe_match(std::format("http://192.0.2.10:{}/onvif/device_service", 10000 + i),
            "onvif://www.onvif.org/name/" + name(i, i == 0 ? 15'000 : 8'000)));
    DiscoveryResponder cameras(flood);
    open();
    click_refresh();
    ASSERT_TRUE(spin_until([] { return find_toplevel(widget::discovery_window) != nullptr; }, 20s));
    GtkWindow* results = find_toplevel(widget::discovery_window);
    auto rows = result_rows(results);
    ASSERT_EQ(rows.size(), answers);
    for (const auto& row : rows) {
        // Counted in characters, not bytes: the ellipsis is one character but three bytes in
        // UTF-8, so size() would come out two too high for these ASCII names.
        EXPECT_EQ(g_utf8_strlen(row.title.c_str(), -1), static_cast<glong>(SHOWN_TEXT_CHARS)) << row.title;
        EXPECT_TRUE(row.title.ends_with("…")) << row.title;
        EXPECT_EQ(adw_action_row_get_title_lines(ADW_ACTION_ROW(row.row)), app::cut_row_lines);
    }
    EXPECT_LE(longest_shown_text(GTK_WIDGET(results)), SHOWN_TEXT_CHARS);
    screenshot(GTK_WIDGET(results), "discovery-long-names");

    // The dialog shows the name cut too; left as shown, it adds the whole name.
    GtkWidget* list = find_named(GTK_WIDGET(results), widget::discovery_list);
    g_signal_emit_by_name(list, "row-activated", rows[0].row);
    ASSERT_TRUE(spin_until([] { return find_toplevel(widget::add_dialog) != nullptr; }));
    GtkWidget* dialog = GTK_WIDGET(find_toplevel(widget::add_dialog));
    EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(find_named(dialog, widget::add_name_row))), rows[0].title);
    EXPECT_LE(longest_shown_text(dialog), SHOWN_TEXT_CHARS);
    g_signal_emit_by_name(find_named(dialog, widget::add_confirm_button), "clicked");
    ASSERT_TRUE(spin_until([] { return find_toplevel(widget::add_dialog) == nullptr; }));
    std::ifstream in(camera_file());
    auto stored = nlohmann::json::parse(in);
    ASSERT_EQ(stored.size(), 1u);
    // The dialog field held only the cut text, so an equal name here shows that the full one was
    // carried along beside it.
    const std::string announced = name(0, 15'000);
    EXPECT_EQ(stored[0]["name"], announced);
    EXPECT_EQ(stored[0]["xaddr"], "http://192.0.2.10:10000/onvif/device_service");
    EXPECT_EQ(stored[0]["discovered"], true);
}

// Hands the devices straight to the results window, without a probe, so their number is not bound
// by what a socket can hold.
TEST_F(Discovery, AFloodOfResultsFillsTheListInOrderWhileTheWindowRuns)
{
    std::vector<onvif::DiscoveredDevice> devices;
    for (int i = 0; i < 120; ++i)
        devices.push_back({std::format("http://192.0.2.10:{}/onvif/device_service", 10000 + i), "192.0.2.10",
            std::format("Cam {}", i), static_cast<std::uint16_t>(10000 + i)});
    auto& state = open();
    app::show_discovery_results(state_, devices);
    GtkWindow* results = find_toplevel(widget::discovery_window);
    ASSERT_NE(results, nullptr);
    // Shown at once with its first rows; the others follow.
    EXPECT_LT(result_rows(results).size(), devices.size());
    // The remaining rows appear only while the main loop runs, which spin_until does between its
    // checks.
    ASSERT_TRUE(spin_until([&] { return result_rows(results).size() == devices.size(); }));
    auto rows = result_rows(results);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].title, devices[i].name);
    // The last row is one of those built later; it must still lead to its own device, number 119.
    g_signal_emit_by_name(find_named(GTK_WIDGET(results), widget::discovery_list), "row-activated", rows.back().row);
    ASSERT_TRUE(spin_until([] { return find_toplevel(widget::add_dialog) != nullptr; }));
    GtkWidget* dialog = GTK_WIDGET(find_toplevel(widget::add_dialog));
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(find_named(dialog, widget::add_name_row))), "Cam 119");
    gtk_window_destroy(GTK_WINDOW(dialog));

    // Closed while it fills: the rest is never built.
    app::show_discovery_results(state_, devices);
    // Closed before the main loop has run again, so the filling is still under way.
    gtk_window_close(find_toplevel(widget::discovery_window));
    ASSERT_TRUE(spin_until([] { return find_toplevel(widget::discovery_window) == nullptr; }));
    // The condition is never true, so this simply runs the main loop for 200 ms. A filling step
    // left over from the closed window would run now and touch widgets that are gone.
    spin_until([] { return false; }, 200ms);
    EXPECT_NE(state.window.get(), nullptr);
}

// No responder is started, so the search runs its full second and ends with nothing found.
TEST_F(Discovery, NoAnswerGivesAToastAndNoWindow)
{
    open();
    click_refresh();
    EXPECT_EQ(toast(), searching);
    next_toast();
    ASSERT_TRUE(spin_until([&] { return !toast().empty(); }));
    EXPECT_EQ(toast(), "Nessuna camera trovata sulla rete");
    EXPECT_EQ(find_toplevel(widget::discovery_window), nullptr);
}

TEST_F(Discovery, RefreshWhileSearchingStartsASecondSearch)
{
    DiscoveryResponder camera({garage});
    open();
    click_refresh();
    EXPECT_EQ(toast(), searching);
    click_refresh();
    // The second start's toast took the first one's place, and none waits
    // behind it; two results windows follow.
    EXPECT_EQ(toast(), searching);
    // Were a second toast queued, it would be shown after this; the empty text that follows proves
    // there was none.
    next_toast();
    EXPECT_EQ(toast(), "");
    EXPECT_TRUE(spin_until([] { return toplevels(widget::discovery_window).size() == 2; }));
    for (GtkWindow* window : toplevels(widget::discovery_window))
        EXPECT_EQ(result_rows(window).size(), 1u);
    // Two searches account for four probes, so a single search sends its probe twice.
    EXPECT_EQ(camera.probes().size(), 4u);
}

TEST_F(Discovery, ProbeThatCannotStartShowsTheError)
{
    // The window is opened first, while descriptors can still be had.
    open();
    // No file descriptor left for the probe's socket.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit tight = saved;
    // The limit is one above the highest number allowed: with 41 as the highest open descriptor it
    // becomes 42. Descriptors already open stay usable, and only gaps below them are left. The
    // hard limit is unchanged, so the soft one can be raised again.
    tight.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers;
    // Fills those gaps until open fails; from then on a new socket cannot be created.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(fd);

    click_refresh();
    EXPECT_EQ(toast(), searching);
    next_toast();
    // The result is kept and checked only after the limit is restored. A fatal assertion here
    // would leave the process without descriptors for whatever runs next.
    bool shown = spin_until([&] { return toast().starts_with("Errore ricerca: "); });

    for (int fd : fillers)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(shown) << toast();
    // Something must follow the prefix, so an error without a reason fails the test.
    EXPECT_GT(toast().size(), std::string("Errore ricerca: ").size());
    EXPECT_EQ(find_toplevel(widget::discovery_window), nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before any test code because a socket belongs to the network namespace in which it was
    // created.
    if (!entered_private_network())
        return 77;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
