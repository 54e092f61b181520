// The camera page as a person meets it: metadata, profiles, resolve, Play, recording, snapshots, removal.
//
// Runs under a display of its own, against a fake ONVIF camera on 127.0.0.1
// whose stream addresses point at a real RTSP server in this process.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/camera_page.h"
#include "app/main_window.h"
#include "app/names.h"
#include "app/widgets.h"
#include "cameras/camera_file.h"
#include "cameras/camera_store.h"
#include "common/text.h"
#include "fake_camera.h"
#include "hostile_replies.h"
#include "onvif/client/metadata.h"
#include "onvif/ptz/ptz.h"
#include "pipeline_lookup.h"
#include "recording_check.h"
#include "rtsp_server.h"
#include "settings/settings.h"
#include "small_disk.h"
#include "ui_support.h"

using namespace tessivo;
using namespace tessivo::test;
namespace widget = tessivo::app::widget;

namespace {

// The address goes into the XML as it is, so it must hold no character that XML would need
// escaped, such as & or <.
std::string stream_uri_reply(const std::string& uri)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?><env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope" )"
           R"(xmlns:trt="http://www.onvif.org/ver10/media/wsdl" xmlns:tt="http://www.onvif.org/ver10/schema"><env:Body>)"
           R"(<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>)"
        + uri + R"(</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse></env:Body></env:Envelope>)";
}

// The length is passed because of the zero byte inside: built from the pointer alone, the string
// would end there, and a snapshot saved only up to the first zero would go unnoticed.
const std::string snapshot_bytes = std::string("\xFF\xD8\xFF\xE0 not quite a JPEG \0 but bytes\xFF\xD9", 32);

// The fixture of the page tests. A test writes its cameras with store(), makes the window with
// open() and shows a camera with activate_row(); after that w(), cells(), click() and status()
// work on the page then on screen. The RTSP server is shared by a whole suite, while the fake
// camera, the data folder and the window belong to one test.
class Page : public testing::Test {
protected:
    // Runs once for each suite, so the suites of the derived fixtures FullDisk and StreamEnd get
    // their own server through the same static pointer. GStreamer is initialised first because the
    // server is built on it.
    static void SetUpTestSuite()
    {
        gst_init(nullptr, nullptr);
        TestApplication::shared();
        // Without animations a change of page, dialog or toast is complete at once, and neither
        // lookups nor screenshots meet a half-finished transition.
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
        rtsp = new RtspServer;
    }
    static void TearDownTestSuite()
    {
        delete rtsp;
        // The next suite assigns the pointer again; until then it must not point at the deleted
        // server.
        rtsp = nullptr;
    }

    void SetUp() override
    {
        data_home_ = fresh_directory("tessivo-page");
        // Set before open() makes the window, so that the app's camera file lands in this test's
        // folder, the one that camera_file() looks in.
        g_setenv("XDG_DATA_HOME", data_home_.c_str(), TRUE);
        // Variables left in the shell that runs the tests must not change what the window does
        // when it opens.
        g_unsetenv(app::env::tab);
        g_unsetenv(app::env::autoplay);
        g_unsetenv(app::env::autorecord);
        recordings = settings::recordings_dir(nullptr);
        // Each test starts without a recordings folder, so the page has to create it. The test
        // with the read-only disk relies on the folder being absent.
        std::filesystem::remove_all(recordings);
        camera = std::make_unique<FakeCamera>();
        // The two profiles lead to different mounts, so a test can tell from an address which
        // profile it came from.
        serve_streams(*camera, RtspServer::h264, RtspServer::tcp_only);
        Route snapshot;
        snapshot.reply.body = snapshot_bytes;
        snapshot.reply.content_type = "image/jpeg";
        snapshot.camera_credentials = true;
        camera->set_route(std::string(SNAPSHOT_PATH), snapshot);
    }

    // The window goes first and the camera and data folder after it, so that the app is closed
    // before the things it talks to and stores in are gone. The state reference is released before
    // that because it is one of the holders the tests count.
    void TearDown() override
    {
        state_.reset();
        TestApplication::shared().close_windows();
        camera.reset();
        std::filesystem::remove_all(data_home_);
    }

    // Takes the camera as an argument so that a test can prepare a second one, as the test of late
    // results does with the mounts swapped. The addresses come from the suite's server, which must
    // be running.
    static void serve_streams(FakeCamera& peer, std::string_view first, std::string_view second)
    {
        peer.set_reply_for_token("GetStreamUri", "Profile_1", Reply{200, stream_uri_reply(rtsp->url(first))});
        peer.set_reply_for_token("GetStreamUri", "Profile_2", Reply{200, stream_uri_reply(rtsp->url(second))});
    }

    // Without rtsp_uri the page opens with Play off and the stream shown as not resolved; with
    // one, Play works as soon as the row is activated. The login is the one the tests expect to
    // find inside the page's stream address.
    static Camera camera_of(const FakeCamera& peer, std::string id, std::string name,
        std::optional<std::string> rtsp_uri = std::nullopt)
    {
        Camera record;
        record.id = std::move(id);
        record.name = std::move(name);
        record.host = "127.0.0.1";
        record.onvif_port = static_cast<std::uint16_t>(peer.port());
        record.username = "admin";
        record.password = "secret";
        record.rtsp_uri = std::move(rtsp_uri);
        return record;
    }

    std::filesystem::path camera_file() const { return data_home_ / "tessivo" / "cameras.json"; }

    void store(const std::vector<Camera>& cameras) { write_file(camera_file(), write_camera_file(cameras)); }

    // A file that does not parse gives an empty list, the same as a file with no cameras. Tests
    // that look at an entry therefore check the size first or use at().
    std::vector<Camera> stored() const
    {
        auto parsed = parse_camera_file(read_bytes(camera_file()));
        return parsed ? *parsed : std::vector<Camera>{};
    }

    // The fixture keeps its own reference to the state until TearDown, so the returned reference
    // stays valid for the whole test, and this holder is part of each use_count() baseline.
    app::AppState& open()
    {
        state_ = TestApplication::shared().open_window();
        return *state_;
    }

    // The signal's handlers run inside the emit, so the new page is in place when this returns.
    // The assertion inside leaves only this helper, not the test that called it.
    void activate_row(int index)
    {
        GtkListBoxRow* row = gtk_list_box_get_row_at_index(state_->camera_list.get(), index);
        ASSERT_NE(row, nullptr);
        g_signal_emit_by_name(state_->camera_list.get(), "row-activated", row);
    }

    // Looked up anew on each call: activating another row puts another page into the bin, and a
    // pointer kept from before would belong to the old one.
    GtkWidget* page() const { return adw_bin_get_child(state_->detail_bin.get()); }
    GtkWidget* w(const char* name) const { return find_named(page(), name); }
    const app::PageCells& cells() const { return *app::page_cells(page()); }

    // Emitting the signal runs the handler even when the button is insensitive. Some tests use
    // this to press a button that a mouse could not, so a test that cares about the button's state
    // checks sensitive() on its own.
    void click(const char* name)
    {
        GtkWidget* button = w(name);
        ASSERT_NE(button, nullptr) << name;
        g_signal_emit_by_name(button, "clicked");
    }

    // An empty text is the state of a stream that plays; play() waits for it.
    std::string status() const { return gtk_label_get_text(GTK_LABEL(w(widget::status_label))); }
    bool sensitive(const char* name) const { return gtk_widget_get_sensitive(w(name)); }

    // The title of the device group appears once the panel is filled. While the metadata is
    // loading the container holds another label.
    bool metadata_shown() const
    {
        auto texts = label_texts(w(widget::metadata_container));
        return std::ranges::find(texts, "Dispositivo") != texts.end();
    }

    // Spins until a toast that `matches` shows; toasts shown before it are
    // dismissed, as a person would, and kept in `seen`.
    bool wait_toast(const std::function<bool(const std::string&)>& matches, std::chrono::milliseconds limit = 20s)
    {
        // A toast that is on screen when the wait begins counts too, since nothing was seen before
        // it. Tests therefore call dismiss() first when an older toast could match.
        std::string last;
        bool found = false;
        spin_until([&] {
            std::string shown = shown_toast(state_->toast_overlay.get());
            // One toast is met by many turns of the loop and must be recorded once. Two toasts
            // with the same text in a row count as one as well.
            if (found || shown.empty() || shown == last)
                return found;
            last = shown;
            // Stored before it is matched, so that after a successful wait seen.back() is the
            // toast that matched; callers cut the file's path out of it. The list is not cleared
            // during a test, which lets a test prove that some message did not appear at all.
            seen.push_back(shown);
            if (matches(shown))
                return found = true;
            dismiss_toast(state_->toast_overlay.get());
            return false;
        }, limit);
        return found;
    }
    bool wait_toast(const std::string& text) { return wait_toast([&](const std::string& s) { return s == text; }); }
    bool wait_toast_starting(const std::string& prefix)
    {
        return wait_toast([&](const std::string& s) { return s.starts_with(prefix); });
    }
    void dismiss() { dismiss_toast(state_->toast_overlay.get()); }
    // The toast on screen now, "" when none.
    std::string toast() const { return shown_toast(state_->toast_overlay.get()); }

    bool playing_frames() const
    {
        GdkPaintable* paintable = gtk_picture_get_paintable(GTK_PICTURE(w(widget::picture)));
        // The paintable exists before the first frame but has no size of its own until one
        // arrives, so a width above zero stands for a picture that is really there.
        return paintable && gdk_paintable_get_intrinsic_width(paintable) > 0;
    }

    // Play, then wait until frames are on screen.
    void play()
    {
        click(widget::play_button);
        // Checked before the main loop turns again: the click handler itself must set this text.
        EXPECT_EQ(status(), "Connessione…");
        // Both conditions are needed: a frame may be there while the label still says connecting.
        // On a timeout the status is printed, which holds the error if there was one.
        ASSERT_TRUE(spin_until([&] { return playing_frames() && status().empty(); }, 20s)) << status();
    }

    // Starts a recording and waits until its file holds data; the path it got.
    std::string record()
    {
        click(widget::record_button);
        std::string path;
        EXPECT_TRUE(wait_toast_starting("Registrazione avviata → "));
        if (!seen.empty() && seen.back().starts_with("Registrazione avviata → "))
            path = seen.back().substr(std::string("Registrazione avviata → ").size());
        // The clock starts when the toast has been seen, so the length handed to
        // recording_faults() is measured from a moment at which the recording was already
        // announced.
        record_started = std::chrono::steady_clock::now();
        // Long enough for a few key frames (one a second) to reach the file.
        EXPECT_TRUE(spin_until([&] {
            std::error_code error;
            return std::filesystem::file_size(path, error) > 32 * 1024 && recorded_seconds() > 2.5;
        }, 20s)) << path;
        return path;
    }

    // Records a few seconds and stops: the file is saved, and whole.
    void record_whole()
    {
        // Clears whatever an earlier step left on screen, so that record() reads the path from its
        // own toast.
        dismiss();
        std::string path = record();
        dismiss();
        click(widget::record_button);
        // Read right after the stop click, before the wait: finishing the file takes time that
        // does not belong to the recording.
        double seconds = recorded_seconds();
        ASSERT_TRUE(wait_toast("Registrazione salvata: " + path));
        EXPECT_EQ(recording_faults(path, seconds), "");
    }

    double recorded_seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - record_started).count();
    }

    // Owned by the suite and shared by its tests. A test that stops the server or counts its
    // viewers makes a server of its own instead.
    static RtspServer* rtsp;
    std::unique_ptr<FakeCamera> camera;
    std::filesystem::path recordings;
    std::vector<std::string> seen;
    std::chrono::steady_clock::time_point record_started;
    std::filesystem::path data_home_;
    // The test's own hold on the app's state, empty until open().
    app::AppStateRef state_;
};

RtspServer* Page::rtsp = nullptr;

// Meant for buttons that have an icon: for others GTK returns null, which std::string cannot be
// built from.
std::string record_icon(GtkWidget* button)
{
    return gtk_button_get_icon_name(GTK_BUTTON(button));
}

// Style, icon and tooltip have to agree. has_idle_look() checks the opposite set instead of
// negating this one, so a button that was changed only halfway passes neither.
bool has_recording_look(GtkWidget* button)
{
    return gtk_widget_has_css_class(button, "destructive-action")
        && record_icon(button) == "media-playback-stop-symbolic"
        && std::string(gtk_widget_get_tooltip_text(button)) == "Ferma registrazione";
}

bool has_idle_look(GtkWidget* button)
{
    return !gtk_widget_has_css_class(button, "destructive-action") && record_icon(button) == "media-record-symbolic"
        && std::string(gtk_widget_get_tooltip_text(button)) == "Avvia registrazione";
}

// Clicks the dialog's response button with this label, as a person would.
void click_response(GtkWindow* dialog, const char* label)
{
    for (GtkWidget* button : find_by_type(GTK_WIDGET(dialog), "GtkButton")) {
        // Buttons without a text label, such as ones with only an icon, give null here.
        const char* text = gtk_button_get_label(GTK_BUTTON(button));
        if (text && std::string_view(text) == label) {
            g_signal_emit_by_name(button, "clicked");
            return;
        }
    }
    ADD_FAILURE() << "no button " << label;
}

std::vector<std::string> string_list(GtkDropDown* dropdown)
{
    std::vector<std::string> items;
    GListModel* model = gtk_drop_down_get_model(dropdown);
    // The items are read as strings, so the drop-down's model must be a GtkStringList.
    for (guint i = 0; i < g_list_model_get_n_items(model); ++i)
        items.emplace_back(gtk_string_list_get_string(GTK_STRING_LIST(model), i));
    return items;
}

// Titles and subtitles of the rows of the metadata group with this title.
std::vector<std::pair<std::string, std::string>> group_rows(GtkWidget* container, const char* title)
{
    // No group with the title gives an empty list, which the tests use as "not shown". Rows come
    // in the order they have on screen.
    std::vector<std::pair<std::string, std::string>> rows;
    for (GtkWidget* group : find_by_type(container, "AdwPreferencesGroup")) {
        if (std::string_view(adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(group))) != title)
            continue;
        for (GtkWidget* row : find_by_type(group, "AdwActionRow")) {
            // A row may have no subtitle; it is returned as an empty text.
            const char* subtitle = adw_action_row_get_subtitle(ADW_ACTION_ROW(row));
            rows.emplace_back(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)), subtitle ? subtitle : "");
        }
    }
    return rows;
}

// Makes files for this second and the next two, so that a click within
// them meets a name already taken. The second is read as the page reads it,
// with time(): its clock may still be in the second before the one that
// std::chrono::system_clock already shows.
std::vector<std::filesystem::path> occupy_names(const std::filesystem::path& folder, const std::string& slug,
    const char* extension)
{
    std::filesystem::create_directories(folder);
    std::vector<std::filesystem::path> taken;
    std::time_t now = std::time(nullptr);
    // If the files are made at 12:00:00, the names for 12:00:00, 12:00:01 and 12:00:02 are taken,
    // so a click that comes a little later still meets one of them and has to move on to "-2".
    for (int s = 0; s < 3; ++s) {
        std::time_t t = now + s;
        std::tm local{};
        // The stamp is local time in the form 20260101-120000. It has to match what the page
        // writes, or the names would not collide and the test would prove nothing.
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        auto path = folder / (slug + "-" + stamp + extension);
        // A known content, so that the caller can see afterwards that the file was not written
        // over.
        write_file(path, "kept");
        taken.push_back(path);
    }
    return taken;
}

TEST_F(Page, ShowsTheCameraThenItsMetadataAndProfiles)
{
    // The name holds markup characters: the page must show them as text and not read them as tags.
    Camera cam = camera_of(*camera, "c-1", "Ingresso & <Nord>");
    store({cam});
    open();
    activate_row(0);
    ASSERT_NE(w(widget::camera_page), nullptr);
    EXPECT_EQ(state_->current_id.get(), "c-1");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w(widget::page_name_label))), "Ingresso & <Nord>");
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(w(widget::page_address_label))),
        std::format("127.0.0.1:{}  ·  manuale", camera->port()));
    EXPECT_EQ(status(), "Non in riproduzione");
    // No stream address is stored for this camera, so nothing can be played yet.
    EXPECT_FALSE(sensitive(widget::play_button));
    EXPECT_FALSE(sensitive(widget::stop_button));
    EXPECT_FALSE(sensitive(widget::record_button));
    EXPECT_FALSE(sensitive(widget::snapshot_button));
    EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(w(widget::stream_row))), "— non risolto —");
    EXPECT_FALSE(gtk_widget_get_visible(w(widget::profile_dropdown)));
    auto loading = label_texts(w(widget::metadata_container));
    EXPECT_NE(std::ranges::find(loading, "Caricamento metadati…"), loading.end());

    // The drop-down selects its first entry while the panel is filled; its
    // handler then reads the cells that the panel fills next.
    ASSERT_TRUE(spin_until([&] { return metadata_shown(); }));
    auto device = group_rows(w(widget::metadata_container), "Dispositivo");
    ASSERT_GE(device.size(), 5u);
    EXPECT_EQ(device[0].first, "Produttore");
    EXPECT_FALSE(device[0].second.empty());
    EXPECT_NE(device[0].second, "—");
    auto streams = group_rows(w(widget::metadata_container), "Stream / Encoder");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].first, "mainStream");
    EXPECT_EQ(streams[0].second, "H264 · 2560×1440 · 25 fps · 4096 kbps");
    EXPECT_EQ(streams[1].first, "subStream");
    EXPECT_FALSE(group_rows(w(widget::metadata_container), "Servizi ONVIF").empty());

    auto* dropdown = GTK_DROP_DOWN(w(widget::profile_dropdown));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dropdown)));
    EXPECT_EQ(string_list(dropdown), (std::vector<std::string>{"mainStream", "subStream"}));
    // The camera's reply holds the address without a login. The page adds the one from the
    // camera's record, and only in its cell: the stream row and the camera file keep the bare
    // address.
    const std::string first = rtsp->url_with_credentials(RtspServer::h264, "admin", "secret");
    const std::string second = rtsp->url_with_credentials(RtspServer::tcp_only, "admin", "secret");
    EXPECT_EQ(cells().page_stream_url->get(), first);
    EXPECT_EQ(cells().page_profile_token->get(), "Profile_1");
    ASSERT_EQ(cells().page_profiles->get().size(), 2u);
    // The fake camera lists a PTZ service: the page gets its context and panel.
    auto ptz = cells().page_ptz->get();
    ASSERT_TRUE(ptz.has_value());
    EXPECT_EQ(ptz->ptz_url, camera->ptz_url());
    EXPECT_EQ(ptz->profile_token, "Profile_1");
    EXPECT_NE(gtk_widget_get_first_child(w(widget::ptz_slot)), nullptr);
    // Scrolled down to the panel, as a person would to read it.
    GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(w(widget::camera_page)));
    // The result is not checked: the wait only gives the layout time to grow for the screenshot.
    spin_until([&] { return gtk_adjustment_get_upper(scroll) > gtk_adjustment_get_page_size(scroll) + 200; }, 2s);
    // The largest value of an adjustment is its upper end minus one page, here the bottom of the
    // page.
    gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll));
    screenshot(GTK_WIDGET(state_->window.get()), "metadata-panel");

    // The selection handler runs inside this call, so both cells already hold the second profile
    // on the next line.
    gtk_drop_down_set_selected(dropdown, 1);
    EXPECT_EQ(cells().page_stream_url->get(), second);
    EXPECT_EQ(cells().page_profile_token->get(), "Profile_2");

    // Play is still off: the profile's address is there, but the page was
    // built without a stored one and nothing was resolved yet.
    click(widget::record_button);
    EXPECT_TRUE(wait_toast("Avvia prima la riproduzione (Play)"));
}

// The left edge of a picture area, beside the 4:3 test picture or where no picture is.
LumaRange left_band(GdkTexture* drawn, GtkWidget* area)
{
    // A strip 8 pixels wide, 8 pixels in from the left edge and 40 high around the middle. In an
    // area 400 high it spans 180 to 220, away from the corners and left of the letterboxed
    // picture.
    const float middle = static_cast<float>(gtk_widget_get_height(area)) / 2;
    return luma_range(drawn, GRAPHENE_RECT_INIT(8, middle - 20, 8, 40));
}

// The status over the video reads as light text on a dark box, and the
// picture area around it is black, whatever the status says.
void expect_status_readable_on_black(GtkWidget* label)
{
    // Laid out and drawn with its new text.
    spin_until([] { return false; }, 200ms);
    GtkWidget* overlay = gtk_widget_get_parent(label);
    // The overlay is rendered and not the label alone, because the label's box has to be judged
    // together with the picture area behind it.
    Ref<GdkTexture> drawn = render(overlay);
    ASSERT_TRUE(drawn);
    const LumaRange text = luma_range(drawn.get(), bounds_in(label, overlay));
    // Light letters and their dark box lie in the same rectangle, so its lightest and darkest
    // values are checked together: a label that was only light or only dark would fail one of the
    // two.
    EXPECT_GE(text.lightest, 200) << text;
    EXPECT_LE(text.darkest, 60) << text;
    EXPECT_LE(left_band(drawn.get(), overlay).lightest, 8) << left_band(drawn.get(), overlay);
}

TEST_F(Page, ShowsTheStatusLightOnTheBlackPictureInEveryState)
{
    SilentServer silent;
    // One camera for each way a connection can go: it plays, it hangs without an answer, and it is
    // refused.
    store({camera_of(*camera, "c-1", "Ingresso", rtsp->url(RtspServer::h264)),
        camera_of(*camera, "c-2", "Silenziosa", "rtsp://127.0.0.1:" + std::to_string(silent.port()) + "/stream"),
        camera_of(*camera, "c-3", "Protetta", rtsp->url(RtspServer::protected_mount))});
    open();
    GtkWidget* window = GTK_WIDGET(state_->window.get());

    activate_row(0);
    EXPECT_EQ(status(), "Non in riproduzione");
    expect_status_readable_on_black(w(widget::status_label));
    screenshot(window, "status-not-playing");

    play();
    // The status is empty while the stream plays, so there is no text to measure and only the band
    // beside the picture is checked.
    Ref<GdkTexture> playing = render(gtk_widget_get_parent(w(widget::status_label)));
    ASSERT_TRUE(playing);
    LumaRange band = left_band(playing.get(), w(widget::picture));
    EXPECT_LE(band.lightest, 8) << band;
    screenshot(window, "status-playing");

    // Full screen: the same picture on a black window.
    click(widget::fullscreen_button);
    GtkWindow* fullscreen = find_toplevel(widget::fullscreen_window);
    ASSERT_NE(fullscreen, nullptr);
    // The window can be found before it has its full size. A width above 1000 tells the two apart,
    // which needs a test display wider than that.
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(GTK_WIDGET(fullscreen)) > 1000; }));
    spin_until([] { return false; }, 300ms);
    Ref<GdkTexture> whole = render(GTK_WIDGET(fullscreen));
    ASSERT_TRUE(whole);
    band = left_band(whole.get(), GTK_WIDGET(fullscreen));
    EXPECT_LE(band.lightest, 8) << band;
    // The picture itself is there, in the middle.
    const float middle_x = static_cast<float>(gtk_widget_get_width(GTK_WIDGET(fullscreen))) / 2;
    // A window that was black all over would pass the band check above, so this square in the
    // middle has to show something light.
    EXPECT_GE(luma_range(whole.get(), GRAPHENE_RECT_INIT(middle_x - 100, 100, 200, 200)).lightest, 100);
    screenshot(GTK_WIDGET(fullscreen), "fullscreen-page");
    gtk_window_close(fullscreen);
    // Waits until the window is gone before the test goes on with the page under it.
    ASSERT_TRUE(spin_until([] { return find_toplevel(widget::fullscreen_window) == nullptr; }));

    // A camera that takes the connection and never answers: connecting, for seconds.
    activate_row(1);
    click(widget::play_button);
    EXPECT_EQ(status(), "Connessione…");
    expect_status_readable_on_black(w(widget::status_label));
    // Asked again because the check above lets the main loop run: the text that was measured must
    // still have been this one.
    EXPECT_EQ(status(), "Connessione…");
    screenshot(window, "status-connecting");
    click(widget::stop_button);

    // A stream that refuses the page's login: the error over the black picture.
    activate_row(2);
    click(widget::play_button);
    ASSERT_TRUE(spin_until([&] { return status().starts_with("Errore: "); }, 20s)) << status();
    expect_status_readable_on_black(w(widget::status_label));
    screenshot(window, "status-error");
}

TEST_F(Page, ResolveStoresTheAddressAndSaysSoEvenWhenTheFileCannotBeWritten)
{
    store({camera_of(*camera, "c-1", "Ingresso")});
    open();
    activate_row(0);
    click(widget::resolve_button);
    // The handler switches the button off before any answer can arrive, so a second click cannot
    // start a second request while the first is out.
    EXPECT_FALSE(sensitive(widget::resolve_button));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(w(widget::resolve_button))), "Risoluzione…");
    ASSERT_TRUE(wait_toast("Stream risolto (profilo mainStream)"));
    EXPECT_TRUE(sensitive(widget::resolve_button));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(w(widget::resolve_button))), "Risolvi stream");
    EXPECT_TRUE(sensitive(widget::play_button));
    EXPECT_EQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(w(widget::stream_row))), rtsp->url(RtspServer::h264));
    auto cameras = stored();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].rtsp_uri, rtsp->url(RtspServer::h264));
    dismiss();

    // The file's place taken by a folder: the save fails, and that is what
    // the user reads, in place of the resolve's own toast.
    std::filesystem::remove(camera_file());
    // The folder is not empty, so a file can neither be written at this path nor renamed over it,
    // whatever rights the test runs with.
    std::filesystem::create_directories(camera_file() / "in-the-way");
    click(widget::resolve_button);
    ASSERT_TRUE(wait_toast_starting("Impossibile salvare l'elenco camere: "));
    // A failed save does not take the resolved address off the page; only the file lacks it.
    EXPECT_EQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(w(widget::stream_row))), rtsp->url(RtspServer::h264));

    // A camera that refuses the login: the message of the protocol client.
    dismiss();
    // The fake camera now expects another password, while the record in the app still has the old
    // one.
    camera->set_credentials("admin", "other");
    camera->set_auth_failure(AuthFailure::status_401);
    click(widget::resolve_button);
    ASSERT_TRUE(wait_toast_starting("Risoluzione fallita: "));
    EXPECT_TRUE(sensitive(widget::resolve_button));
}

// A text of a camera as a row, label or toast shows it.
std::string cut(const std::string& text)
{
    // Cuts by bytes while the limit counts characters, so it fits texts whose beginning is plain
    // ASCII. The ellipsis takes the last place: the limit minus one, plus "…", is again the limit
    // in characters.
    return text.substr(0, SHOWN_TEXT_CHARS - 1) + "…";
}

// Every action row under `root` whose title or subtitle is cut keeps it to
// its lines; the rows' texts that were cut.
std::size_t expect_cut_rows_bounded(GtkWidget* root)
{
    std::size_t cut_texts = 0;
    for (GtkWidget* widget : find_by_type(root, "AdwActionRow")) {
        auto* row = ADW_ACTION_ROW(widget);
        const std::string title = adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row));
        const char* subtitle = adw_action_row_get_subtitle(row);
        // The length is counted in characters, since "…" alone takes three bytes. Asking for the
        // exact length as well keeps out texts that merely end in an ellipsis.
        if (title.ends_with("…") && g_utf8_strlen(title.c_str(), -1) == SHOWN_TEXT_CHARS) {
            ++cut_texts;
            EXPECT_EQ(adw_action_row_get_title_lines(row), app::cut_row_lines) << title.substr(0, 20);
        }
        // Counted apart from the title, so a row with both texts cut adds two.
        if (subtitle && std::string_view(subtitle).ends_with("…") && g_utf8_strlen(subtitle, -1) == SHOWN_TEXT_CHARS) {
            ++cut_texts;
            EXPECT_EQ(adw_action_row_get_subtitle_lines(row), app::cut_row_lines) << title;
        }
    }
    return cut_texts;
}

// Our own words around a cut text: "«…» verrà eliminata dall'elenco.", ":8080  ·  manuale".
constexpr std::size_t own_words = 40;

TEST_F(Page, LongCameraTextIsShownCutEverywhereAndKeptWholeElsewhere)
{
    const std::string text = hostile::letters(32 * 1024);
    // The stream address gets a limit of its own, because a longer one would be refused as if the
    // camera had sent none.
    hostile::serve_long_text(*camera, text, onvif::MAX_STREAM_URI_BYTES);
    // Requests go to the announced address; the host is only shown.
    Camera cam = camera_of(*camera, "c-1", text);
    cam.host = text;
    cam.xaddr = camera->device_url();
    store({cam});
    open();
    GtkWidget* window = GTK_WIDGET(state_->window.get());
    activate_row(0);
    ASSERT_TRUE(spin_until([&] { return metadata_shown(); }, 30s));
    // The presets, asked for once the PTZ panel is there.
    ASSERT_TRUE(spin_until([&] { return !camera->requests_for("GetPresets").empty(); }));
    // The request for the presets has been seen; this gives its answer time to reach the panel
    // before the texts are measured.
    spin_until([] { return false; }, 300ms);

    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(w(widget::page_name_label))), cut(text));
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(w(widget::page_address_label))),
        std::format("{}:{}  ·  manuale", cut(text), camera->port()));
    for (const char* group : {"Dispositivo", "Rete"}) {
        auto rows = group_rows(w(widget::metadata_container), group);
        // The row counts are fixed too: a row that was dropped because of its long text would
        // otherwise go unnoticed in the loop below.
        EXPECT_EQ(rows.size(), group == std::string_view("Rete") ? 4u : 8u) << group;
        for (const auto& [title, subtitle] : rows)
            EXPECT_EQ(subtitle, cut(text)) << group << " " << title;
    }
    auto streams = group_rows(w(widget::metadata_container), "Stream / Encoder");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].first, cut(text));
    auto services = group_rows(w(widget::metadata_container), "Servizi ONVIF");
    ASSERT_EQ(services.size(), 4u);
    EXPECT_EQ(services[3].second, cut("http://127.0.0.1/" + text));
    EXPECT_EQ(string_list(GTK_DROP_DOWN(w(widget::profile_dropdown))), (std::vector{cut(text), cut(text)}));
    // The row and its subtitle, the rows of the list, the page and the panel.
    EXPECT_GE(expect_cut_rows_bounded(window), 2u + 8u + 4u + 2u + 1u);
    for (GtkWidget* side : {page(), GTK_WIDGET(state_->camera_list.get())})
        EXPECT_LE(longest_shown_text(side), SHOWN_TEXT_CHARS + own_words);
    screenshot(window, "long-camera-text");

    // What the camera gave is kept whole where it is used: the stream address
    // in the cell, the camera file.
    auto url = cells().page_stream_url->get();
    ASSERT_TRUE(url.has_value());
    // The limit applies to what the camera sent. The 13 bytes of "admin:secret@" are added
    // afterwards and come on top of it.
    EXPECT_EQ(url->size(), onvif::MAX_STREAM_URI_BYTES + std::string("admin:secret@").size());
    EXPECT_EQ(stored().at(0).name, text);

    // The wall's tile.
    adw_view_stack_set_visible_child_name(state_->view_stack.get(), app::page::wall);
    GtkWidget* tile_name = find_named(window, widget::wall_tile_name);
    ASSERT_NE(tile_name, nullptr);
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(tile_name)), cut(text));
    // Back to the devices view, so that the page with the remove button is the one on screen
    // again.
    adw_view_stack_set_visible_child_name(state_->view_stack.get(), app::page::devices);

    // The removal asks with the cut name and forgets the camera.
    click(widget::remove_button);
    ASSERT_TRUE(spin_until([] { return find_toplevel(widget::remove_dialog) != nullptr; }));
    GtkWidget* dialog = GTK_WIDGET(find_toplevel(widget::remove_dialog));
    auto texts = label_texts(dialog);
    EXPECT_NE(std::ranges::find(texts, "«" + cut(text) + "» verrà eliminata dall'elenco."), texts.end());
    EXPECT_LE(longest_shown_text(dialog), SHOWN_TEXT_CHARS + own_words);
    click_response(GTK_WINDOW(dialog), "Rimuovi");
    // The file is already rewritten when the click returns; no wait is needed here.
    EXPECT_TRUE(stored().empty());
    ASSERT_TRUE(wait_toast("Camera rimossa"));
}

TEST_F(Page, AStoredAddressOfAMegabyteOpensThePageAndTheCameraCanBeRemoved)
{
    // 1 << 20 is 1,048,576 letters. This address comes from the camera file and not from a
    // camera's reply, so the page has to cope with it although no reply was checked.
    const std::string address = "rtsp://127.0.0.1/" + hostile::letters(1 << 20);
    store({camera_of(*camera, "c-1", "Vecchia", address)});
    open();
    activate_row(0);
    EXPECT_EQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(w(widget::stream_row))), cut(address));
    EXPECT_EQ(adw_action_row_get_subtitle_lines(ADW_ACTION_ROW(w(widget::stream_row))), app::cut_row_lines);
    ASSERT_TRUE(spin_until([&] { return metadata_shown(); }));
    // Measured once the metadata is in, so that the filled panel is covered as well.
    EXPECT_LE(longest_shown_text(page()), SHOWN_TEXT_CHARS + own_words);

    click(widget::remove_button);
    ASSERT_TRUE(spin_until([] { return find_toplevel(widget::remove_dialog) != nullptr; }));
    click_response(find_toplevel(widget::remove_dialog), "Rimuovi");
    EXPECT_TRUE(stored().empty());
    EXPECT_NE(find_named(page(), widget::empty_detail_page), nullptr);
}

TEST_F(Page, LongListsFromACameraShowTheirFirstEntries)
{
    camera->set_reply("GetProfiles", hostile::profiles(200'000));
    camera->set_reply("GetServices", hostile::services("", 250'001 - 3));
    camera->set_reply("GetPresets", hostile::presets(100'000, "Posizione"));
    store({camera_of(*camera, "c-1", "Affollata")});
    open();
    activate_row(0);
    ASSERT_TRUE(spin_until([&] { return metadata_shown(); }, 30s));
    auto streams = group_rows(w(widget::metadata_container), "Stream / Encoder");
    ASSERT_EQ(streams.size(), onvif::MAX_STREAM_PROFILES);
    // The cut is made at the end of the list: the beginning is kept, in the camera's order.
    EXPECT_EQ(streams.back().first, "P63");
    EXPECT_EQ(string_list(GTK_DROP_DOWN(w(widget::profile_dropdown))).size(), onvif::MAX_STREAM_PROFILES);
    EXPECT_EQ(group_rows(w(widget::metadata_container), "Servizi ONVIF").size(), onvif::MAX_SERVICES);
    GtkDropDown* presets = GTK_DROP_DOWN(w(widget::ptz_presets));
    ASSERT_NE(presets, nullptr);
    // The presets come from a request of their own that is sent after the panel exists, so they
    // may still be missing when the metadata is shown.
    ASSERT_TRUE(spin_until([&] { return !string_list(presets).empty(); }, 30s));
    EXPECT_EQ(string_list(presets).size(), onvif::MAX_PRESETS);

    click(widget::remove_button);
    ASSERT_TRUE(spin_until([] { return find_toplevel(widget::remove_dialog) != nullptr; }));
    click_response(find_toplevel(widget::remove_dialog), "Rimuovi");
    EXPECT_TRUE(stored().empty());
}

TEST_F(Page, AResolvedAddressOfFiveMegabytesIsNeverStored)
{
    const std::string address = "rtsp://127.0.0.1/" + hostile::letters(5 << 20);
    camera->set_reply_for_token("GetStreamUri", "Profile_1", hostile::stream_uri(address));
    store({camera_of(*camera, "c-1", "Prolissa")});
    // Taken before the window opens and compared after the failed resolve, which shows that the
    // file did not grow at all, not only that this one field is empty.
    const auto file_size = std::filesystem::file_size(camera_file());
    open();
    activate_row(0);
    click(widget::resolve_button);
    // An address over the limit is treated as a missing one, so the user reads the same message
    // for both.
    ASSERT_TRUE(wait_toast("Risoluzione fallita: camera returned no RTSP URI"));
    EXPECT_EQ(stored().at(0).rtsp_uri, std::nullopt);
    EXPECT_EQ(std::filesystem::file_size(camera_file()), file_size);
    EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(w(widget::stream_row))), "— non risolto —");
    EXPECT_FALSE(sensitive(widget::play_button));
}

TEST_F(Page, PlayRecordAndStopMakeACompleteRecording)
{
    store({camera_of(*camera, "c-1", "Ingresso Nord", rtsp->url(RtspServer::h264))});
    auto& state = open();
    activate_row(0);
    ASSERT_TRUE(spin_until([&] { return metadata_shown(); }));
    // Counted once the metadata job is over, since a running job may hold the state too. The same
    // count must be reached again after Stop; a higher one would mean that the Player or a
    // callback still keeps the state alive.
    const long baseline = state_.use_count();

    play();
    EXPECT_FALSE(sensitive(widget::play_button));
    EXPECT_TRUE(sensitive(widget::stop_button));
    GdkPaintable* shown = gtk_picture_get_paintable(GTK_PICTURE(w(widget::picture)));
    // The widget must show the paintable of the Player that is in the slot and not one left from
    // elsewhere.
    EXPECT_EQ(shown, state.player.read()->get()->paintable());
    screenshot(GTK_WIDGET(state.window.get()), "camera-page-playing");

    std::string path = record();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), recordings);
    EXPECT_TRUE(std::filesystem::path(path).filename().string().starts_with("Ingresso-Nord-"));
    EXPECT_TRUE(has_recording_look(w(widget::record_button)));
    screenshot(GTK_WIDGET(state.window.get()), "recording-running");

    dismiss();
    click(widget::record_button);
    // Taken at the click, so the time spent on finishing the file is not counted as recorded.
    double seconds = recorded_seconds();
    ASSERT_TRUE(wait_toast("Arresto registrazione…"));
    // The button keeps its recording look until the file is finished, and not merely until the
    // stop was asked for.
    EXPECT_TRUE(has_recording_look(w(widget::record_button)));
    ASSERT_TRUE(wait_toast("Registrazione salvata: " + path));
    // The report comes once the recording is over.
    EXPECT_FALSE(state.player.read()->get()->is_recording());
    EXPECT_TRUE(has_idle_look(w(widget::record_button)));
    EXPECT_EQ(recording_faults(path, seconds), "");

    // A second recording in the same second gets its own file.
    auto taken = occupy_names(recordings, "Ingresso-Nord", ".mkv");
    dismiss();
    std::string again = record();
    EXPECT_TRUE(again.ends_with("-2.mkv")) << again;
    for (const auto& old : taken)
        EXPECT_EQ(read_bytes(old), "kept");

    // Stop while recording: the file is finished all the same, and the
    // Player's hold on the state is gone at once.
    dismiss();
    click(widget::stop_button);
    seconds = recorded_seconds();
    // Compared before the main loop runs again: the hold must be given up inside the click and not
    // at some later turn.
    EXPECT_EQ(state_.use_count(), baseline);
    EXPECT_EQ(gtk_picture_get_paintable(GTK_PICTURE(w(widget::picture))), nullptr);
    EXPECT_EQ(status(), "Fermato");
    EXPECT_TRUE(sensitive(widget::play_button));
    EXPECT_FALSE(sensitive(widget::stop_button));
    // The Player has left the slot by now, yet the report still arrives, so finishing a file must
    // not depend on the slot.
    ASSERT_TRUE(wait_toast("Registrazione salvata: " + again));
    EXPECT_EQ(recording_faults(again, seconds), "");
    EXPECT_TRUE(has_idle_look(w(widget::record_button)));
    EXPECT_EQ(state_.use_count(), baseline);
}

TEST_F(Page, ARecordingThatGotNoKeyFrameIsReportedAsFailedAndLeavesNoFile)
{
    // The camera's only key frame comes before the recording starts.
    store({camera_of(*camera, "c-1", "Muta", rtsp->url(RtspServer::h264_first_key_frame_only))});
    open();
    activate_row(0);
    play();
    click(widget::record_button);
    ASSERT_TRUE(wait_toast_starting("Registrazione avviata → "));
    // record() cannot be used here: it waits for a file with data in it, and this stream brings
    // none.
    const std::string path = seen.back().substr(std::string("Registrazione avviata → ").size());
    dismiss();
    click(widget::record_button);
    ASSERT_TRUE(wait_toast("Impossibile registrare: the camera sent no key frame in time; nothing was recorded"));
    EXPECT_EQ(std::ranges::count_if(seen, [](const std::string& s) { return s.starts_with("Registrazione salvata"); }), 0);
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(has_idle_look(w(widget::record_button)));
    EXPECT_FALSE(state_->player.read()->get()->is_recording());
}

// Frames that reach the picture of the Player from now on.
std::shared_ptr<std::atomic<int>> count_frames(const Player& player)
{
    // The probe runs on a GStreamer streaming thread while the test reads on the main thread,
    // hence the atomic. It is shared because the probe can outlive the caller's variable.
    auto count = std::make_shared<std::atomic<int>>(0);
    auto sink = nested_element(player, "gtk4paintablesink");
    EXPECT_TRUE(sink);
    if (!sink)
        return count;
    // The call returns a reference that the caller owns, so it is adopted and released with the
    // Ref, not referenced again.
    auto pad = Ref<GstPad>::adopt(gst_element_get_static_pad(sink.get(), "sink"));
    add_pad_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, [count](GstPad*, GstPadProbeInfo*) {
        ++*count;
        return GST_PAD_PROBE_OK;
    });
    return count;
}

// Whether frames keep reaching the picture for a second.
bool picture_moves_on(const std::atomic<int>& frames)
{
    int before = frames;
    spin_until([] { return false; }, 1000ms);
    // The difference counts and not the total, so frames from before the call cannot hide a
    // picture that has stopped.
    return frames - before >= 10;
}

// Files in the folder whose size is zero.
std::vector<std::filesystem::path> empty_files(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> found;
    std::error_code error;
    // With the error argument a folder that does not exist gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file() && entry.file_size() == 0)
            found.push_back(entry.path());
    }
    return found;
}

int count_starting(const std::vector<std::string>& texts, std::string_view prefix)
{
    return static_cast<int>(std::ranges::count_if(texts, [&](const std::string& s) { return s.starts_with(prefix); }));
}

// Makes the picture's queue answer every buffer with a flow error, as a
// broken decoder would; false when the queue is not found.
bool break_the_picture(const Player& player)
{
    // The queue that the tee's first pad feeds.
    auto tee = nested_element(player, "tee");
    auto tee_pad = tee ? Ref<GstPad>::adopt(gst_element_get_static_pad(tee.get(), "src_0")) : Ref<GstPad>();
    auto queue_sink = tee_pad ? Ref<GstPad>::adopt(gst_pad_get_peer(tee_pad.get())) : Ref<GstPad>();
    if (!queue_sink)
        return false;
    add_pad_probe(queue_sink.get(), GST_PAD_PROBE_TYPE_BUFFER, [](GstPad*, GstPadProbeInfo* info) {
        // A probe that answers HANDLED takes over the buffer and has to release it. Dropping it
        // would tell the upstream element that all went well, whereas HANDLED lets the flow return
        // set below reach it.
        gst_buffer_unref(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_ERROR;
        return GST_PAD_PROBE_HANDLED;
    });
    return true;
}

// Takes a test's disk away again at the end of its scope.
struct Unmount {
    std::filesystem::path where;
    // The destructor also runs when an assertion leaves the test early, and as a local object it
    // goes before TearDown does.
    ~Unmount() { unmount_small_disk(where); }
};

struct FullDiskCase {
    const char* name;
    bool during; // the disk fills while the recording runs, else before it starts
};

// A suite of its own with everything the page fixture offers; the parameter says when the disk
// fills up.
class FullDisk : public Page, public testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDisk, TheRecordingEndsAloneAndSaysWhyWhileThePicturePlaysOn)
{
    // A disk of 4 MiB. The helper answers with an empty text on success and otherwise with the
    // reason, and then the test is skipped, since mounting may not be allowed where it runs.
    if (auto why = mount_small_disk(recordings, 4 << 20); !why.empty())
        GTEST_SKIP() << why;
    Unmount unmount{recordings};
    store({camera_of(*camera, "c-1", "Ingresso", rtsp->url(RtspServer::h264))});
    auto& state = open();
    activate_row(0);
    play();
    auto frames = count_frames(*state.player.read()->get());

    std::string path;
    if (GetParam().during) {
        // record() returns once more than 32 KiB are in the file, so there is something to keep
        // when the space runs out.
        path = record();
        fill_disk(recordings / "filler");
    } else {
        // With the disk full beforehand the start is still announced: the failure shows when data
        // has to be written. The path therefore comes from the toast.
        fill_disk(recordings / "filler");
        click(widget::record_button);
        ASSERT_TRUE(wait_toast_starting("Registrazione avviata → "));
        path = seen.back().substr(std::string("Registrazione avviata → ").size());
    }
    dismiss();
    // Only the common beginning is awaited; the endings differ between the two cases and are
    // checked below.
    ASSERT_TRUE(wait_toast_starting("Impossibile registrare: No space left on the resource"));
    const std::string shown = seen.back();
    EXPECT_EQ(count_starting(seen, "Registrazione salvata"), 0);
    EXPECT_TRUE(has_idle_look(w(widget::record_button)));
    EXPECT_FALSE(state.player.read()->get()->is_recording());
    // The picture and the recording are separate branches behind the tee, and the failure of one
    // must not stop the other.
    EXPECT_TRUE(picture_moves_on(*frames));
    EXPECT_EQ(status(), "");
    EXPECT_FALSE(sensitive(widget::play_button));
    // The user must not find a file of zero bytes left behind by the failed attempt.
    EXPECT_TRUE(empty_files(recordings).empty());
    if (GetParam().during) {
        EXPECT_TRUE(shown.ends_with("; what was recorded until then is kept in " + path)) << shown;
        // The file that was kept has to be usable from its start, and a decoder can only begin at
        // a key frame.
        FirstFrame first = read_first_frame(path);
        EXPECT_TRUE(first.found && first.key_frame) << first.problem;
    } else {
        EXPECT_TRUE(shown.ends_with("; nothing was recorded")) << shown;
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }

    // Room again: the next recording is whole.
    std::filesystem::remove(recordings / "filler");
    record_whole();
}

// The name of each case becomes part of the test's name, where GoogleTest accepts only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Page, FullDisk,
    testing::Values(FullDiskCase{"during_the_recording", true}, FullDiskCase{"before_the_recording", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Page, ARecordingWhoseFolderWasRemovedIsNotReportedSaved)
{
    store({camera_of(*camera, "c-1", "Ingresso", rtsp->url(RtspServer::h264))});
    open();
    activate_row(0);
    play();
    std::string path = record();
    // On Linux an open file can still be written after its name is gone, so no write fails here.
    // The loss can only be noticed by looking for the file at the end.
    std::filesystem::remove_all(recordings);
    dismiss();
    click(widget::record_button);
    ASSERT_TRUE(wait_toast("Impossibile registrare: the recording's file was removed while it was being written"));
    EXPECT_EQ(count_starting(seen, "Registrazione salvata"), 0);
    EXPECT_TRUE(has_idle_look(w(widget::record_button)));
}

TEST_F(Page, PlayAfterAStreamErrorPlays)
{
    // A camera of this test alone, whose viewers can be counted.
    RtspServer own;
    // Both profiles get the address of this test's server, so that whichever one the page selects,
    // no viewer ends up on the shared one.
    for (const char* profile : {"Profile_1", "Profile_2"})
        camera->set_reply_for_token("GetStreamUri", profile, Reply{200, stream_uri_reply(own.url(RtspServer::h264))});
    store({camera_of(*camera, "c-1", "Ingresso", own.url(RtspServer::h264))});
    auto& state = open();
    activate_row(0);
    play();
    std::string path = record();
    // Playback and recording share a single connection to the camera.
    ASSERT_EQ(own.client_count(), 1);

    // The picture's branch fails as a broken decoder would: the camera's
    // stream stops, its connection stays open.
    ASSERT_TRUE(break_the_picture(*state.player.read()->get()));
    ASSERT_TRUE(spin_until([&] { return status().starts_with("Errore: "); }, 10s)) << status();
    EXPECT_TRUE(sensitive(widget::play_button));
    // The recording is finished with what it holds, the camera let go of.
    dismiss();
    ASSERT_TRUE(wait_toast("Registrazione salvata: " + path));
    EXPECT_TRUE(has_idle_look(w(widget::record_button)));
    // Closing the connection is not instant, so the count gets a few seconds to fall to zero.
    EXPECT_TRUE(spin_until([&] { return own.client_count() == 0; }, 5s));
    // Without a stream there is nothing to record.
    click(widget::record_button);
    // Read without waiting: the refusal is shown inside the click.
    EXPECT_EQ(toast(), "Impossibile registrare: stream not ready yet — start playback first");

    play();
    // One viewer again: the new Player has connected, and no connection of the failed one is left.
    EXPECT_EQ(own.client_count(), 1);
    record_whole();
}

// How a camera's stream can end under a recording: with a picture in the
// file, before the recording's first key frame, or while its stop waits for
// that key frame (the mount's only key frame came before the recording).
struct StreamEndCase {
    const char* name;
    std::string_view mount;
    bool picture; // the file holds a picture when the stream ends
    bool stopping;
    // Has a default so that only the case over UDP has to name it.
    bool udp = false;
};

// The stream's end is tried in each case of StreamEndCase, in a suite of its own.
class StreamEnd : public Page, public testing::WithParamInterface<StreamEndCase> {};

TEST_P(StreamEnd, TheRecordingEndsWithTheStreamAndTheWindowSaysSoAtOnce)
{
    const StreamEndCase& when = GetParam();
    // A camera of this test alone, which goes away and comes back on its port.
    auto own = std::make_unique<RtspServer>();
    // Kept because the server that comes back must be found under the address already stored for
    // the camera.
    const int port = own->port();
    for (const char* profile : {"Profile_1", "Profile_2"})
        camera->set_reply_for_token("GetStreamUri", profile, Reply{200, stream_uri_reply(own->url(when.mount))});
    store({camera_of(*camera, "c-1", "Ingresso", own->url(when.mount))});
    auto& state = open();
    activate_row(0);
    // Chosen before Play, since the transport is settled when the stream is set up.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(w(widget::transport_dropdown)), when.udp ? 1 : 0);
    play();

    std::string path;
    if (when.picture) {
        path = record();
    } else {
        click(widget::record_button);
        ASSERT_TRUE(wait_toast_starting("Registrazione avviata → "));
        path = seen.back().substr(std::string("Registrazione avviata → ").size());
        // record() was not used in this branch, so the time that recorded_seconds() counts from is
        // set here.
        record_started = std::chrono::steady_clock::now();
        // Gives the recording a moment to run without a key frame, so that the stream does not end
        // before it has begun.
        spin_until([] { return false; }, 300ms);
    }
    if (when.stopping) {
        click(widget::record_button);
        // In the stopping case the stop is under way but cannot finish: it waits for a key frame
        // that this mount will not send again.
        EXPECT_EQ(toast(), "Arresto registrazione…");
    }
    // Read before the server stops, since noticing the end can take seconds, above all over UDP,
    // where no closed connection carries the news of lost packets.
    double seconds = recorded_seconds();
    own->stop();

    ASSERT_TRUE(spin_until([&] { return status() == "Fermato"; }, 30s)) << status();
    // By the time the page says the stream stopped, the recording is over and told.
    EXPECT_FALSE(state.player.read()->get()->is_recording());
    EXPECT_TRUE(has_idle_look(w(widget::record_button)));
    EXPECT_TRUE(sensitive(widget::play_button));
    EXPECT_FALSE(sensitive(widget::stop_button));
    // Read in the same turn as the status above, without waiting: the report has to be on screen
    // by the time the page says the stream stopped.
    const std::string told = toast();
    if (when.picture) {
        EXPECT_EQ(told, "Registrazione salvata: " + path);
        EXPECT_EQ(recording_faults(path, seconds), "");
    } else {
        EXPECT_EQ(told, std::string("Impossibile registrare: ") + stream_ended_message);
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
    spin_until([] { return false; }, 500ms);
    // After half a second the same toast still stands, so no second report of the same recording
    // has replaced it.
    EXPECT_EQ(toast(), told);

    // Without a stream there is nothing to record.
    click(widget::record_button);
    EXPECT_EQ(toast(), "Impossibile registrare: stream not ready yet — start playback first");
    EXPECT_TRUE(has_idle_look(w(widget::record_button)));
    EXPECT_FALSE(state.player.read()->get()->is_recording());

    // The camera is back: Play connects anew.
    own = std::make_unique<RtspServer>(port);
    play();
    // The other mount has a key frame only at its beginning, so a whole recording can be asked for
    // only where key frames keep coming.
    if (when.picture)
        record_whole();
}

INSTANTIATE_TEST_SUITE_P(Page, StreamEnd,
    testing::Values(StreamEndCase{"with_a_picture", RtspServer::h264, true, false},
        StreamEndCase{"before_the_first_key_frame", RtspServer::h264_first_key_frame_only, false, false},
        StreamEndCase{"while_the_stop_waits_for_a_key_frame", RtspServer::h264_first_key_frame_only, false, true},
        StreamEndCase{"with_a_picture_over_udp", RtspServer::h264, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Page, EachToastTakesThePlaceOfTheOneShown)
{
    store({camera_of(*camera, "c-1", "Ingresso", rtsp->url(RtspServer::h264))});
    auto& state = open();
    activate_row(0);
    play();
    // Counts the widgets and not the text on top, which would not show a second toast waiting in
    // the overlay.
    auto toasts = [&] { return find_by_type(GTK_WIDGET(state.toast_overlay.get()), "AdwToastWidget").size(); };

    std::string path = record();
    EXPECT_EQ(toast(), "Registrazione avviata → " + path);
    click(widget::record_button);
    EXPECT_EQ(toast(), "Arresto registrazione…");
    EXPECT_EQ(toasts(), 1u);
    // Waits on the text alone: wait_toast() would dismiss the toasts in between, and this test is
    // about one replacing another without help.
    ASSERT_TRUE(spin_until([&] { return toast() == "Registrazione salvata: " + path; }, 10s)) << toast();
    EXPECT_EQ(toasts(), 1u);
    // Nothing waits behind it.
    dismiss();
    EXPECT_TRUE(spin_until([&] { return toast().empty(); }, 2s)) << toast();
}

TEST_F(Page, AStopThatCannotFinishItsFileSaysSoAndTheButtonGoesIdle)
{
    store({camera_of(*camera, "c-1", "Ingresso", rtsp->url(RtspServer::h264))});
    auto& state = open();
    activate_row(0);
    play();
    std::string path = record();
    // Everything behind the muxer held up, as a disk that stopped answering would.
    auto file_sink = nested_element(*state.player.read()->get(), "filesink");
    ASSERT_TRUE(file_sink);
    auto pad = Ref<GstPad>::adopt(gst_element_get_static_pad(file_sink.get(), "sink"));
    // A blocking probe that returns OK leaves the pad blocked, so no data and no end of stream
    // reach the file until the probe is removed.
    add_pad_probe(pad.get(), GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, [](GstPad*, GstPadProbeInfo*) {
        return GST_PAD_PROBE_OK;
    });

    dismiss();
    click(widget::stop_button);
    // The file's end cannot arrive, so the Player has to give up on its own within the time that
    // wait_toast() allows.
    ASSERT_TRUE(wait_toast(std::string("Impossibile registrare: ") + unfinished_message
        + "; what was recorded until then is kept in " + path));
    EXPECT_TRUE(has_idle_look(w(widget::record_button)));
    EXPECT_EQ(count_starting(seen, "Registrazione salvata"), 0);
    // The unfinished file is left in place, as the message promises.
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(Page, ARecordingsFolderThatCannotBeMadeSaysWhy)
{
    // The recordings folder is not there yet, and what holds it went read-only.
    if (auto why = mount_read_only_disk(recordings.parent_path()); !why.empty())
        GTEST_SKIP() << why;
    // Created right after the mount succeeded, so that each later way out of the test takes the
    // disk away.
    Unmount unmount{recordings.parent_path()};
    store({camera_of(*camera, "c-1", "Ingresso", rtsp->url(RtspServer::h264))});
    open();
    activate_row(0);
    play();
    click(widget::record_button);
    EXPECT_TRUE(wait_toast("Impossibile registrare: Read-only file system"));
    EXPECT_TRUE(has_idle_look(w(widget::record_button)));
    // A snapshot needs a profile from the metadata; clicked earlier, it would only ask the user to
    // wait.
    ASSERT_TRUE(spin_until([&] { return metadata_shown(); }));
    click(widget::snapshot_button);
    // Snapshots go to the same folder but are reported with words of their own.
    EXPECT_TRUE(wait_toast("Errore salvataggio: Read-only file system"));
}

TEST_F(Page, PlayAgainReplacesThePlayerAfterThePictureChanged)
{
    store({camera_of(*camera, "c-1", "Ingresso", rtsp->url(RtspServer::h264))});
    auto& state = open();
    activate_row(0);
    play();
    // Kept only to compare addresses; the object may be gone once the Player has been replaced.
    GdkPaintable* old_paintable = state.player.read()->get()->paintable();

    // The picture changes first, while the slot still holds the old Player;
    // the old one goes after the slot was given the new one.
    std::vector<GdkPaintable*> in_slot_at_change;
    // The notification is delivered inside the click, at the very moment the picture changes, so
    // the handler sees what the slot holds in the middle of the exchange.
    auto watch = connect<void(GObject*, GParamSpec*)>(w(widget::picture), "notify::paintable",
        [&](GObject*, GParamSpec*) {
            in_slot_at_change.push_back(state.player.read()->get()->paintable());
        });
    click(widget::play_button);
    // Exactly one change: the picture goes straight from the old paintable to the new one, without
    // an empty moment between them.
    ASSERT_EQ(in_slot_at_change.size(), 1u);
    EXPECT_EQ(in_slot_at_change[0], old_paintable);
    EXPECT_EQ(gtk_picture_get_paintable(GTK_PICTURE(w(widget::picture))), state.player.read()->get()->paintable());
    EXPECT_NE(state.player.read()->get()->paintable(), old_paintable);
    // The handler writes into a local vector, so it must be gone before the test ends and TearDown
    // closes the window.
    watch.disconnect();
    EXPECT_TRUE(spin_until([&] { return playing_frames() && status().empty(); }, 20s));
}

TEST_F(Page, SwitchingCameraFinishesTheRecording)
{
    store({camera_of(*camera, "c-1", "Ingresso", rtsp->url(RtspServer::h264)),
        camera_of(*camera, "c-2", "Cortile", rtsp->url(RtspServer::h264))});
    open();
    activate_row(0);
    ASSERT_TRUE(spin_until([&] { return metadata_shown(); }));
    // Taken with the first page's metadata loaded and compared with the second page in the same
    // condition, so both counts contain the same holders.
    const long baseline = state_.use_count();
    play();
    std::string path = record();
    dismiss();

    activate_row(1);
    double seconds = recorded_seconds();
    EXPECT_EQ(state_->current_id.get(), "c-2");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w(widget::page_name_label))), "Cortile");
    // The old Player leaves the slot with the switch itself; its file is finished in the
    // background and reported on the new page.
    EXPECT_TRUE(state_->player.read()->get() == nullptr);
    ASSERT_TRUE(wait_toast("Registrazione salvata: " + path));
    EXPECT_EQ(recording_faults(path, seconds), "");
    // The second page's own metadata job must be over before the count is compared.
    ASSERT_TRUE(spin_until([&] { return metadata_shown(); }));
    EXPECT_EQ(state_.use_count(), baseline);
}

TEST_F(Page, RemovalAsksThenFinishesTheRecordingAndForgetsTheCamera)
{
    store({camera_of(*camera, "c-1", "Ingresso", rtsp->url(RtspServer::h264))});
    open();
    // Counted before a page is opened: after the removal none is left, so the state must be back
    // to the holders of the bare window.
    const long baseline = state_.use_count();
    activate_row(0);
    play();
    std::string path = record();
    dismiss();

    auto dialog_open = [] { return find_toplevel(widget::remove_dialog); };
    click(widget::remove_button);
    ASSERT_TRUE(spin_until([&] { return dialog_open() != nullptr; }));
    auto texts = label_texts(GTK_WIDGET(dialog_open()));
    EXPECT_NE(std::ranges::find(texts, "«Ingresso» verrà eliminata dall'elenco."), texts.end());
    screenshot(GTK_WIDGET(dialog_open()), "remove-dialog");
    click_response(dialog_open(), "Annulla");
    ASSERT_TRUE(spin_until([&] { return dialog_open() == nullptr; }));
    EXPECT_EQ(stored().size(), 1u);
    // Cancelling touches neither the file nor the recording that is running.
    EXPECT_TRUE(state_->player.read()->get()->is_recording());

    click(widget::remove_button);
    ASSERT_TRUE(spin_until([&] { return dialog_open() != nullptr; }));
    click_response(dialog_open(), "Rimuovi");
    double seconds = recorded_seconds();
    // The slot, the selection, the page and the file are all checked straight after the click, so
    // the removal has to be complete when the handler returns.
    EXPECT_TRUE(state_->player.read()->get() == nullptr);
    EXPECT_EQ(state_->current_id.get(), std::nullopt);
    EXPECT_NE(find_named(page(), widget::empty_detail_page), nullptr);
    EXPECT_STREQ(gtk_stack_get_visible_child_name(state_->list_stack.get()), app::list_page::empty);
    EXPECT_TRUE(stored().empty());
    ASSERT_TRUE(wait_toast("Camera rimossa"));
    // The order of the two waits matters: wait_toast() dismisses what does not match, so a save
    // reported before the removal would be lost and this line would fail.
    ASSERT_TRUE(wait_toast("Registrazione salvata: " + path));
    EXPECT_EQ(recording_faults(path, seconds), "");
    // The dialog can hold the state as long as it exists, so the count waits for it to close.
    spin_until([&] { return dialog_open() == nullptr; });
    EXPECT_EQ(state_.use_count(), baseline);
}

TEST_F(Page, SnapshotSavesTheServedBytesInANewFile)
{
    store({camera_of(*camera, "c-1", "Cam #1", rtsp->url(RtspServer::h264))});
    open();
    activate_row(0);
    // Before the metadata: no profile to ask for.
    click(widget::snapshot_button);
    // A click that is refused must not leave the button switched off, as a click that starts a
    // request does.
    EXPECT_TRUE(sensitive(widget::snapshot_button));
    ASSERT_TRUE(wait_toast("Attendi il caricamento dei metadati"));
    dismiss();
    ASSERT_TRUE(spin_until([&] { return metadata_shown(); }));

    click(widget::snapshot_button);
    EXPECT_FALSE(sensitive(widget::snapshot_button));
    ASSERT_TRUE(wait_toast_starting("Snapshot salvato: "));
    EXPECT_TRUE(sensitive(widget::snapshot_button));
    std::filesystem::path path = seen.back().substr(std::string("Snapshot salvato: ").size());
    EXPECT_EQ(path.parent_path(), recordings);
    EXPECT_TRUE(path.filename().string().starts_with("Cam--1-")) << path;
    // Compared byte for byte: the page saves what the camera served and does not decode or
    // re-encode it.
    EXPECT_EQ(read_bytes(path), snapshot_bytes);
    auto requests = camera->requests_for("GetSnapshotUri");
    ASSERT_FALSE(requests.empty());
    // The request names the selected profile, which is the first one unless the user picks
    // another.
    EXPECT_EQ(requests.back().profile_token, "Profile_1");

    auto taken = occupy_names(recordings, "Cam--1", ".jpg");
    dismiss();
    click(widget::snapshot_button);
    ASSERT_TRUE(wait_toast_starting("Snapshot salvato: "));
    EXPECT_TRUE(seen.back().ends_with("-2.jpg")) << seen.back();
    for (const auto& old : taken)
        EXPECT_EQ(read_bytes(old), "kept");
    EXPECT_EQ(read_bytes(seen.back().substr(std::string("Snapshot salvato: ").size())), snapshot_bytes);

    dismiss();
    // Only the image is gone; the camera still tells its address, so the failure comes from the
    // second step, the download.
    camera->set_route(std::string(SNAPSHOT_PATH), Route{Reply{404, "gone", "text/plain"}});
    click(widget::snapshot_button);
    ASSERT_TRUE(wait_toast_starting("Snapshot fallito: "));
    EXPECT_TRUE(sensitive(widget::snapshot_button));
}

TEST_F(Page, LateResultsTouchOnlyTheirOwnPage)
{
    // The first camera answers slowly: its page is gone when its answers come.
    FakeCamera slow;
    // The mounts are the other way round than on the second camera, so an address that reached the
    // wrong page would be recognised.
    serve_streams(slow, RtspServer::tcp_only, RtspServer::h264);
    slow.set_delay(250ms);
    store({camera_of(slow, "c-slow", "Lenta"), camera_of(*camera, "c-2", "Cortile")});
    open();
    activate_row(0);
    // A copy shares its cells with the page, so they can still be read after the page has left the
    // window.
    app::PageCells slow_cells = cells();
    click(widget::resolve_button);
    // No turn of the main loop lies between the two clicks, so the answers to the first camera
    // cannot have been handled before its page is replaced.
    activate_row(1);
    ASSERT_TRUE(spin_until([&] { return metadata_shown(); }));
    const app::PageCells shown_cells = cells();
    const std::string own = rtsp->url_with_credentials(RtspServer::h264, "admin", "secret");
    EXPECT_EQ(shown_cells.page_stream_url->get(), own);

    // The toast belongs to the window and not to a page, so the result is announced although its
    // page is gone.
    ASSERT_TRUE(wait_toast("Stream risolto (profilo mainStream)"));
    ASSERT_TRUE(spin_until([&] { return slow_cells.page_profile_token->get().has_value(); }, 30s));
    EXPECT_EQ(slow_cells.page_stream_url->get(), rtsp->url_with_credentials(RtspServer::tcp_only, "admin", "secret"));
    EXPECT_TRUE(slow_cells.page_ptz->get().has_value());
    // The page on screen kept its own values, widgets and one panel.
    EXPECT_EQ(shown_cells.page_stream_url->get(), own);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w(widget::page_name_label))), "Cortile");
    EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(w(widget::stream_row))), "— non risolto —");
    EXPECT_EQ(string_list(GTK_DROP_DOWN(w(widget::profile_dropdown))).size(), 2u);
    // Four groups in all. A late result that filled this panel as well would add its groups to
    // them.
    EXPECT_EQ(find_by_type(w(widget::metadata_container), "AdwPreferencesGroup").size(), 3u + 1u);
    int panels = 0;
    for (GtkWidget* child = gtk_widget_get_first_child(w(widget::ptz_slot)); child;
         child = gtk_widget_get_next_sibling(child))
        ++panels;
    EXPECT_EQ(panels, 1);
    // The slow camera's record got its address.
    auto cameras = stored();
    ASSERT_EQ(cameras.size(), 2u);
    // The address was filed under the camera that was asked, although another one was selected
    // when it came.
    EXPECT_EQ(cameras[0].rtsp_uri, rtsp->url(RtspServer::tcp_only));
    EXPECT_EQ(cameras[1].rtsp_uri, std::nullopt);
}

TEST_F(Page, WindowKeepsRunningWhileACameraTakesSecondsToAnswer)
{
    // Longer than the whole measurement below, so the first answer cannot arrive while the ticks
    // are being counted.
    camera->set_delay(8s);
    store({camera_of(*camera, "c-1", "Lenta", rtsp->url(RtspServer::h264))});
    open();
    int ticks = 0;
    gint64 last = g_get_monotonic_time();
    gint64 longest_gap = 0;
    // At 50 ms a tick, 40 ticks take about 2 seconds; the wait allows 6, so a slow machine passes
    // and a blocked loop does not.
    guint source = g_timeout_add(50, [](gpointer data) -> gboolean {
        ++*static_cast<int*>(data);
        return G_SOURCE_CONTINUE;
    }, &ticks);
    // The clock was read before this call, so the time it takes to build the page counts towards
    // the first gap.
    activate_row(0);
    int seen_ticks = 0;
    EXPECT_TRUE(spin_until([&] {
        if (ticks != seen_ticks) {
            gint64 now = g_get_monotonic_time();
            // The longest pause counts and not the average, as one long stall is what a user would
            // notice. The values are in microseconds, so the limit below is one second.
            longest_gap = std::max(longest_gap, now - last);
            last = now;
            seen_ticks = ticks;
        }
        return ticks >= 40;
    }, 6s));
    // The timer writes to a local variable and has to be removed before that goes out of scope.
    g_source_remove(source);
    EXPECT_GE(ticks, 40);
    EXPECT_LT(longest_gap, 1'000'000) << "the main loop stalled for " << longest_gap << " µs";
    // The metadata job still waits for the camera, and the page answers.
    EXPECT_FALSE(metadata_shown());
    // The stream comes from the RTSP server, which is not slowed down, and its address is already
    // stored, so Play need not wait for the camera's answers.
    play();

    // The camera goes away: the job's remaining requests fail at once and its
    // result still arrives, so no worker outlives the test.
    camera.reset();
    EXPECT_TRUE(spin_until([&] { return metadata_shown(); }, 30s));
}

} // namespace

// GStreamer and GTK are left to SetUpTestSuite, which runs inside RUN_ALL_TESTS and so after the
// mount namespace has been set up.
int main(int argc, char** argv)
{
    // Before any thread: the small disks live in a mount namespace of this process.
    enter_private_mounts();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
