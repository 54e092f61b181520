// The wall page as a person meets it: tiles playing real streams, the pager, leaving the page, full screen.
//
// Runs under a display of its own with the in-process RTSP server as every
// camera's stream. The same program runs twice: without the settings schema
// (a 2 × 2 wall) and, with --gtest_filter=WallWithSchema.*, with the build
// tree's schema on the memory backend.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <algorithm>
#include <format>
#include <memory>
#include <string>
#include <vector>

#include "app/fullscreen.h"
#include "app/main_window.h"
#include "app/names.h"
#include "app/wall.h"
#include "common/logging.h"
#include "rtsp_server.h"
#include "settings/keys.h"
#include "settings/settings.h"
#include "ui_support.h"

using namespace tessivo;
using namespace tessivo::test;
namespace widget = tessivo::app::widget;

namespace {

// Tests the camera wall from the camera file to moving pictures. A test writes its cameras into a
// fresh data directory, opens a main window, switches to the wall page and reads the grid back
// through slots(), then compares it with the players held in the window's state and with the
// captured "wall_play_all: " log lines. Cameras and settings have to be in place before open().
// The stream server is shared by the tests and never destroyed, so its address stays valid to the
// end of the process.
RtspServer& server()
{
    static auto* shared = new RtspServer();
    return *shared;
}

// One slot of the grid as a person sees it.
struct Slot {
    int column = 0;
    int row = 0;
    bool placeholder = false;
    std::string name;
    std::string status;
    // Borrowed like the button below, and null when the tile has no picture or the picture has
    // nothing set. Tests compare the pointer to tell whether it is still the same stream.
    GdkPaintable* paintable = nullptr;
    GtkWidget* fullscreen_button = nullptr;
};

// Takes a snapshot of the grid's direct children. A widget that a tile lacks leaves its field at
// the default, so an empty name or a null button means "not there" as well as "empty". The
// pointers go stale when the wall is rebuilt.
std::vector<Slot> slots(GtkGrid* grid)
{
    std::vector<Slot> found;
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(grid)); child;
         child = gtk_widget_get_next_sibling(child)) {
        Slot slot;
        gtk_grid_query_child(grid, child, &slot.column, &slot.row, nullptr, nullptr);
        slot.placeholder = find_named(child, widget::wall_placeholder) != nullptr;
        if (GtkWidget* name = find_named(child, widget::wall_tile_name))
            slot.name = gtk_label_get_text(GTK_LABEL(name));
        if (GtkWidget* status = find_named(child, widget::wall_tile_status))
            slot.status = gtk_label_get_text(GTK_LABEL(status));
        if (GtkWidget* picture = find_named(child, widget::wall_tile_picture))
            slot.paintable = gtk_picture_get_paintable(GTK_PICTURE(picture));
        slot.fullscreen_button = find_named(child, widget::wall_fullscreen_button);
        found.push_back(slot);
    }
    // Sorted by row and then column, since child order need not be reading order. On a 2 × 2 wall
    // index 1 is column 1 of row 0 and index 2 is column 0 of row 1.
    std::ranges::sort(found, [](const Slot& a, const Slot& b) { return std::pair(a.row, a.column) < std::pair(b.row, b.column); });
    return found;
}

// The tile's paintable exists before its stream delivers anything; a width above 0 is taken as the
// sign that a first frame has arrived. It stays true if the stream stalls later.
bool shows_frames(GdkPaintable* paintable)
{
    return paintable && gdk_paintable_get_intrinsic_width(paintable) > 0;
}

// `rtsp_uri_json` goes in as raw JSON, so the caller brings the quotes: "null" gives no address
// and "\"\"" an empty one. The name is not escaped and must hold no quotes or backslashes. The
// number makes the id, the default name and the end of the host: 4 gives "c-4" and "Camera 4".
std::string camera_json(int number, const std::string& rtsp_uri_json, const std::string& name = "")
{
    return std::format(R"({{"id": "c-{0}", "name": "{1}", "host": "192.0.2.{0}", "onvif_port": 80, "username": "",
        "password": "", "xaddr": null, "rtsp_uri": {2}, "discovered": false}})",
        number, name.empty() ? std::format("Camera {}", number) : name, rtsp_uri_json);
}

std::string stream_json()
{
    return "\"" + server().url(RtspServer::h264) + "\"";
}

// Gives each test its own data directory and log capture, and holds the opened window's state for
// the helpers below. Those that read state_ need open() first.
class Wall : public testing::Test {
protected:
    void SetUp() override
    {
        data_home_ = fresh_directory("tessivo-wall");
        // Set before any window opens, so that the camera list comes from this test's directory.
        // The two start-up variables are cleared because a value left in the environment would
        // change the first page or open a camera.
        g_setenv("XDG_DATA_HOME", data_home_.c_str(), TRUE);
        g_unsetenv(app::env::tab);
        g_unsetenv(app::env::autoplay);
        capture_ = std::make_shared<LogCapture>();
        // Attached before the window is built, so lines logged while opening are counted too.
        log::app().sinks().push_back(capture_);
    }

    // The order matters: full-screen windows are not among those close_windows looks for, so they
    // go first; the test's hold on the state is dropped before the main window closes; the
    // directory is deleted last, when no window is left to use it.
    void TearDown() override
    {
        std::erase(log::app().sinks(), capture_);
        for (GtkWindow* window : toplevels(widget::fullscreen_window))
            gtk_window_destroy(window);
        state_.reset();
        TestApplication::shared().close_windows();
        std::filesystem::remove_all(data_home_);
    }

    void store_cameras(const std::vector<std::string>& cameras)
    {
        std::string json = "[";
        // The text is longer than the opening bracket from the second camera on, which is when a
        // comma is due. An empty list gives "[" and "]" on two lines, still valid JSON.
        for (const auto& camera : cameras)
            json += (json.size() > 1 ? ",\n" : "\n") + camera;
        write_file(data_home_ / "tessivo" / "cameras.json", json + "\n]");
    }

    // The reference lasts as long as state_ holds this window's state; another call replaces it.
    app::AppState& open()
    {
        state_ = TestApplication::shared().open_window();
        return *state_;
    }

    void show_page(const char* name) { adw_view_stack_set_visible_child_name(state_->view_stack.get(), name); }

    std::size_t wall_players() const
    {
        return state_->wall_players.with_read([](const auto& players) { return players.size(); });
    }

    std::string pager_text() const { return gtk_label_get_text(state_->pager_label.get()); }

    // Keeps the one kind of line that a wall build logs, in order. Its length tells how often the
    // wall was built, which the grid alone cannot show.
    std::vector<std::string> build_lines() const
    {
        std::vector<std::string> lines;
        for (auto& line : capture_->lines()) {
            if (line.starts_with("wall_play_all: "))
                lines.push_back(line);
        }
        return lines;
    }

    std::filesystem::path data_home_;
    std::shared_ptr<LogCapture> capture_;
    app::AppStateRef state_;
};

TEST_F(Wall, EmptyListShowsFourPlaceholdersAndNoPager)
{
    auto& state = open();
    show_page(app::page::wall);
    auto shown = slots(state.wall_grid.get());
    ASSERT_EQ(shown.size(), 4u);
    for (const auto& slot : shown)
        EXPECT_TRUE(slot.placeholder);
    // With no cameras there is still one page, so the text reads "1 / 1" although the pager itself
    // is hidden.
    EXPECT_EQ(pager_text(), "1 / 1");
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(state.wall_pager.get())));
    // Exactly one line: opening the window on another page built no wall, and showing the page
    // built it once.
    EXPECT_EQ(build_lines(), std::vector<std::string>{"wall_play_all: 0 players, page 1/1, 2×2 grid"});
}

TEST_F(Wall, TilesPlayAndThePagerWalksThePages)
{
    // Five cameras on a 2 × 2 wall: two pages. The third has an empty stream
    // address and the fourth none, so neither gets a player.
    store_cameras({camera_json(1, stream_json(), "Ingresso & <b>retro</b>"), camera_json(2, stream_json()),
        camera_json(3, "\"\""), camera_json(4, "null"), camera_json(5, stream_json())});
    auto& state = open();
    show_page(app::page::wall);

    auto shown = slots(state.wall_grid.get());
    ASSERT_EQ(shown.size(), 4u);
    // Four of the five cameras fit on this page and two of them have no usable address, so two
    // players remain.
    EXPECT_EQ(wall_players(), 2u);
    // The label's text is compared with the tags still in it. A name read as markup would have
    // lost them.
    EXPECT_EQ(shown[0].name, "Ingresso & <b>retro</b>");
    EXPECT_EQ(std::pair(shown[1].column, shown[1].row), std::pair(1, 0));
    EXPECT_EQ(std::pair(shown[2].column, shown[2].row), std::pair(0, 1));
    for (int i : {0, 1}) {
        EXPECT_NE(shown[i].paintable, nullptr);
        EXPECT_NE(shown[i].fullscreen_button, nullptr);
        EXPECT_EQ(shown[i].status, "");
    }
    for (int i : {2, 3}) {
        EXPECT_EQ(shown[i].status, "Stream non risolto");
        EXPECT_EQ(shown[i].paintable, nullptr);
        EXPECT_EQ(shown[i].fullscreen_button, nullptr);
    }
    // Tiles exist at once, but their first frames come through the server and need turns of the
    // main loop.
    EXPECT_TRUE(spin_until([&] { return shows_frames(shown[0].paintable) && shows_frames(shown[1].paintable); }, 20s));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(state.wall_pager.get())));
    EXPECT_EQ(pager_text(), "1 / 2");
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(state.prev_page_button.get())));
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(state.next_page_button.get())));
    screenshot(GTK_WIDGET(state.window.get()), "wall-playing");

    // A click on "previous" on the first page builds nothing.
    capture_->clear();
    // Emitting the signal reaches the handler even though the button is insensitive, so this
    // checks the handler's own guard at the first page.
    g_signal_emit_by_name(state.prev_page_button.get(), "clicked");
    EXPECT_TRUE(build_lines().empty());

    g_signal_emit_by_name(state.next_page_button.get(), "clicked");
    // The handler rebuilds the grid before it returns, so it can be read without spinning. The old
    // slots must be read anew, as their widgets belong to the previous page.
    shown = slots(state.wall_grid.get());
    ASSERT_EQ(shown.size(), 4u);
    // The fifth camera has index 4, and 4 / 4 = 1 puts it first on the second page.
    EXPECT_EQ(shown[0].name, "Camera 5");
    EXPECT_TRUE(std::ranges::all_of(shown.begin() + 1, shown.end(), [](const Slot& s) { return s.placeholder; }));
    EXPECT_EQ(wall_players(), 1u);
    EXPECT_EQ(pager_text(), "2 / 2");
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(state.prev_page_button.get())));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(state.next_page_button.get())));

    // Past the last page the page is clamped and stored clamped.
    g_signal_emit_by_name(state.next_page_button.get(), "clicked");
    // The stored page counts from 0 while the pager counts from 1.
    EXPECT_EQ(state.wall_page.get(), 1u);
    EXPECT_EQ(pager_text(), "2 / 2");
    // The move to page 2 and the click beyond it each build once. Unlike "previous" on the first
    // page, "next" on the last page does rebuild.
    EXPECT_EQ(build_lines(), (std::vector<std::string>{"wall_play_all: 1 players, page 2/2, 2×2 grid",
                                 "wall_play_all: 1 players, page 2/2, 2×2 grid"}));

    g_signal_emit_by_name(state.prev_page_button.get(), "clicked");
    // One click is enough to get back. Had the page been stored as 2 instead of 1, this click
    // would only have reached the last page again.
    EXPECT_EQ(pager_text(), "1 / 2");
    EXPECT_EQ(wall_players(), 2u);
}

TEST_F(Wall, LeavingTheWallReleasesEveryPlayer)
{
    store_cameras({camera_json(1, stream_json()), camera_json(2, stream_json()), camera_json(3, stream_json())});
    auto& state = open();
    show_page(app::page::wall);
    ASSERT_EQ(wall_players(), 3u);
    // Weak references, because a strong one held by the test would itself keep the objects alive
    // and spoil the check below.
    std::vector<WeakRef<GstPipeline>> pipelines;
    std::vector<WeakRef<GdkPaintable>> paintables;
    state.wall_players.with_read([&](const auto& players) {
        for (const auto& player : players) {
            pipelines.emplace_back(player->pipeline());
            paintables.emplace_back(player->paintable());
        }
    });
    // Waits until all three really play, so that the release is tested on running pipelines and
    // not on ones still starting.
    ASSERT_TRUE(spin_until([&] {
        return std::ranges::all_of(paintables, [](const auto& p) { return shows_frames(p.lock().get()); });
    }, 20s));

    show_page(app::page::settings);
    // The players leave the state as soon as the page changes; the objects behind them may take
    // further turns of the loop to go, hence the wait below.
    EXPECT_EQ(wall_players(), 0u);
    EXPECT_EQ(gtk_widget_get_first_child(GTK_WIDGET(state.wall_grid.get())), nullptr);
    // Nothing else keeps a wall pipeline or picture alive once the page is left.
    EXPECT_TRUE(spin_until([&] {
        return std::ranges::none_of(pipelines, [](const auto& p) { return bool(p.lock()); })
            && std::ranges::none_of(paintables, [](const auto& p) { return bool(p.lock()); });
    }));

    // The same page comes back.
    show_page(app::page::wall);
    EXPECT_EQ(wall_players(), 3u);
    EXPECT_EQ(slots(state.wall_grid.get()).size(), 4u);

    // Hidden again, the pager's buttons only move the page: no player starts.
    show_page(app::page::devices);
    g_signal_emit_by_name(state.next_page_button.get(), "clicked");
    EXPECT_EQ(wall_players(), 0u);
    EXPECT_EQ(gtk_widget_get_first_child(GTK_WIDGET(state.wall_grid.get())), nullptr);
}

TEST_F(Wall, FullScreenShowsTheTilePictureAndClosesLeavingItPlaying)
{
    store_cameras({camera_json(1, stream_json())});
    auto& state = open();
    show_page(app::page::wall);
    // A copy whose pointers stay good through both rounds, because the wall is not rebuilt in
    // between.
    auto tile = slots(state.wall_grid.get()).front();
    ASSERT_NE(tile.fullscreen_button, nullptr);
    ASSERT_TRUE(spin_until([&] { return shows_frames(tile.paintable); }, 20s));

    // Each way out: Escape, then the exit button.
    for (bool by_escape : {true, false}) {
        SCOPED_TRACE(by_escape ? "Escape" : "exit button");
        g_signal_emit_by_name(tile.fullscreen_button, "clicked");
        GtkWindow* window = find_toplevel(widget::fullscreen_window);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(gtk_window_get_transient_for(window), GTK_WINDOW(state.window.get()));
        EXPECT_TRUE(gtk_window_get_modal(window));
        GtkWidget* picture = find_named(GTK_WIDGET(window), widget::fullscreen_picture);
        // The very same paintable as the tile's: full screen shows the running stream and opens no
        // second one.
        EXPECT_EQ(gtk_picture_get_paintable(GTK_PICTURE(picture)), tile.paintable);
        EXPECT_EQ(gtk_picture_get_content_fit(GTK_PICTURE(picture)), GTK_CONTENT_FIT_CONTAIN);
        GtkWidget* exit = find_named(GTK_WIDGET(window), widget::fullscreen_exit_button);
        EXPECT_STREQ(gtk_widget_get_tooltip_text(exit), "Esci da schermo intero");
        if (by_escape)
            screenshot(GTK_WIDGET(window), "fullscreen");

        // The window's key controller is looked up so that key presses can be sent to its handler
        // directly, with no keyboard focus involved.
        GtkEventController* keys = nullptr;
        GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(window));
        for (guint i = 0; i < g_list_model_get_n_items(controllers) && !keys; ++i) {
            auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
            if (GTK_IS_EVENT_CONTROLLER_KEY(controller))
                keys = controller;
            // Gives back the list's reference only; the window still owns the controller, so
            // `keys` stays valid while the window is open.
            g_object_unref(controller);
        }
        g_object_unref(controllers);
        ASSERT_NE(keys, nullptr);
        // Starts as TRUE, so the FALSE expected next can only have come from the signal. An
        // ordinary key must pass unhandled and leave the window open.
        gboolean handled = TRUE;
        g_signal_emit_by_name(keys, "key-pressed", GDK_KEY_a, 0u, GdkModifierType(0), &handled);
        EXPECT_FALSE(handled);
        EXPECT_EQ(find_toplevel(widget::fullscreen_window), window);

        if (by_escape) {
            g_signal_emit_by_name(keys, "key-pressed", GDK_KEY_Escape, 0u, GdkModifierType(0), &handled);
            EXPECT_TRUE(handled);
        } else {
            g_signal_emit_by_name(exit, "clicked");
        }
        EXPECT_TRUE(spin_until([] { return find_toplevel(widget::fullscreen_window) == nullptr; }));

        // The tile goes on playing: its player is there and new frames keep coming.
        EXPECT_EQ(wall_players(), 1u);
        EXPECT_EQ(slots(state.wall_grid.get()).front().paintable, tile.paintable);
        // A width above 0 would also hold for a frozen picture, so fresh invalidations are counted
        // from 0 after the window has closed.
        int frames = 0;
        auto counting = connect<void(GdkPaintable*)>(tile.paintable, "invalidate-contents",
            [&frames](GdkPaintable*) { ++frames; });
        EXPECT_TRUE(spin_until([&] { return frames >= 3; }));
    }
}

TEST_F(Wall, PageFullScreenBeforePlayAsksForPlay)
{
    auto& state = open();
    // A picture that shows nothing yet, and one that is gone.
    auto empty = Ref<GtkPicture>::take(GTK_PICTURE(gtk_picture_new()));
    WeakRef<GtkPicture> gone;
    {
        auto picture = Ref<GtkPicture>::take(GTK_PICTURE(gtk_picture_new()));
        // The weak reference outlives the picture, whose last reference ends with this block, so
        // the handler finds nothing behind it.
        gone = WeakRef<GtkPicture>(picture.get());
    }
    for (const WeakRef<GtkPicture>& picture : {WeakRef<GtkPicture>(empty.get()), gone}) {
        app::on_page_fullscreen_clicked(state_, picture);
        EXPECT_EQ(shown_toast(state.toast_overlay.get()), "Avvia prima la riproduzione (Play)");
        EXPECT_EQ(find_toplevel(widget::fullscreen_window), nullptr);
        dismiss_toast(state.toast_overlay.get());
        // The first toast must be gone before the second round, or its text would be read again
        // and prove nothing.
        spin_until([&] { return shown_toast(state.toast_overlay.get()).empty(); });
    }
}

// Checks the page arithmetic without a window. Five cameras at 2 × 2 give 4 per page and 2 pages,
// so page 7 is shown as 1. No cameras still make one page, and a size of 0 counts as 1. For the
// largest count, rounding up by adding 4095 first would wrap around to 0 pages; the expected value
// divides first and adds 1 for the remainder.
TEST(WallGeometry, PagesAndClampingWithoutOverflow)
{
    struct Case {
        std::uint64_t columns, rows, cameras, page;
        std::uint64_t per_page, pages, shown;
    } cases[] = {
        {2, 2, 0, 0, 4, 1, 0},
        {2, 2, 5, 0, 4, 2, 0},
        {2, 2, 8, 1, 4, 2, 1},
        {2, 2, 5, 7, 4, 2, 1},
        {3, 1, 3, 0, 3, 1, 0},
        {0, 0, 2, 0, 1, 2, 0},
        {64, 64, UINT64_MAX, UINT64_MAX, 4096, UINT64_MAX / 4096 + 1, UINT64_MAX / 4096},
    };
    for (const auto& c : cases) {
        auto geometry = app::wall_geometry(c.columns, c.rows, c.cameras, c.page);
        EXPECT_EQ(geometry.per_page, c.per_page);
        EXPECT_EQ(geometry.pages, c.pages);
        EXPECT_EQ(geometry.page, c.shown);
    }
}

// Runs the same fixture with stored settings. The keys are reset before each test, so sizes or a
// transport set by an earlier one do not carry over.
class WallWithSchema : public Wall {
protected:
    void SetUp() override
    {
        Wall::SetUp();
        handle_ = settings::load();
        // A fatal failure here keeps the test body from running with an empty handle.
        ASSERT_TRUE(handle_) << "run with GSETTINGS_SCHEMA_DIR set to the build tree's schema";
        for (const char* key : {settings::key::wall_columns, settings::key::wall_rows, settings::key::rtsp_transport})
            g_settings_reset(handle_.get(), key);
    }

    Ref<GSettings> handle_;
};

TEST_F(WallWithSchema, ColumnsAndRowsComeFromTheSettings)
{
    store_cameras({camera_json(1, stream_json()), camera_json(2, stream_json())});
    // Stored before open(), so the first build already uses 3 columns and 1 row.
    g_settings_set_int(handle_.get(), settings::key::wall_columns, 3);
    g_settings_set_int(handle_.get(), settings::key::wall_rows, 1);
    g_settings_set_string(handle_.get(), settings::key::rtsp_transport, "udp");
    auto& state = open();
    show_page(app::page::wall);
    auto shown = slots(state.wall_grid.get());
    ASSERT_EQ(shown.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::pair(shown[i].column, shown[i].row), std::pair(i, 0));
    EXPECT_TRUE(shown[2].placeholder);
    // Over UDP with the TCP fallback, the tiles still play.
    EXPECT_TRUE(spin_until([&] { return shows_frames(shown[0].paintable) && shows_frames(shown[1].paintable); }, 20s));
    // The log names rows before columns: 1×3 is one row of three.
    EXPECT_EQ(build_lines(), std::vector<std::string>{"wall_play_all: 2 players, page 1/1, 1×3 grid"});

    // A size change on the settings page returns the visible wall to its first page at the new size.
    g_settings_set_int(handle_.get(), settings::key::wall_columns, 1);
    // Puts the wall on its second page first, so that the return to page 0 can be seen. One column
    // and one row leave a single slot, and two cameras then need two pages.
    state.wall_page.set(1);
    app::reset_wall_page(state_);
    EXPECT_EQ(state.wall_page.get(), 0u);
    EXPECT_EQ(slots(state.wall_grid.get()).size(), 1u);
    EXPECT_EQ(pager_text(), "1 / 2");
}

} // namespace

int main(int argc, char** argv)
{
    // GStreamer takes its own options out of the arguments before GoogleTest reads the rest, and
    // it must be ready before the server or any player is created.
    gst_init(&argc, &argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
