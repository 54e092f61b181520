// The main window as a person meets it: pages, camera list, settings page, About window and add-camera dialog.
//
// Runs under a display of its own. The same program runs twice: without the
// settings schema (built-in values, nothing stored) and, with
// --gtest_filter=WithSchema.*, with the build tree's schema on the memory backend.
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/add_camera_dialog.h"
#include "app/discovery_dialog.h"
#include "app/main_window.h"
#include "app/names.h"
#include "app/removal.h"
#include "app/settings_page.h"
#include "app/ui.h"
#include "common/logging.h"
#include "settings/keys.h"
#include "settings/settings.h"
#include "ui_support.h"
#include "x11_input.h"

using namespace tessivo;
using namespace tessivo::test;
namespace widget = tessivo::app::widget;

namespace {

// Tests the main window through its real widgets: a test prepares the camera file, the environment
// or the settings, opens a window, acts by signals or real key presses, and checks the widgets,
// the window's state and what was stored. The fixture gives every test a fresh data directory but
// shares one application, so TearDown has to close the windows before the next test. Input must be
// prepared before open(), and the helpers that use state_ work only after it. WithSchema adds
// stored settings, which it resets first.
class Window : public testing::Test {
protected:
    void SetUp() override
    {
        data_home_ = fresh_directory("tessivo-window");
        g_setenv("XDG_DATA_HOME", data_home_.c_str(), TRUE);
        g_unsetenv(app::env::tab);
        g_unsetenv(app::env::autoplay);
        application_ = &TestApplication::shared();
    }

    void TearDown() override
    {
        state_.reset();
        application_->close_windows();
        std::filesystem::remove_all(data_home_);
    }

    std::filesystem::path camera_file() const { return data_home_ / "tessivo" / "cameras.json"; }

    void store_cameras(const std::string& json) { write_file(camera_file(), json); }

    // Reads the file anew on each call. A missing or broken file makes the parser throw, which
    // fails the test.
    nlohmann::json stored_cameras() const
    {
        std::ifstream in(camera_file());
        return nlohmann::json::parse(in);
    }

    // Replaces the state held before. A reference from an earlier call may then be left without
    // its object.
    app::AppState& open()
    {
        state_ = application_->open_window();
        return *state_;
    }

    // Searches the main window only. Dialogs are top-level windows of their own and have to be
    // searched from their own root. Null when the name is not found.
    GtkWidget* main_widget(const char* name) const { return find_named(GTK_WIDGET(state_->window.get()), name); }

    std::string visible_page() const { return adw_view_stack_get_visible_child_name(state_->view_stack.get()); }

    // The member hides the helper of the same name, so the call needs the namespace in front of
    // it.
    std::string shown_toast() const { return test::shown_toast(state_->toast_overlay.get()); }

    // The add-camera dialog opened by the header's add button.
    GtkWindow* open_add_dialog()
    {
        g_signal_emit_by_name(main_widget(widget::add_button), "clicked");
        // The result of the wait is not used: if no dialog comes, the lookup below returns null,
        // which callers check.
        spin_until([] { return find_toplevel(widget::add_dialog) != nullptr; });
        return find_toplevel(widget::add_dialog);
    }

    std::filesystem::path data_home_;
    TestApplication* application_ = nullptr;
    app::AppStateRef state_;
};

void set_text(GtkWindow* dialog, const char* row, const char* text)
{
    gtk_editable_set_text(GTK_EDITABLE(find_named(GTK_WIDGET(dialog), row)), text);
}

void set_value(GtkWindow* dialog, const char* row, double value)
{
    adw_spin_row_set_value(ADW_SPIN_ROW(find_named(GTK_WIDGET(dialog), row)), value);
}

// An ASSERT here leaves only this function; the calling test goes on with its failure recorded.
// Handlers run during the emission, and spin_idle then handles what they left for the main loop.
void click(GtkWidget* button)
{
    ASSERT_NE(button, nullptr);
    g_signal_emit_by_name(button, "clicked");
    spin_idle();
}

// What a person can read off one row, copied out so that it survives a rebuild of the list.
struct ListRow {
    std::string title;
    std::string subtitle;
    std::string icon;
    std::string badge;
    bool title_shown; // the row's own label shows the title as written
};

// Reads the rows in the order shown. Children that are not action rows are passed over, so the
// result's indexes count cameras.
std::vector<ListRow> list_rows(GtkListBox* list)
{
    std::vector<ListRow> rows;
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(list)); child; child = gtk_widget_get_next_sibling(child)) {
        if (!ADW_IS_ACTION_ROW(child))
            continue;
        ListRow row;
        row.title = adw_preferences_row_get_title(ADW_PREFERENCES_ROW(child));
        row.subtitle = adw_action_row_get_subtitle(ADW_ACTION_ROW(child));
        auto images = find_by_type(child, "GtkImage");
        if (!images.empty())
            row.icon = gtk_image_get_icon_name(GTK_IMAGE(images.front()));
        auto texts = label_texts(child);
        // The badge follows the title and subtitle in the row, so it is the last label found.
        if (!texts.empty())
            row.badge = texts.back();
        // The title property gives back whatever was set, even when the label failed to show it.
        // Searching the label texts checks what really reached the screen.
        row.title_shown = std::ranges::find(texts, row.title) != texts.end();
        rows.push_back(row);
    }
    return rows;
}

// Three cameras that differ where the list must tell them apart. Names are not in alphabetical
// order, so sorting would be noticed; the second has characters that are special in markup and is
// the only discovered one.
constexpr const char* three_cameras = R"([
  {"id": "c-1", "name": "Ingresso", "host": "127.0.0.20", "onvif_port": 8080, "username": "admin",
   "password": "x", "xaddr": null, "rtsp_uri": null, "discovered": false},
  {"id": "c-2", "name": "A & B <x>", "host": "127.0.0.5", "onvif_port": 80, "username": "", "password": "",
   "xaddr": "http://127.0.0.5/onvif/device_service", "rtsp_uri": null, "discovered": true},
  {"id": "c-3", "name": "Cortile", "host": "127.0.0.3", "onvif_port": 2020, "username": "", "password": "",
   "xaddr": null, "rtsp_uri": "rtsp://127.0.0.3:1/stream", "discovered": false}
])";

TEST_F(Window, OpensOnTheDevicesPageWithTheEmptyList)
{
    auto& state = open();
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(state.window.get())), "Tessivo");
    int width = 0, height = 0;
    gtk_window_get_default_size(GTK_WINDOW(state.window.get()), &width, &height);
    EXPECT_EQ(width, 1150);
    EXPECT_EQ(height, 760);
    EXPECT_EQ(visible_page(), app::page::devices);
    // The list area switches between two pages, and the detail area has an empty page of its own.
    // Both are checked because each could be wrong alone.
    EXPECT_STREQ(gtk_stack_get_visible_child_name(state.list_stack.get()), app::list_page::empty);
    EXPECT_NE(find_named(adw_bin_get_child(state.detail_bin.get()), widget::empty_detail_page), nullptr);
    auto texts = label_texts(GTK_WIDGET(state.window.get()));
    EXPECT_NE(std::ranges::find(texts, "Nessuna camera"), texts.end());
    EXPECT_NE(std::ranges::find(texts, "Nessuna camera selezionata"), texts.end());
    EXPECT_TRUE(list_rows(state.camera_list.get()).empty());
    screenshot(GTK_WIDGET(state.window.get()), "empty-list");
}

TEST_F(Window, ListsTheStoredCamerasInFileOrderAsWritten)
{
    store_cameras(three_cameras);
    auto& state = open();
    EXPECT_STREQ(gtk_stack_get_visible_child_name(state.list_stack.get()), app::list_page::list);
    auto rows = list_rows(state.camera_list.get());
    ASSERT_EQ(rows.size(), 3u);
    struct Expected {
        const char* title;
        const char* subtitle;
        const char* icon;
        const char* badge;
    } expected[] = {
        {"Ingresso", "127.0.0.20:8080", "camera-web-symbolic", "manuale"},
        {"A & B <x>", "127.0.0.5:80", "network-wireless-symbolic", "rilevata"},
        {"Cortile", "127.0.0.3:2020", "camera-web-symbolic", "manuale"},
    };
    // Subtitles join host and port, while icon and badge both follow `discovered`: only the second
    // camera has the network icon and "rilevata".
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].title, expected[i].title);
        EXPECT_EQ(rows[i].subtitle, expected[i].subtitle);
        EXPECT_EQ(rows[i].icon, expected[i].icon);
        EXPECT_EQ(rows[i].badge, expected[i].badge);
        // A name read as markup would show an empty title.
        EXPECT_TRUE(rows[i].title_shown);
    }
    // The ids run parallel to the rows, which is how a row's index leads back to its camera.
    EXPECT_EQ(state.row_ids.get(), (std::vector<std::string>{"c-1", "c-2", "c-3"}));

    GtkListBoxRow* second = gtk_list_box_get_row_at_index(state.camera_list.get(), 1);
    // Stands for a click on the row: index 1 must open the camera with id "c-2".
    g_signal_emit_by_name(state.camera_list.get(), "row-activated", second);
    EXPECT_EQ(state.current_id.get(), "c-2");
    screenshot(GTK_WIDGET(state.window.get()), "camera-list");
}

// The row the list highlights: the shown camera's, or none.
int selected_row(const app::AppState& state)
{
    GtkListBoxRow* row = gtk_list_box_get_selected_row(state.camera_list.get());
    // -1 is free to mean "none", since row indexes start at 0.
    return row ? gtk_list_box_row_get_index(row) : -1;
}

TEST_F(Window, ListHighlightsTheShownCameraOnly)
{
    store_cameras(three_cameras);
    {
        auto& state = open();
        // Presenting the window put the keyboard focus on the first row.
        ASSERT_TRUE(spin_until([&] { return gtk_window_is_active(GTK_WINDOW(state.window.get())); }));
        // The test is that nothing gets selected, and there is no event to wait for, so the loop
        // runs for a fixed time to give a wrong selection the chance to appear.
        spin_until([] { return false; }, 200ms);
        EXPECT_EQ(selected_row(state), -1);

        GtkListBoxRow* second = gtk_list_box_get_row_at_index(state.camera_list.get(), 1);
        g_signal_emit_by_name(state.camera_list.get(), "row-activated", second);
        EXPECT_EQ(selected_row(state), 1);

        // Removing the shown camera rebuilds the list: nothing is shown, nothing selected.
        app::on_remove_response(state_, "c-2", "delete");
        // "c-2" has gone, which leaves "c-1" at row 0 and "c-3" at row 1.
        EXPECT_EQ(list_rows(state.camera_list.get()).size(), 2u);
        EXPECT_EQ(selected_row(state), -1);

        // A camera added is shown, and its new row is the selected one.
        GtkWindow* dialog = open_add_dialog();
        ASSERT_NE(dialog, nullptr);
        set_text(dialog, widget::add_host_row, "10.0.0.9");
        click(find_named(GTK_WIDGET(dialog), widget::add_confirm_button));
        // The new camera joins the end, after the two that were left, so its row is 2.
        EXPECT_EQ(selected_row(state), 2);
        EXPECT_EQ(state.row_ids.get().at(2), state.current_id.get());
        // The second half needs a newly built window, since the start-up variable set below is
        // read while opening.
        application_->close_windows();
    }

    g_setenv(app::env::autoplay, "+1", TRUE);
    auto& state = open();
    ASSERT_TRUE(spin_until([&] { return gtk_window_is_active(GTK_WINDOW(state.window.get())); }));
    spin_until([] { return false; }, 200ms);
    // Index 1 is now "c-3", because the removal was saved and the new window read the shortened
    // file. Before the removal the same index meant "c-2".
    EXPECT_EQ(state.current_id.get(), "c-3");
    EXPECT_EQ(selected_row(state), 1);
    screenshot(GTK_WIDGET(state.window.get()), "camera-list-autoplay");
}

// One leading plus sign and leading zeros are accepted, so "+1" is 1 and "007" is 7. Blanks, a
// minus sign even before 0, exponents and digits outside ASCII are refused. The largest accepted
// number is 2^64 - 1; one more gives no value instead of wrapping to 0.
TEST_F(Window, StartIndexAcceptsOnlyPlainDecimalNumbers)
{
    struct Case {
        const char* text;
        std::optional<std::uint64_t> index;
    } cases[] = {
        {"0", 0}, {"+1", 1}, {"007", 7}, {"18446744073709551615", UINT64_MAX},
        {"", {}}, {"+", {}}, {"-0", {}}, {" 0", {}}, {"0 ", {}}, {"1e0", {}}, {"++1", {}},
        {"18446744073709551616", {}}, {"٣", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::parse_start_index(c.text), c.index) << '"' << c.text << '"';
}

// Three cameras have the indexes 0 to 2, so "3" opens nothing, just like text that is no number.
// An index out of range is no error: the window still opens on the devices page.
TEST_F(Window, AutoplayOpensTheCameraAtThatIndexOnly)
{
    store_cameras(three_cameras);
    struct Case {
        const char* value;
        std::optional<std::string> opened;
    } cases[] = {{"0", "c-1"}, {"+2", "c-3"}, {"3", {}}, {"-0", {}}, {"", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Each round sets the variable before it opens a window. It is left set at the end, and
        // the next test's SetUp clears it.
        g_setenv(app::env::autoplay, c.value, TRUE);
        auto& state = open();
        EXPECT_EQ(state.current_id.get(), c.opened);
        EXPECT_EQ(visible_page(), app::page::devices);
        // Closes this round's window, so that the next one starts with no main window open.
        application_->close_windows();
    }
}

TEST_F(Window, StartTabChoosesAnExistingPageAsNamed)
{
    auto capture = std::make_shared<LogCapture>();
    // Attached before any window opens, because the expected line is written during opening.
    log::app().sinks().push_back(capture);
    struct Case {
        const char* value;
        const char* page;
        // How many wall builds are logged during opening: two when it starts on the wall, none for
        // the other pages.
        int wall_builds;
    } cases[] = {{"wall", "wall", 2}, {"settings", "settings", 0}, {"Wall", "devices", 0}, {"cameras", "devices", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Drops the lines of the previous round, including those written while its window closed.
        capture->clear();
        g_setenv(app::env::tab, c.value, TRUE);
        open();
        EXPECT_EQ(visible_page(), c.page);
        auto lines = capture->lines();
        ASSERT_FALSE(lines.empty());
        // The override is logged first and with the value as given, even when no page has that
        // name. Names are matched by case, so "Wall" stays on the devices page.
        EXPECT_EQ(lines.front(), std::string("TESSIVO_TAB override -> ") + c.value);
        EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& line) { return line.starts_with("wall_play_all: "); }),
            c.wall_builds);
        application_->close_windows();
    }
    // The capture is local to this test, so it leaves the shared logger here and later tests do
    // not go on feeding it.
    std::erase(log::app().sinks(), capture);
}

TEST_F(Window, SecondActivationPresentsTheOpenWindow)
{
    application_->activate();
    GtkWindow* first = app::find_main_window(G_APPLICATION(application_->get()));
    ASSERT_NE(first, nullptr);
    application_->activate();
    GList* windows = gtk_application_get_windows(GTK_APPLICATION(application_->get()));
    // Counting the windows shows that no second one was made; comparing the pointer below shows
    // that the first was not replaced either. The list belongs to the application and is not
    // freed.
    EXPECT_EQ(g_list_length(windows), 1u);
    EXPECT_EQ(app::find_main_window(G_APPLICATION(application_->get())), first);
}

TEST_F(Window, ClosingTheWindowReleasesItsState)
{
    // Calls the application directly and not open(), which would keep a strong reference in
    // state_. Here the returned one ends with the statement, so from then on only the window's
    // side keeps the state alive.
    std::weak_ptr<app::AppState> watched = application_->open_window();
    ASSERT_FALSE(watched.expired());
    // The About window's action belongs to the window that made it.
    EXPECT_NE(g_action_map_lookup_action(G_ACTION_MAP(application_->get()), app::action::about), nullptr);
    application_->close_windows();
    // Waits because the last references may be dropped in later turns of the loop. If this times
    // out, something such as a handler still holds the state.
    EXPECT_TRUE(spin_until([&] { return watched.expired(); }));
    // The action must go with its window, or activating it later would reach for one that no
    // longer exists.
    EXPECT_EQ(g_action_map_lookup_action(G_ACTION_MAP(application_->get()), app::action::about), nullptr);
}

TEST_F(Window, AboutOpensANewWindowEachTime)
{
    auto& state = open();
    g_action_group_activate_action(G_ACTION_GROUP(application_->get()), app::action::about, nullptr);
    ASSERT_TRUE(spin_until([] { return toplevels(widget::about_window).size() == 1; }));
    GtkWindow* about = find_toplevel(widget::about_window);
    // g_object_get hands out copies of strings, which g_autofree releases when the test ends.
    g_autofree char* name = nullptr;
    g_autofree char* icon = nullptr;
    g_autofree char* version = nullptr;
    g_autofree char* developer = nullptr;
    g_autofree char* website = nullptr;
    g_autofree char* comments = nullptr;
    g_object_get(about, "application-name", &name, "application-icon", &icon, "version", &version,
        "developer-name", &developer, "website", &website, "comments", &comments, nullptr);
    EXPECT_STREQ(name, "Tessivo");
    EXPECT_STREQ(icon, "ai.orvalen.Tessivo");
    EXPECT_STREQ(version, "2026.9.1");
    EXPECT_STREQ(developer, "Orvalen");
    EXPECT_STREQ(website, "https://orvalen.ai/tessivo");
    EXPECT_STREQ(comments, "Scopri, visualizza, controlla (PTZ) e registra camere ONVIF.");
    EXPECT_EQ(gtk_window_get_transient_for(about), GTK_WINDOW(state.window.get()));
    EXPECT_TRUE(gtk_window_get_modal(about));
    screenshot(GTK_WIDGET(about), "about");

    g_action_group_activate_action(G_ACTION_GROUP(application_->get()), app::action::about, nullptr);
    // Two at once: a second activation neither reuses the first About window nor closes it.
    EXPECT_TRUE(spin_until([] { return toplevels(widget::about_window).size() == 2; }));
    // Goes through a list made beforehand, so closing windows does not disturb it. Closing both
    // must leave the main window visible, which the last check confirms.
    for (GtkWindow* window : toplevels(widget::about_window))
        gtk_window_close(window);
    EXPECT_TRUE(spin_until([] { return toplevels(widget::about_window).empty(); }));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(state.window.get())));
}

TEST_F(Window, AddDialogStoresTrimmedCameraAndOpensIt)
{
    auto& state = open();
    // Leaves the devices page first, as otherwise the return to it after adding could not be
    // noticed.
    adw_view_stack_set_visible_child_name(state.view_stack.get(), app::page::wall);
    GtkWindow* dialog = open_add_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(find_named(GTK_WIDGET(dialog), widget::add_port_row))), 80);

    // Only blanks: the dialog stays open with a toast.
    set_text(dialog, widget::add_host_row, " \t ");
    click(find_named(GTK_WIDGET(dialog), widget::add_confirm_button));
    EXPECT_EQ(shown_toast(), "Inserisci un host o indirizzo IP");
    // Still the same dialog and not a new one, so what the person typed elsewhere is not lost.
    EXPECT_EQ(find_toplevel(widget::add_dialog), dialog);
    EXPECT_FALSE(std::filesystem::exists(camera_file()));
    // A toast overlay shows one toast at a time and queues the others, so this one has to go
    // before "Camera aggiunta" can appear.
    dismiss_toast(state.toast_overlay.get());

    // Ends in a non-breaking space, so trimming has to know more than the ASCII blanks.
    set_text(dialog, widget::add_host_row, "  192.168.1.20\u00a0");
    set_value(dialog, widget::add_port_row, 8080);
    set_text(dialog, widget::add_username_row, " admin ");
    // Blanks can belong to a password, so this one must be stored untouched, unlike the host and
    // the user name.
    set_text(dialog, widget::add_password_row, " pass word ");
    screenshot(GTK_WIDGET(dialog), "add-dialog");
    click(find_named(GTK_WIDGET(dialog), widget::add_confirm_button));

    EXPECT_TRUE(spin_until([] { return find_toplevel(widget::add_dialog) == nullptr; }));
    EXPECT_TRUE(spin_until([&] { return shown_toast() == "Camera aggiunta"; }));
    EXPECT_EQ(visible_page(), app::page::devices);
    auto rows = list_rows(state.camera_list.get());
    ASSERT_EQ(rows.size(), 1u);
    // No name was typed, so the trimmed host takes its place.
    EXPECT_EQ(rows[0].title, "192.168.1.20");
    EXPECT_EQ(rows[0].subtitle, "192.168.1.20:8080");
    EXPECT_EQ(rows[0].badge, "manuale");

    auto stored = stored_cameras();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["name"], "192.168.1.20");
    EXPECT_EQ(stored[0]["host"], "192.168.1.20");
    EXPECT_EQ(stored[0]["onvif_port"], 8080);
    EXPECT_EQ(stored[0]["username"], "admin");
    EXPECT_EQ(stored[0]["password"], " pass word ");
    // A camera typed by hand has no announced address and does not count as discovered.
    EXPECT_TRUE(stored[0]["xaddr"].is_null());
    EXPECT_EQ(stored[0]["discovered"], false);
    // The id is made by the program, so it is read from the file and compared with the camera now
    // open.
    EXPECT_EQ(state.current_id.get(), stored[0]["id"].get<std::string>());
}

// A discovered camera announces a service address, which is trusted only as long as host and port
// stay as they were filled in. Changing either must drop the address and turn the camera into a
// manual one; the name is kept in all cases.
TEST_F(Window, PrefilledAddressIsKeptOnlyWhileHostAndPortStay)
{
    struct Case {
        const char* what;
        std::uint16_t prefill_port;
        const char* host; // typed over the prefill, or nullptr
        double port;      // typed over the prefill, or 0
        bool keeps_xaddr;
    } cases[] = {
        {"left as announced", 8000, nullptr, 0, true},
        {"no announced port", 0, nullptr, 0, true},
        {"host changed", 8000, "10.0.0.99", 0, false},
        {"port changed", 8000, nullptr, 8001, false},
    };
    int added = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first round opens the window and the others use it again, so the stored list grows
        // by one each time, as `added` expects.
        auto& state = state_ ? *state_ : open();
        app::show_add_camera_dialog(state_,
            app::CameraPrefill{"Camera trovata", "10.0.0.7", "http://10.0.0.7:8000/onvif/device_service", c.prefill_port});
        ASSERT_TRUE(spin_until([] { return find_toplevel(widget::add_dialog) != nullptr; }));
        GtkWindow* dialog = find_toplevel(widget::add_dialog);
        auto* port_row = ADW_SPIN_ROW(find_named(GTK_WIDGET(dialog), widget::add_port_row));
        // Without an announced port the row shows 80. The address is still kept in that case,
        // because what counts is whether the person changed the row and not whether it agrees with
        // the address.
        EXPECT_EQ(adw_spin_row_get_value(port_row), c.prefill_port ? c.prefill_port : 80);
        if (c.host)
            set_text(dialog, widget::add_host_row, c.host);
        if (c.port)
            adw_spin_row_set_value(port_row, c.port);
        click(find_named(GTK_WIDGET(dialog), widget::add_confirm_button));
        ASSERT_TRUE(spin_until([] { return find_toplevel(widget::add_dialog) == nullptr; }));

        auto stored = stored_cameras();
        ASSERT_EQ(stored.size(), static_cast<std::size_t>(++added));
        // New cameras are stored at the end, so the last entry is this round's. The reference
        // points into `stored`, which lives as long as the round.
        const auto& camera = stored.back();
        EXPECT_EQ(camera["name"], "Camera trovata");
        // The flag follows the address: both are kept or both are dropped, and the badge in the
        // list shows the same.
        EXPECT_EQ(camera["discovered"], c.keeps_xaddr);
        if (c.keeps_xaddr)
            EXPECT_EQ(camera["xaddr"], "http://10.0.0.7:8000/onvif/device_service");
        else
            EXPECT_TRUE(camera["xaddr"].is_null());
        EXPECT_EQ(list_rows(state.camera_list.get()).back().badge, c.keeps_xaddr ? "rilevata" : "manuale");
    }
}

// The text a row reads keys with: where a person's typing goes once they click the row.
GtkWidget* text_of(GtkWindow* dialog, const char* row)
{
    // The row is only a frame around an inner GtkText, and it is that one which takes the focus
    // and the keys. Null when the row has none, which tap_key_in checks.
    auto texts = find_by_type(find_named(GTK_WIDGET(dialog), row), "GtkText");
    return texts.empty() ? nullptr : texts.front();
}

// Gives the keyboard focus to the row's text and taps the key there.
void tap_key_in(X11Input& input, GtkWindow* window, GtkWidget* text, guint keyval)
{
    ASSERT_NE(text, nullptr);
    // A real key goes to whichever window has the focus on the display, so the window must be
    // active before the tap. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(spin_until([&] { return gtk_window_is_active(window); })) << "the window never got the focus";
    ASSERT_TRUE(gtk_widget_grab_focus(text));
    ASSERT_TRUE(input.tap_key(keyval));
}

// Uses real key events, since the question is whether a key gets from the focused row to the
// dialog's default action; emitting "clicked" would skip that path. One window serves the whole
// test, so the cameras add up in the last part.
TEST_F(Window, EnterInAnyRowOfTheAddDialogAddsAndEscapeCancels)
{
    X11Input input;
    ASSERT_TRUE(input.usable()) << "XTest is not available on the test display";
    auto& state = open();
    const char* rows[] = {widget::add_name_row, widget::add_host_row, widget::add_port_row,
        widget::add_username_row, widget::add_password_row};

    // Escape, wherever the focus is, closes the dialog as "Annulla" does: nothing is stored.
    for (const char* row : {widget::add_host_row, widget::add_port_row}) {
        SCOPED_TRACE(row);
        GtkWindow* dialog = open_add_dialog();
        ASSERT_NE(dialog, nullptr);
        // With a valid host in place, a key wrongly taken as confirmation would store a camera,
        // and the missing file below would reveal it.
        set_text(dialog, widget::add_host_row, "10.0.0.1");
        tap_key_in(input, dialog, text_of(dialog, row), GDK_KEY_Escape);
        EXPECT_TRUE(spin_until([] { return find_toplevel(widget::add_dialog) == nullptr; }));
        EXPECT_FALSE(std::filesystem::exists(camera_file()));
        EXPECT_EQ(shown_toast(), "");
    }

    // Enter with no host: the same toast as "Aggiungi", and the dialog stays.
    GtkWindow* dialog = open_add_dialog();
    ASSERT_NE(dialog, nullptr);
    set_text(dialog, widget::add_host_row, "  ");
    // Pressed in the name row while the host is blank, so the check must cover the whole dialog
    // and not just the focused row.
    tap_key_in(input, dialog, text_of(dialog, widget::add_name_row), GDK_KEY_Return);
    EXPECT_TRUE(spin_until([&] { return shown_toast() == "Inserisci un host o indirizzo IP"; }));
    EXPECT_EQ(find_toplevel(widget::add_dialog), dialog);
    EXPECT_FALSE(std::filesystem::exists(camera_file()));
    dismiss_toast(state.toast_overlay.get());
    // Destroyed directly so that the next part starts without a dialog; Escape has been tested
    // already.
    gtk_window_destroy(dialog);

    // Enter in each row adds the camera, with the port as typed.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i]);
        dialog = open_add_dialog();
        ASSERT_NE(dialog, nullptr);
        const std::string host = "10.0.0." + std::to_string(i + 10);
        set_text(dialog, widget::add_host_row, host.c_str());
        // The port typed into its row, which keeps the focus unless Enter goes to another row.
        GtkWidget* port = text_of(dialog, widget::add_port_row);
        // Writes into the inner text and not the row's value, as typing does. For i = 2 the focus
        // never leaves the port row, so Enter itself has to take over the typed 8002.
        gtk_widget_grab_focus(port);
        gtk_editable_set_text(GTK_EDITABLE(port), std::to_string(8000 + i).c_str());
        // Even rounds use the main Enter key and odd ones the keypad's, which sends a different
        // key value. Both must confirm.
        tap_key_in(input, dialog, text_of(dialog, rows[i]), i % 2 ? GDK_KEY_KP_Enter : GDK_KEY_Return);
        ASSERT_TRUE(spin_until([] { return find_toplevel(widget::add_dialog) == nullptr; }));
        auto stored = stored_cameras();
        // Exactly one more than the round before, so a key press that added the camera twice would
        // show here.
        ASSERT_EQ(stored.size(), i + 1);
        EXPECT_EQ(stored.back()["host"], host);
        EXPECT_EQ(stored.back()["onvif_port"], 8000 + i);
        EXPECT_EQ(state.current_id.get(), stored.back()["id"].get<std::string>());
    }
}

TEST_F(Window, EscapeClosesTheDiscoveryResults)
{
    X11Input input;
    ASSERT_TRUE(input.usable()) << "XTest is not available on the test display";
    open();
    // Opens the results with one made-up device, so no search of the network is needed.
    app::show_discovery_results(state_, {{"http://10.0.0.7/onvif/device_service", "10.0.0.7", "Ingresso", 80}});
    ASSERT_TRUE(spin_until([] { return find_toplevel(widget::discovery_window) != nullptr; }));
    GtkWindow* results = find_toplevel(widget::discovery_window);
    auto rows = find_by_type(GTK_WIDGET(results), "AdwActionRow");
    ASSERT_EQ(rows.size(), 1u);
    // The focus sits on the result row itself, where a key could also count as choosing it. The
    // macro stops the test if the helper fails, as the checks after it would then mean nothing.
    ASSERT_NO_FATAL_FAILURE(tap_key_in(input, results, rows.front(), GDK_KEY_Escape));
    EXPECT_TRUE(spin_until([] { return find_toplevel(widget::discovery_window) == nullptr; }));
    // Closed, not chosen: no add dialog follows.
    EXPECT_EQ(find_toplevel(widget::add_dialog), nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(state_->window.get())));
}

TEST_F(Window, FailedSaveIsToldAfterTheAddedToast)
{
    // The data directory is a file: the camera file cannot be written.
    std::filesystem::remove_all(data_home_);
    // A plain file now stands where the directory should be, so creating anything below it fails
    // whatever rights the user has. Taking away write permission would not stop an administrator.
    write_file(data_home_, "not a directory");
    auto& state = open();
    GtkWindow* dialog = open_add_dialog();
    ASSERT_NE(dialog, nullptr);
    set_text(dialog, widget::add_name_row, "Garage <1>");
    set_text(dialog, widget::add_host_row, "10.1.1.1");
    click(find_named(GTK_WIDGET(dialog), widget::add_confirm_button));

    ASSERT_TRUE(spin_until([&] { return shown_toast() == "Camera aggiunta"; }));
    // The error waits in the queue behind the first toast, so dismissing that one brings it up at
    // once. Only the fixed beginning of the message is compared, as the reason after it comes from
    // the system.
    dismiss_toast(state.toast_overlay.get());
    ASSERT_TRUE(spin_until([&] { return shown_toast().starts_with("Impossibile salvare l'elenco camere: "); }));
    // The camera stays in the list for this session.
    auto rows = list_rows(state.camera_list.get());
    ASSERT_EQ(rows.size(), 1u);
    // The camera is listed although it was not saved, and its name appears with the angle brackets
    // as typed.
    EXPECT_EQ(rows[0].title, "Garage <1>");
    EXPECT_TRUE(rows[0].title_shown);
    // Removes the plain file; TearDown's own removal then finds nothing, which is no error.
    std::filesystem::remove(data_home_);
}

TEST_F(Window, SettingsPageWithoutSchemaShowsBuiltInValuesAndStoresNothing)
{
    // The test makes sense only without a schema, so it stops here when one is found.
    ASSERT_FALSE(settings::load());
    auto& state = open();
    adw_view_stack_set_visible_child_name(state.view_stack.get(), app::page::settings);
    auto* transport = ADW_COMBO_ROW(main_widget(widget::transport_row));
    EXPECT_EQ(adw_combo_row_get_selected(transport), 0u);
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(main_widget(widget::discovery_timeout_row))), 4);
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(main_widget(widget::wall_columns_row))), 2);
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(main_widget(widget::wall_rows_row))), 2);
    auto* folder = ADW_ACTION_ROW(main_widget(widget::recordings_dir_row));
    // Asked from the settings code with no handle, because the default folder depends on the
    // user's environment and cannot be written down here.
    const std::string default_folder = settings::recordings_dir(nullptr).string();
    EXPECT_EQ(adw_action_row_get_subtitle(folder), default_folder);
    std::string changelog = gtk_label_get_text(GTK_LABEL(main_widget(widget::changelog_label)));
    EXPECT_TRUE(changelog.starts_with("# Tessivo"));
    // The changelog must be the real text with an entry for the version that the About window
    // names.
    EXPECT_NE(changelog.find("## 2026.9.1"), std::string::npos);
    screenshot(GTK_WIDGET(state.window.get()), "settings-page");

    // Changes go nowhere and break nothing; the folder row keeps saying where recordings go.
    adw_combo_row_set_selected(transport, 1);
    adw_spin_row_set_value(ADW_SPIN_ROW(main_widget(widget::wall_rows_row)), 3);
    // Called directly in place of the folder chooser. With nowhere to store the choice, the row
    // must keep showing the default and a toast must say something; its wording is left open.
    app::apply_chosen_folder(state, folder, "/data/rec");
    EXPECT_EQ(adw_action_row_get_subtitle(folder), default_folder);
    EXPECT_NE(shown_toast(), "");
}

// --- with the schema on the memory backend ---------------------------------

class WithSchema : public Window {
protected:
    void SetUp() override
    {
        Window::SetUp();
        handle_ = settings::load();
        // Stops before the test body, which could not use an empty handle.
        ASSERT_TRUE(handle_) << "run with GSETTINGS_SCHEMA_DIR set to the build tree's schema";
        for (const char* key : {settings::key::recordings_dir, settings::key::rtsp_transport,
                 settings::key::discovery_timeout, settings::key::wall_columns, settings::key::wall_rows,
                 settings::key::window_width, settings::key::window_height, settings::key::window_maximized})
            g_settings_reset(handle_.get(), key);
    }

    std::string stored_string(const char* key) const
    {
        // The returned string is copied into the result before g_autofree releases it.
        g_autofree gchar* value = g_settings_get_string(handle_.get(), key);
        return value;
    }

    Ref<GSettings> handle_;
};

TEST_F(WithSchema, WindowSizeFollowsTheStoredKeys)
{
    // Stored before the window is built, since these tests are about the size it opens with.
    g_settings_set_int(handle_.get(), settings::key::window_width, 900);
    g_settings_set_int(handle_.get(), settings::key::window_height, 600);
    auto& state = open();
    int width = 0, height = 0;
    gtk_window_get_default_size(GTK_WINDOW(state.window.get()), &width, &height);
    EXPECT_EQ(width, 900);
    EXPECT_EQ(height, 600);
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(state.window.get())));

    gtk_window_set_default_size(GTK_WINDOW(state.window.get()), 1000, 700);
    // Read straight after the change with no turn of the loop, so the size must be written as it
    // changes and not only when the window closes.
    EXPECT_EQ(g_settings_get_int(handle_.get(), settings::key::window_width), 1000);
    EXPECT_EQ(g_settings_get_int(handle_.get(), settings::key::window_height), 700);
}

TEST_F(WithSchema, SettingsPageStoresEachChangeForTheNextWindow)
{
    {
        auto& state = open();
        // Building writes nothing.
        g_autoptr(GVariant) user = g_settings_get_user_value(handle_.get(), settings::key::rtsp_transport);
        // The user value is null as long as nobody has set the key. Comparing the plain value
        // would miss a default written back while the page was being built.
        EXPECT_EQ(user, nullptr);

        adw_combo_row_set_selected(ADW_COMBO_ROW(main_widget(widget::transport_row)), 1);
        // The row's index stands for a word in the settings: 0 is "tcp" and 1 is "udp".
        EXPECT_EQ(stored_string(settings::key::rtsp_transport), "udp");
        adw_spin_row_set_value(ADW_SPIN_ROW(main_widget(widget::discovery_timeout_row)), 12);
        adw_spin_row_set_value(ADW_SPIN_ROW(main_widget(widget::wall_columns_row)), 3);
        adw_spin_row_set_value(ADW_SPIN_ROW(main_widget(widget::wall_rows_row)), 4);
        auto* folder = ADW_ACTION_ROW(main_widget(widget::recordings_dir_row));
        app::apply_chosen_folder(state, folder, "/data/rec");
        EXPECT_STREQ(adw_action_row_get_subtitle(folder), "/data/rec");

        // A folder whose name is not UTF-8 is refused, not stored mangled.
        app::apply_chosen_folder(state, folder, "/data/r\xe9g");
        // The byte E9 followed by "g" is not valid UTF-8, so the earlier folder must remain in the
        // row and, as checked further down, in the settings.
        EXPECT_STREQ(adw_action_row_get_subtitle(folder), "/data/rec");
        EXPECT_TRUE(spin_until([&] { return shown_toast().find("UTF-8") != std::string::npos; }));
        // Closes the page that made the changes, so the values checked from here on come from the
        // settings and not from its widgets.
        application_->close_windows();
    }
    EXPECT_EQ(g_settings_get_int(handle_.get(), settings::key::discovery_timeout), 12);
    EXPECT_EQ(g_settings_get_int(handle_.get(), settings::key::wall_columns), 3);
    EXPECT_EQ(g_settings_get_int(handle_.get(), settings::key::wall_rows), 4);
    EXPECT_EQ(stored_string(settings::key::recordings_dir), "/data/rec");

    // A second window must fill its rows from the stored values, which completes the round trip.
    open();
    EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(main_widget(widget::transport_row))), 1u);
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(main_widget(widget::discovery_timeout_row))), 12);
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(main_widget(widget::wall_columns_row))), 3);
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(main_widget(widget::wall_rows_row))), 4);
    EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(main_widget(widget::recordings_dir_row))), "/data/rec");

    adw_combo_row_set_selected(ADW_COMBO_ROW(main_widget(widget::transport_row)), 0);
    // Going back to the first entry is stored as well, so the default is written like any other
    // choice.
    EXPECT_EQ(stored_string(settings::key::rtsp_transport), "tcp");
}

// The rows have narrower limits than the settings: 50 is shown as 30 and 12 as 8, and "UDP" in
// capitals is not recognised, so the first entry is shown. Opening the page must not write these
// shown values back, as that would replace stored values that nobody changed.
TEST_F(WithSchema, StoredValuesBeyondTheRowsAreShownClampedAndKept)
{
    g_settings_set_string(handle_.get(), settings::key::rtsp_transport, "UDP");
    g_settings_set_int(handle_.get(), settings::key::discovery_timeout, 50);
    g_settings_set_int(handle_.get(), settings::key::wall_columns, 12);
    open();
    EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(main_widget(widget::transport_row))), 0u);
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(main_widget(widget::discovery_timeout_row))), 30);
    EXPECT_EQ(adw_spin_row_get_value(ADW_SPIN_ROW(main_widget(widget::wall_columns_row))), 8);
    // Read after the rows have been filled, which is when a write-back would already have
    // happened.
    EXPECT_EQ(stored_string(settings::key::rtsp_transport), "UDP");
    EXPECT_EQ(g_settings_get_int(handle_.get(), settings::key::discovery_timeout), 50);
    EXPECT_EQ(g_settings_get_int(handle_.get(), settings::key::wall_columns), 12);
}

} // namespace
