// The PTZ panel of a camera page: the pad, the stop button, the presets, and the queue of their requests.

// GCC 14 warns, in optimised builds only, that a std::string moved out of a
// std::expected or std::variant handed to a lambda "may be used uninitialized":
// a known false positive of its inliner, silenced for this file alone.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "app/ptz_panel.h"

#include <deque>
#include <format>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/background.h"
#include "app/names.h"
#include "app/widgets.h"
#include "common/logging.h"
#include "common/text.h"

namespace tessivo::app {

namespace {

class PtzQueue;

// The right of one request to talk to the camera. It travels with its job's
// continuation and is released with it, whether or not the continuation ran
// (a worker that ended without a value releases it too): then the panel's
// next request starts.
class PtzTurn {
public:
    explicit PtzTurn(std::shared_ptr<PtzQueue> queue) : queue_(std::move(queue)) {}
    PtzTurn(PtzTurn&&) noexcept = default;
    PtzTurn& operator=(PtzTurn&&) = delete;
    PtzTurn(const PtzTurn&) = delete;
    PtzTurn& operator=(const PtzTurn&) = delete;
    ~PtzTurn();

private:
    std::shared_ptr<PtzQueue> queue_;
};

// The panel's requests in the order of the user's actions, one background job
// at a time. A quick tap makes a ContinuousMove and a Stop: sent side by side,
// the Stop may reach the camera first, and the camera then moves on to its end
// stop. Queued, the Stop leaves only once the move has had its reply.
//
// Main thread only. Requests still queued when the panel goes are sent all
// the same: the running job's turn keeps the queue, and a pending Stop must
// still reach the camera.
class PtzQueue : public std::enable_shared_from_this<PtzQueue> {
public:
    using Request = std::move_only_function<void(PtzTurn)>;

    void push(Request request)
    {
        pending_.push_back(std::move(request));
        if (!busy_)
            start_next();
    }

    // The running request's continuation has been handled.
    void finished()
    {
        busy_ = false;
        start_next();
    }

private:
    void start_next()
    {
        if (pending_.empty())
            return;
        busy_ = true;
        Request request = std::move(pending_.front());
        pending_.pop_front();
        // Starts a background job, whose continuation never runs in here.
        request(PtzTurn(shared_from_this()));
    }

    std::deque<Request> pending_;
    bool busy_ = false;
};

PtzTurn::~PtzTurn()
{
    if (auto queue = std::move(queue_))
        queue->finished();
}

// Queues one job of the panel: `work` runs on its own worker thread once every
// earlier request of the panel has been answered and its continuation has run.
template <typename Work, typename Continuation>
void run_queued(PtzQueue& queue, Work work, Continuation continuation)
{
    queue.push([work = std::move(work), continuation = std::move(continuation)](PtzTurn turn) mutable {
        run_in_background(std::move(work),
            [turn = std::move(turn), continuation = std::move(continuation)](auto value) mutable {
                continuation(std::move(value));
            });
    });
}

using PresetTokens = SharedCell<std::vector<std::string>>;

// What the panel's handlers and its jobs' continuations share. The model and
// the tokens grow together, text first: entry i of the drop-down is the
// preset whose token is entry i of the tokens.
struct PtzPanel {
    AppStateRef state;
    PtzCell page_ptz;
    Ref<GtkStringList> preset_names;
    PresetTokens preset_tokens;
    std::shared_ptr<PtzQueue> queue;
};

using PanelRef = std::shared_ptr<const PtzPanel>;

std::optional<onvif::PtzContext> current_context(const PtzPanel& panel)
{
    return panel.page_ptz->get();
}

void append_preset(const PtzPanel& panel, const std::string& name, std::string token)
{
    gtk_string_list_append(panel.preset_names.get(), shown_text(name).c_str());
    panel.preset_tokens->with_write([&](std::vector<std::string>& tokens) { tokens.push_back(std::move(token)); });
}

// Continuations, on the main thread.

void on_presets_loaded(const PtzPanel& panel, const WeakRef<GtkDropDown>& dropdown,
    const Result<std::vector<onvif::Preset>>& presets)
{
    // A failed listing leaves the drop-down as it is, without a word.
    if (!presets)
        return;
    // All names in one change of the model: the drop-down then updates once,
    // not once per preset.
    std::vector<std::string> names;
    names.reserve(presets->size());
    for (const onvif::Preset& preset : *presets)
        names.push_back(preset.name);
    append_shown_items(panel.preset_names.get(), dropdown.lock().get(), names);
    panel.preset_tokens->with_write([&](std::vector<std::string>& tokens) {
        for (const onvif::Preset& preset : *presets)
            tokens.push_back(preset.token);
    });
}

void on_preset_saved(const PtzPanel& panel, const std::string& name, Result<std::optional<std::string>> saved)
{
    if (!saved) {
        show_toast(*panel.state, "Salvataggio preset fallito: " + saved.error().message());
        return;
    }
    if (!*saved) {
        show_toast(*panel.state, "Preset salvato");
        return;
    }
    append_preset(panel, name, std::move(**saved));
    show_toast(*panel.state, "Posizione salvata come preset");
}

void on_goto_preset_done(const PtzPanel& panel, const Result<void>& done)
{
    if (!done)
        show_toast(*panel.state, "PTZ preset fallito: " + done.error().message());
}

void on_ptz_move_done(const Result<void>& done)
{
    if (!done)
        log::app().warn("PTZ move failed: {}", text_for_log(done.error().message()));
}

void on_ptz_stop_done(const Result<void>& done)
{
    if (!done)
        log::app().warn("PTZ stop failed: {}", text_for_log(done.error().message()));
}

// The jobs: each works on its own copies of the context and its other inputs.

void get_presets_job(const PanelRef& panel, onvif::PtzContext context, WeakRef<GtkDropDown> dropdown)
{
    run_queued(*panel->queue,
        [context = std::move(context)] {
            return onvif::get_presets(context.ptz_url, context.profile_token, context.username, context.password);
        },
        [panel, dropdown = std::move(dropdown)](Result<std::vector<onvif::Preset>> presets) {
            on_presets_loaded(*panel, dropdown, presets);
        });
}

void set_preset_job(const PanelRef& panel, onvif::PtzContext context, std::string name)
{
    run_queued(*panel->queue,
        [context = std::move(context), name] {
            return onvif::set_preset(context.ptz_url, context.profile_token, name, context.username,
                context.password);
        },
        [panel, name](Result<std::optional<std::string>> saved) { on_preset_saved(*panel, name, std::move(saved)); });
}

void goto_preset_job(const PanelRef& panel, onvif::PtzContext context, std::string token)
{
    run_queued(*panel->queue,
        [context = std::move(context), token = std::move(token)] {
            return onvif::goto_preset(context.ptz_url, context.profile_token, token, context.username,
                context.password);
        },
        [panel](Result<void> done) { on_goto_preset_done(*panel, done); });
}

void ptz_move_job(const PanelRef& panel, onvif::PtzContext context, onvif::PtzVelocity velocity)
{
    run_queued(*panel->queue,
        [context = std::move(context), velocity] {
            return onvif::continuous_move(context.ptz_url, context.profile_token, context.username,
                context.password, velocity);
        },
        [](Result<void> done) { on_ptz_move_done(done); });
}

void ptz_stop_job(const PanelRef& panel, onvif::PtzContext context)
{
    run_queued(*panel->queue,
        [context = std::move(context)] {
            return onvif::ptz_stop(context.ptz_url, context.profile_token, context.username, context.password);
        },
        [](Result<void> done) { on_ptz_stop_done(done); });
}

// Handlers, on the main thread. Each reads the page's context at the moment
// of the event; without one it does nothing.

void start_ptz_move(const PanelRef& panel, onvif::PtzVelocity velocity)
{
    if (auto context = current_context(*panel))
        ptz_move_job(panel, std::move(*context), velocity);
}

void start_ptz_stop(const PanelRef& panel)
{
    if (auto context = current_context(*panel))
        ptz_stop_job(panel, std::move(*context));
}

void on_goto_preset_clicked(const PanelRef& panel, GtkDropDown* presets)
{
    const guint position = gtk_drop_down_get_selected(presets);
    auto token = panel->preset_tokens->with_read([position](const std::vector<std::string>& tokens) {
        return position < tokens.size() ? std::optional(tokens[position]) : std::nullopt;
    });
    if (!token)
        return;
    if (auto context = current_context(*panel))
        goto_preset_job(panel, std::move(*context), std::move(*token));
}

void on_save_preset_clicked(const PanelRef& panel)
{
    auto context = current_context(*panel);
    if (!context)
        return;
    const std::size_t known = panel->preset_tokens->with_read([](const std::vector<std::string>& tokens) {
        return tokens.size();
    });
    set_preset_job(panel, std::move(*context), std::format("Preset {}", known + 1));
}

// A pad button: pressing it moves the camera at `velocity` until it is
// released or the press is cancelled.
GtkWidget* ptz_pad_button(const PanelRef& panel, const char* icon_name, const char* widget_name,
                          onvif::PtzVelocity velocity)
{
    GtkWidget* button = gtk_button_new_from_icon_name(icon_name);
    gtk_widget_set_name(button, widget_name);

    GtkGesture* gesture = gtk_gesture_click_new();
    gtk_event_controller_set_name(GTK_EVENT_CONTROLLER(gesture), widget::ptz_pad_gesture);
    // Before the button's own click gesture: that one claims the release for
    // its "clicked", and a gesture that sees the release after it only ends,
    // without "released", so the camera would never be told to stop.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(gesture), GTK_PHASE_CAPTURE);
    connect<void(GtkGestureClick*, int, double, double)>(gesture, "pressed",
        [panel, velocity](GtkGestureClick*, int, double, double) { start_ptz_move(panel, velocity); })
        .forget();
    connect<void(GtkGestureClick*, int, double, double)>(gesture, "released",
        [panel](GtkGestureClick*, int, double, double) { start_ptz_stop(panel); })
        .forget();
    connect<void(GtkGesture*, GdkEventSequence*)>(gesture, "cancel",
        [panel](GtkGesture*, GdkEventSequence*) { start_ptz_stop(panel); })
        .forget();
    // The button takes over the gesture.
    gtk_widget_add_controller(button, GTK_EVENT_CONTROLLER(gesture));
    return button;
}

struct PadButton {
    const char* icon_name;
    const char* widget_name;
    int column;
    int row;
    // None for the stop button, which stops on a click.
    std::optional<onvif::PtzVelocity> velocity;
};

// In the order the pad is built; column 3 holds only the zoom buttons.
constexpr PadButton PAD_BUTTONS[] = {
    {"go-up-symbolic", widget::ptz_up, 1, 0, onvif::PtzVelocity{0.0f, 0.5f, 0.0f}},
    {"go-previous-symbolic", widget::ptz_left, 0, 1, onvif::PtzVelocity{-0.5f, 0.0f, 0.0f}},
    {"media-playback-stop-symbolic", widget::ptz_stop, 1, 1, std::nullopt},
    {"go-next-symbolic", widget::ptz_right, 2, 1, onvif::PtzVelocity{0.5f, 0.0f, 0.0f}},
    {"go-down-symbolic", widget::ptz_down, 1, 2, onvif::PtzVelocity{0.0f, -0.5f, 0.0f}},
    {"zoom-in-symbolic", widget::ptz_zoom_in, 3, 0, onvif::PtzVelocity{0.0f, 0.0f, 0.5f}},
    {"zoom-out-symbolic", widget::ptz_zoom_out, 3, 2, onvif::PtzVelocity{0.0f, 0.0f, -0.5f}},
};

GtkWidget* ptz_stop_button(const PanelRef& panel, const PadButton& spec)
{
    GtkWidget* button = gtk_button_new_from_icon_name(spec.icon_name);
    gtk_widget_set_name(button, spec.widget_name);
    gtk_widget_set_tooltip_text(button, "Stop PTZ");
    connect<void(GtkButton*)>(button, "clicked", [panel](GtkButton*) { start_ptz_stop(panel); }).forget();
    return button;
}

GtkWidget* build_pad(const PanelRef& panel)
{
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
    gtk_widget_set_halign(grid, GTK_ALIGN_CENTER);
    for (const PadButton& spec : PAD_BUTTONS) {
        GtkWidget* button = spec.velocity ? ptz_pad_button(panel, spec.icon_name, spec.widget_name, *spec.velocity)
                                          : ptz_stop_button(panel, spec);
        gtk_grid_attach(GTK_GRID(grid), button, spec.column, spec.row, 1, 1);
    }
    return grid;
}

// The presets row and its drop-down, which the listing's continuation updates.
struct PresetsRow {
    GtkWidget* box = nullptr;
    GtkDropDown* dropdown = nullptr;
};

PresetsRow build_presets_row(const PanelRef& panel)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);

    // The drop-down takes its own reference to the model; the panel keeps one too.
    g_object_ref(panel->preset_names.get());
    GtkWidget* presets = gtk_drop_down_new(G_LIST_MODEL(panel->preset_names.get()), nullptr);
    gtk_widget_set_name(presets, widget::ptz_presets);
    gtk_widget_set_hexpand(presets, TRUE);

    GtkWidget* go = gtk_button_new_with_label("Vai");
    gtk_widget_set_name(go, widget::ptz_goto);
    GtkWidget* save = gtk_button_new_with_label("Salva posizione");
    gtk_widget_set_name(save, widget::ptz_save);

    gtk_box_append(GTK_BOX(box), presets);
    gtk_box_append(GTK_BOX(box), go);
    gtk_box_append(GTK_BOX(box), save);

    connect<void(GtkButton*)>(go, "clicked", [panel, presets = WeakRef<GtkDropDown>(GTK_DROP_DOWN(presets))](GtkButton*) {
        if (auto shown = presets.lock())
            on_goto_preset_clicked(panel, shown.get());
    }).forget();
    connect<void(GtkButton*)>(save, "clicked", [panel](GtkButton*) { on_save_preset_clicked(panel); }).forget();
    return {box, GTK_DROP_DOWN(presets)};
}

} // namespace

Ref<AdwPreferencesGroup> build_ptz_panel(const AppStateRef& state, const PtzCell& page_ptz)
{
    auto group = Ref<AdwPreferencesGroup>::take(ADW_PREFERENCES_GROUP(adw_preferences_group_new()));
    adw_preferences_group_set_title(group.get(), "PTZ");
    gtk_widget_set_name(GTK_WIDGET(group.get()), widget::ptz_panel);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(box, 6);
    gtk_widget_set_margin_bottom(box, 6);

    auto panel = std::make_shared<const PtzPanel>(PtzPanel{
        .state = state,
        .page_ptz = page_ptz,
        .preset_names = Ref<GtkStringList>::adopt(gtk_string_list_new(nullptr)),
        .preset_tokens = make_shared_cell<std::vector<std::string>>("preset_tokens"),
        .queue = std::make_shared<PtzQueue>(),
    });

    gtk_box_append(GTK_BOX(box), build_pad(panel));
    PresetsRow presets = build_presets_row(panel);
    gtk_box_append(GTK_BOX(box), presets.box);

    if (auto context = current_context(*panel))
        get_presets_job(panel, std::move(*context), WeakRef<GtkDropDown>(presets.dropdown));

    adw_preferences_group_add(group.get(), box);
    return group;
}

} // namespace tessivo::app
