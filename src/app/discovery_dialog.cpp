// Network discovery: the probe as a background job, its toasts and the results window.
#include "app/discovery_dialog.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <chrono>
#include <format>
#include <string>

#include "app/add_camera_dialog.h"
#include "app/background.h"
#include "app/names.h"
#include "app/widgets.h"
#include "settings/settings.h"

namespace tessivo::app {

namespace {

using Devices = std::vector<onvif::DiscoveredDevice>;

// The probe on the worker thread: only the time-out goes there.
Result<Devices> discover_job(int timeout_seconds)
{
    return onvif::discover(std::chrono::seconds(timeout_seconds));
}

// A camera of the list already has this host (byte for byte) and port.
bool already_saved(const AppState& state, const onvif::DiscoveredDevice& device)
{
    return state.store.with_read([&](const CameraStore& store) {
        for (const Camera& camera : store.cameras) {
            if (camera.host == device.host && camera.onvif_port == device.port)
                return true;
        }
        return false;
    });
}

void on_discovered_row_activated(const AppStateRef& state, GtkWindow* results, const CameraPrefill& prefill)
{
    gtk_window_close(results);
    show_add_camera_dialog(state, prefill);
}

GtkWidget* result_row(const AppStateRef& state, GtkWindow* window, const onvif::DiscoveredDevice& device)
{
    const bool saved = already_saved(*state, device);
    // What a camera announces is outside text: shown as written, never as markup.
    GtkWidget* row = make_plain_row(device.name, std::format("{}:{}", device.host, device.port));
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), !saved);
    if (saved) {
        GtkWidget* mark = gtk_label_new("già salvata");
        gtk_widget_add_css_class(mark, "dim-label");
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), mark);
    } else {
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), gtk_image_new_from_icon_name("go-next-symbolic"));
    }
    // The window is held weakly: the row lives inside it.
    connect<void(AdwActionRow*)>(row, "activated",
        [state, window = WeakRef<GtkWindow>(window),
            prefill = CameraPrefill{device.name, device.host, device.xaddr, device.port}](AdwActionRow*) {
            if (auto open = window.lock())
                on_discovered_row_activated(state, open.get(), prefill);
        }).forget();
    return row;
}

// A flood of answers is listed this many rows at a time, each step between
// two drawings of the window, so that the window keeps answering while its
// list fills: a thousand rows built at once keep it busy for seconds.
constexpr std::size_t rows_per_step = 50;

// The rows still to be appended to a results list.
struct PendingRows {
    AppStateRef state;
    WeakRef<GtkWindow> window;
    WeakRef<GtkListBox> list;
    Devices devices;
    std::size_t next = 0;
};

// Appends the next step of rows; false once every row is there or the
// window has gone.
bool append_rows(PendingRows& pending)
{
    auto window = pending.window.lock();
    auto list = pending.list.lock();
    if (!window || !list)
        return false;
    const std::size_t end = std::min(pending.devices.size(), pending.next + rows_per_step);
    for (; pending.next < end; ++pending.next)
        gtk_list_box_append(list.get(), result_row(pending.state, window.get(), pending.devices[pending.next]));
    return pending.next < pending.devices.size();
}

// Appends the rest of the rows from the main loop, when it has nothing else to do.
void append_rows_later(PendingRows pending)
{
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            return append_rows(*static_cast<PendingRows*>(data)) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new PendingRows(std::move(pending)), [](gpointer data) { delete static_cast<PendingRows*>(data); });
}

// The end of a discovery, on the main thread: a toast for an error or an
// empty answer, else the results window.
void on_discovery_done(const AppStateRef& state, Result<Devices> devices)
{
    if (!devices)
        show_toast(*state, std::format("Errore ricerca: {}", devices.error().message()));
    else if (devices->empty())
        show_toast(*state, "Nessuna camera trovata sulla rete");
    else
        show_discovery_results(state, *devices);
}

// Starts a discovery and returns at once.
void start_discovery(const AppStateRef& state)
{
    show_toast(*state, "Ricerca camere in corso…");
    const int timeout = settings::discovery_timeout(state->settings.get());
    run_in_background([timeout] { return discover_job(timeout); },
        [state](Result<Devices> devices) { on_discovery_done(state, std::move(devices)); });
}

} // namespace

void on_refresh_clicked(const AppStateRef& state)
{
    start_discovery(state);
}

void show_discovery_results(const AppStateRef& state, const Devices& devices)
{
    GtkWidget* list = gtk_list_box_new();
    gtk_widget_set_name(list, widget::discovery_list);
    gtk_widget_add_css_class(list, "boxed-list");
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
    // A short list stays a card of its own height rather than filling the window.
    gtk_widget_set_valign(list, GTK_ALIGN_START);

    GtkWidget* window = adw_window_new();
    gtk_widget_set_name(window, widget::discovery_window);
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(state->window.get()));
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    gtk_window_set_title(GTK_WINDOW(window), _("Camere trovate"));
    gtk_window_set_default_size(GTK_WINDOW(window), 460, 420);

    PendingRows pending{state, WeakRef<GtkWindow>(GTK_WINDOW(window)), WeakRef<GtkListBox>(GTK_LIST_BOX(list)), devices};
    const bool more = append_rows(pending);

    GtkWidget* clamp = adw_clamp_new();
    adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 500);
    gtk_widget_set_margin_top(clamp, 12);
    gtk_widget_set_margin_bottom(clamp, 12);
    gtk_widget_set_margin_start(clamp, 12);
    gtk_widget_set_margin_end(clamp, 12);
    adw_clamp_set_child(ADW_CLAMP(clamp), list);

    GtkWidget* scrolled = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scrolled, TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), clamp);

    GtkWidget* toolbar = adw_toolbar_view_new();
    adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(toolbar), adw_header_bar_new());
    adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(toolbar), scrolled);
    adw_window_set_content(ADW_WINDOW(window), toolbar);
    close_on_escape(GTK_WINDOW(window));

    gtk_window_present(GTK_WINDOW(window));
    if (more)
        append_rows_later(std::move(pending));
}

} // namespace tessivo::app
