// The PTZ panel against the fake camera: the pad's requests in the order of the presses, the presets, the errors.
//
// Runs under a display of its own. The panel sits in a window of its own; its
// toasts go to the main window's overlay, as on a camera page.
#include <gtest/gtest.h>

#include <adwaita.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/names.h"
#include "app/ptz_panel.h"
#include "common/logging.h"
#include "fake_camera.h"
#include "ui_support.h"
#include "x11_input.h"

using namespace tessivo;
using namespace tessivo::test;
namespace widget = tessivo::app::widget;

namespace {

const std::string PTZ = "http://www.onvif.org/ver20/ptz/wsdl";
const std::string SCHEMA = "http://www.onvif.org/ver10/schema";
const std::string UNAUTHORIZED = "unauthorized (401) — check the camera username/password";

std::string opening(const std::string& operation)
{
    return "<tptz:" + operation + " xmlns:tptz=\"" + PTZ + "\"><tptz:ProfileToken>Profile_1</tptz:ProfileToken>";
}

std::string move_body(const char* pan, const char* tilt, const char* zoom)
{
    return opening("ContinuousMove") + "<tptz:Velocity><tt:PanTilt xmlns:tt=\"" + SCHEMA + "\" x=\"" + pan +
           "\" y=\"" + tilt + "\"/><tt:Zoom xmlns:tt=\"" + SCHEMA + "\" x=\"" + zoom +
           "\"/></tptz:Velocity></tptz:ContinuousMove>";
}

const std::string STOP_BODY =
    opening("Stop") + "<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom></tptz:Stop>";

std::string goto_body(const std::string& escaped_token)
{
    return opening("GotoPreset") + "<tptz:PresetToken>" + escaped_token + "</tptz:PresetToken></tptz:GotoPreset>";
}

std::string set_preset_body(const std::string& name)
{
    return opening("SetPreset") + "<tptz:PresetName>" + name + "</tptz:PresetName></tptz:SetPreset>";
}

Reply soap_reply(const std::string& body)
{
    return Reply{.body = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                         "xmlns:tptz=\"" + PTZ + "\"><s:Body>" + body + "</s:Body></s:Envelope>"};
}

class PtzPanel : public testing::Test {
protected:
    void SetUp() override
    {
        capture_ = std::make_shared<LogCapture>();
        log::app().sinks().push_back(capture_);
        application_ = &TestApplication::shared();
        state_ = application_->open_window();
    }

    void TearDown() override
    {
        std::erase(log::app().sinks(), capture_);
        if (window_)
            gtk_window_destroy(window_);
        state_.reset();
        application_->close_windows();
    }

    onvif::PtzContext context(const std::string& password = "secret") const
    {
        return onvif::PtzContext{camera_.ptz_url(), "Profile_1", "admin", password};
    }

    // Builds the panel on `page_ptz` and shows it in a window of its own.
    void open_panel(std::optional<onvif::PtzContext> ptz)
    {
        page_ptz_ = app::make_shared_cell<std::optional<onvif::PtzContext>>("page_ptz", std::move(ptz));
        auto panel = app::build_ptz_panel(state_, page_ptz_);
        window_ = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window_, 420, -1);
        GtkWidget* page = adw_preferences_page_new();
        adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), panel.get());
        gtk_window_set_child(window_, page);
        gtk_window_present(window_);
        spin_idle();
    }

    // Opens the panel and waits until its presets are listed.
    void open_panel_with_presets(std::size_t count)
    {
        open_panel(context());
        ASSERT_TRUE(spin_until([&] { return preset_names().size() == count; })) << preset_names().size();
        camera_.clear_requests();
    }

    GtkWidget* named(const char* name) const { return find_named(GTK_WIDGET(window_), name); }

    GtkEventController* pad_gesture(const char* button) const
    {
        GtkEventController* found = find_controller(named(button), widget::ptz_pad_gesture);
        EXPECT_NE(found, nullptr) << button;
        return found;
    }

    // What the gesture of a person's press emits.
    void press(const char* button) { g_signal_emit_by_name(pad_gesture(button), "pressed", 1, 10.0, 10.0); }
    void release(const char* button) { g_signal_emit_by_name(pad_gesture(button), "released", 1, 10.0, 10.0); }
    void cancel(const char* button) { g_signal_emit_by_name(pad_gesture(button), "cancel", nullptr); }
    void click(const char* button) { g_signal_emit_by_name(named(button), "clicked"); }

    GtkDropDown* presets() const { return GTK_DROP_DOWN(named(widget::ptz_presets)); }

    std::vector<std::string> preset_names() const
    {
        std::vector<std::string> names;
        GListModel* model = gtk_drop_down_get_model(presets());
        for (guint i = 0; i < g_list_model_get_n_items(model); ++i)
            names.emplace_back(gtk_string_list_get_string(GTK_STRING_LIST(model), i));
        return names;
    }

    // Waits until the camera has answered `count` requests; they come in the order it answered them.
    std::vector<RecordedRequest> answered(std::size_t count)
    {
        EXPECT_TRUE(spin_until([&] { return camera_.requests().size() >= count; }))
            << camera_.requests().size() << " of " << count;
        return camera_.requests();
    }

    std::string shown_toast() const { return test::shown_toast(state_->toast_overlay.get()); }

    // Closes the shown toast as a person would and waits until it has gone.
    void dismiss()
    {
        dismiss_toast(state_->toast_overlay.get());
        ASSERT_TRUE(spin_until([&] { return shown_toast().empty(); }));
    }

    bool wait_toast(const std::string& text)
    {
        return spin_until([&] { return shown_toast() == text; });
    }

    // The panel's own log lines.
    std::vector<std::string> ptz_lines() const
    {
        std::vector<std::string> lines;
        for (auto& line : capture_->lines())
            if (line.starts_with("PTZ "))
                lines.push_back(line);
        return lines;
    }

    bool wait_log(const std::string& line)
    {
        return spin_until([&] { return std::ranges::count(ptz_lines(), line) > 0; });
    }

    FakeCamera camera_;
    std::shared_ptr<LogCapture> capture_;
    TestApplication* application_ = nullptr;
    app::AppStateRef state_;
    app::PtzCell page_ptz_;
    GtkWindow* window_ = nullptr;
};

void expect_bodies(const std::vector<RecordedRequest>& requests,
                   const std::vector<std::pair<std::string, std::string>>& expected)
{
    std::string operations;
    for (const auto& request : requests)
        operations += request.operation + " ";
    ASSERT_EQ(requests.size(), expected.size()) << operations;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "request " << i << ": " << expected[i].first);
        EXPECT_EQ(requests[i].action, PTZ + "/" + expected[i].first);
        EXPECT_EQ(requests[i].soap_body(), expected[i].second);
    }
}

TEST_F(PtzPanel, QuickTapsReachASlowCameraInTheOrderOfPressesAndReleases)
{
    open_panel_with_presets(3);
    // A camera slow to start a movement and quick to stop: sent side by side,
    // each Stop would overtake its move.
    camera_.set_delay_for("ContinuousMove", 150ms);

    const char* buttons[] = {widget::ptz_up, widget::ptz_left, widget::ptz_right,
                             widget::ptz_down, widget::ptz_zoom_in, widget::ptz_zoom_out};
    for (const char* button : buttons) {
        press(button);
        release(button);
    }
    // The press is cancelled (another widget took the pointer): that stops too.
    press(widget::ptz_up);
    cancel(widget::ptz_up);
    // The stop button sends Stop whether or not anything moves.
    click(widget::ptz_stop);

    expect_bodies(answered(15), {
        {"ContinuousMove", move_body("0.00", "0.50", "0.00")}, {"Stop", STOP_BODY},
        {"ContinuousMove", move_body("-0.50", "0.00", "0.00")}, {"Stop", STOP_BODY},
        {"ContinuousMove", move_body("0.50", "0.00", "0.00")}, {"Stop", STOP_BODY},
        {"ContinuousMove", move_body("0.00", "-0.50", "0.00")}, {"Stop", STOP_BODY},
        {"ContinuousMove", move_body("0.00", "0.00", "0.50")}, {"Stop", STOP_BODY},
        {"ContinuousMove", move_body("0.00", "0.00", "-0.50")}, {"Stop", STOP_BODY},
        {"ContinuousMove", move_body("0.00", "0.50", "0.00")}, {"Stop", STOP_BODY},
        {"Stop", STOP_BODY},
    });
    for (const auto& request : camera_.requests())
        EXPECT_TRUE(request.authenticated);
    EXPECT_EQ(shown_toast(), "");
    EXPECT_TRUE(ptz_lines().empty());
}

TEST_F(PtzPanel, APersonHoldingAPadButtonMovesTheCameraUntilTheRelease)
{
    open_panel_with_presets(3);
    X11Input pointer;
    ASSERT_TRUE(pointer.usable()) << "XTest is not available on the test display";
    GtkWidget* up = named(widget::ptz_up);
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(up) && gtk_widget_get_width(up) > 0; }));

    ASSERT_TRUE(pointer.move_to(up));
    pointer.press();
    expect_bodies(answered(1), {{"ContinuousMove", move_body("0.00", "0.50", "0.00")}});
    // While the button is held, nothing has stopped the camera: the next
    // request is a zoom pressed meanwhile, not a Stop.
    press(widget::ptz_zoom_in);
    answered(2);
    // Held past the double-click time, after which a click gesture gives up
    // counting presses: the hold goes on.
    int double_click_ms = 0;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &double_click_ms, nullptr);
    const gint64 held_until = g_get_monotonic_time() + (double_click_ms + 300) * 1000;
    spin_until([&] { return g_get_monotonic_time() >= held_until; });
    EXPECT_EQ(camera_.requests().size(), 2u);
    pointer.release();
    answered(3);
    // One release, one Stop: a second one from the button's own click
    // handling would come before the move pressed next.
    release(widget::ptz_zoom_in);
    press(widget::ptz_left);
    expect_bodies(answered(5), {
        {"ContinuousMove", move_body("0.00", "0.50", "0.00")},
        {"ContinuousMove", move_body("0.00", "0.00", "0.50")},
        {"Stop", STOP_BODY},
        {"Stop", STOP_BODY},
        {"ContinuousMove", move_body("-0.50", "0.00", "0.00")},
    });
}

TEST_F(PtzPanel, PresetsAreListedAsWrittenSavedAndGoneTo)
{
    // Ingresso (1), "Cortile &amp; Garage" (2&b), and a preset without a name (3).
    open_panel_with_presets(3);
    EXPECT_EQ(preset_names(), (std::vector<std::string>{"Ingresso", "Cortile &amp; Garage", "3"}));
    EXPECT_EQ(gtk_drop_down_get_selected(presets()), 0u);

    // The drop-down shows the name exactly as the camera wrote it, never as markup.
    gtk_drop_down_set_selected(presets(), 1);
    spin_idle();
    EXPECT_TRUE(std::ranges::count(label_texts(GTK_WIDGET(presets())), "Cortile &amp; Garage") > 0);
    screenshot(GTK_WIDGET(window_), "ptz-panel");

    click(widget::ptz_goto);
    expect_bodies(answered(1), {{"GotoPreset", goto_body("2&amp;b")}});

    // The fourth preset; the camera names it 7.
    camera_.clear_requests();
    click(widget::ptz_save);
    expect_bodies(answered(1), {{"SetPreset", set_preset_body("Preset 4")}});
    ASSERT_TRUE(wait_toast("Posizione salvata come preset"));
    EXPECT_EQ(preset_names().back(), "Preset 4");

    camera_.clear_requests();
    gtk_drop_down_set_selected(presets(), 3);
    click(widget::ptz_goto);
    expect_bodies(answered(1), {{"GotoPreset", goto_body("7")}});
}

TEST_F(PtzPanel, SetPresetRepliesWithoutOrWithAnEmptyToken)
{
    camera_.set_reply("GetPresets", soap_reply("<tptz:GetPresetsResponse/>"));

    // No PresetToken: the camera kept something, the panel learns nothing.
    camera_.set_reply("SetPreset", soap_reply("<tptz:SetPresetResponse/>"));
    open_panel(context());
    click(widget::ptz_save);
    ASSERT_TRUE(wait_toast("Preset salvato"));
    dismiss();
    click(widget::ptz_save);
    ASSERT_TRUE(spin_until([&] { return camera_.requests_for("SetPreset").size() == 2; }));
    EXPECT_EQ(camera_.requests_for("SetPreset")[1].soap_body(), set_preset_body("Preset 1"));
    EXPECT_TRUE(preset_names().empty());

    // An empty PresetToken is a token all the same. Two quick saves both ask
    // for the name known at their click, and each gets its entry.
    camera_.set_reply("SetPreset", soap_reply("<tptz:SetPresetResponse><tptz:PresetToken></tptz:PresetToken>"
                                              "</tptz:SetPresetResponse>"));
    camera_.clear_requests();
    click(widget::ptz_save);
    click(widget::ptz_save);
    ASSERT_TRUE(spin_until([&] { return preset_names().size() == 2; }));
    expect_bodies(camera_.requests(), {{"SetPreset", set_preset_body("Preset 1")},
                                       {"SetPreset", set_preset_body("Preset 1")}});
    EXPECT_EQ(preset_names(), (std::vector<std::string>{"Preset 1", "Preset 1"}));

    camera_.clear_requests();
    click(widget::ptz_goto);
    expect_bodies(answered(1), {{"GotoPreset", goto_body("")}});
}

TEST_F(PtzPanel, RefusedCredentialsAreToldAsThePanelSays)
{
    camera_.set_auth_failure(AuthFailure::status_401);
    open_panel(context("wrong"));

    // The failed listing says nothing: the first toast is the save's, which
    // names the first preset.
    click(widget::ptz_save);
    ASSERT_TRUE(wait_toast("Salvataggio preset fallito: " + UNAUTHORIZED));
    expect_bodies(camera_.requests(), {{"GetPresets", opening("GetPresets") + "</tptz:GetPresets>"},
                                       {"SetPreset", set_preset_body("Preset 1")}});
    EXPECT_TRUE(preset_names().empty());
    dismiss();

    // A refused move or stop goes to the log only.
    press(widget::ptz_up);
    release(widget::ptz_up);
    ASSERT_TRUE(wait_log("PTZ stop failed: " + UNAUTHORIZED));
    EXPECT_EQ(ptz_lines(),
              (std::vector<std::string>{"PTZ move failed: " + UNAUTHORIZED, "PTZ stop failed: " + UNAUTHORIZED}));
    EXPECT_EQ(shown_toast(), "");

    // The handlers read the page's context at each click: a preset saved with
    // the right password, then gone to with a wrong one.
    page_ptz_->set(context());
    click(widget::ptz_save);
    ASSERT_TRUE(wait_toast("Posizione salvata come preset"));
    dismiss();
    page_ptz_->set(context("wrong"));
    click(widget::ptz_goto);
    ASSERT_TRUE(wait_toast("PTZ preset fallito: " + UNAUTHORIZED));
}

TEST_F(PtzPanel, FailuresAtAHugeAddressLogShortLines)
{
    // However the page came by such an address, each failure is one short line.
    const std::string base = camera_.base_url() + "/";
    const std::string address = base + std::string(10 << 20, '\x01');
    open_panel(onvif::PtzContext{address, "Profile_1", "admin", "secret"});
    for (int i = 0; i < 3; ++i) {
        press(widget::ptz_up);
        release(widget::ptz_up);
    }
    ASSERT_TRUE(spin_until([&] { return ptz_lines().size() == 6; })) << ptz_lines().size();
    const std::vector<std::string> lines = ptz_lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string start = (i % 2 ? "PTZ stop failed: SOAP POST to " : "PTZ move failed: SOAP POST to ") + base;
        EXPECT_EQ(line.substr(0, start.size() + 5), start + "\\u{1}") << line.substr(0, 80);
        EXPECT_TRUE(line.ends_with("\u2026")) << line.substr(0, 80);
        EXPECT_LT(line.size(), 2048u);
    }
    EXPECT_TRUE(camera_.requests().empty());
    EXPECT_EQ(shown_toast(), "");
}

TEST_F(PtzPanel, WithoutAContextNothingIsSent)
{
    open_panel(std::nullopt);
    press(widget::ptz_left);
    release(widget::ptz_left);
    click(widget::ptz_stop);
    click(widget::ptz_save);
    click(widget::ptz_goto);
    spin_idle();

    // The first request the camera gets is the move pressed once the page has its context.
    page_ptz_->set(context());
    press(widget::ptz_right);
    expect_bodies(answered(1), {{"ContinuousMove", move_body("0.50", "0.00", "0.00")}});
    EXPECT_TRUE(preset_names().empty());
}

} // namespace
