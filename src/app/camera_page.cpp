// The camera page: its widgets, its cells, its metadata job and the handlers of its controls.
#include "app/camera_page.h"

#include <adwaita.h>
#include <glib/gi18n.h>

#include <format>
#include <optional>
#include <utility>

#include "app/camera_list.h"
#include "app/fullscreen.h"
#include "app/metadata_panel.h"
#include "app/names.h"
#include "app/playback.h"
#include "app/removal.h"
#include "app/snapshot.h"
#include "app/stream_resolution.h"
#include "app/widgets.h"
#include "cameras/rtsp_credentials.h"
#include "common/glib_ptr.h"
#include "common/text.h"
#include "settings/settings.h"

namespace tessivo::app {

namespace {

// GObject data key that ties a page to its PageCells: build_camera_page stores under it and
// page_cells looks it up, so both must use this one string.
constexpr const char* cells_key = "tessivo-page-cells";

// An empty address counts as no stream, the same as a missing one. This one test decides whether
// the page starts with a playable address, enabled Play, record and snapshot buttons, and the
// automatic clicks.
bool has_stored_stream(const Camera& camera)
{
    return camera.rtsp_uri && !camera.rtsp_uri->empty();
}

constexpr const char* start_clicks_key = "tessivo-page-start-clicks";

// The clicks TESSIVO_AUTOPLAY and TESSIVO_AUTORECORD make on a new page:
// Play once the window is idle, the record button at 4 s and at 9 s. They
// belong to the page, so a page that has gone is never clicked.
struct StartClicks {
    TimeoutSource play;
    TimeoutSource record_start;
    TimeoutSource record_stop;
};

// Emits "clicked" on `button` once, from a source of the default main context.
void click_later(TimeoutSource& source, GtkButton* button, guint after_ms, int priority = G_PRIORITY_DEFAULT)
{
    // The lambda keeps a bare pointer and no reference to the button, so the source must not
    // outlive the page; StartClicks, attached to the page, sees to that. Emitting the signal
    // directly also runs the handlers of an insensitive button, which a real click would not do.
    source.start(after_ms, [button] { g_signal_emit_by_name(button, "clicked"); }, priority);
}

// The widgets the handlers reach, all of them inside the page.
struct PageWidgets {
    // These are borrowed pointers, filled in by the build functions below and owned by the widget
    // tree. Signal handlers that need one of them later capture a WeakRef made from it, not this
    // struct.
    GtkWidget* box = nullptr;
    GtkWidget* remove_button = nullptr;
    GtkPicture* picture = nullptr;
    GtkLabel* status_label = nullptr;
    GtkWidget* fullscreen_button = nullptr;
    GtkButton* resolve_button = nullptr;
    GtkDropDown* transport = nullptr;
    GtkStringList* profile_list = nullptr;
    GtkDropDown* profile_dropdown = nullptr;
    GtkButton* record_button = nullptr;
    GtkButton* snapshot_button = nullptr;
    GtkButton* play_button = nullptr;
    GtkButton* stop_button = nullptr;
    AdwActionRow* stream_row = nullptr;
    GtkBox* ptz_slot = nullptr;
    GtkBox* metadata_container = nullptr;
};

GtkWidget* build_header(const Camera& camera, PageWidgets& page)
{
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget* titles = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The titles take all spare width, which pushes the remove button to the far end of the
    // header.
    gtk_widget_set_hexpand(titles, TRUE);

    GtkWidget* name = named(gtk_label_new(nullptr), widget::page_name_label);
    set_label_text(GTK_LABEL(name), camera.name);
    gtk_widget_add_css_class(name, "title-2");
    gtk_widget_set_halign(name, GTK_ALIGN_START);
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    gtk_box_append(GTK_BOX(titles), name);

    // The host alone is cut, so that port and badge stay in sight.
    std::string address = std::format("{}:{}  ·  {}", shown_text(camera.host), camera.onvif_port,
        camera.discovered ? _("rilevata") : _("manuale"));
    GtkWidget* address_label = named(gtk_label_new(address.c_str()), widget::page_address_label);
    // An ellipsizing label may shrink to almost nothing, so this is turned on only for a host that
    // was cut already. A host "cam" on port 80 added by hand reads "cam:80  ·  manuale" and keeps
    // its full width.
    if (is_cut_when_shown(camera.host))
        gtk_label_set_ellipsize(GTK_LABEL(address_label), PANGO_ELLIPSIZE_END);
    gtk_widget_add_css_class(address_label, "dimmed");
    gtk_widget_set_halign(address_label, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(titles), address_label);
    gtk_box_append(GTK_BOX(header), titles);

    page.remove_button = icon_button(widget::remove_button, "user-trash-symbolic", _("Rimuovi camera"));
    gtk_widget_add_css_class(page.remove_button, "flat");
    gtk_widget_set_valign(page.remove_button, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(header), page.remove_button);
    return header;
}

GtkWidget* build_video(PageWidgets& page)
{
    // The frame is the overlay's main child and sets its size; the status label and the fullscreen
    // button float above it and take no room in the layout.
    GtkWidget* overlay = gtk_overlay_new();
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_widget_add_css_class(frame, "card");
    gtk_widget_add_css_class(frame, style::video_area);
    // Without clipping, the picture would paint over the rounded corners of the card.
    gtk_widget_set_overflow(frame, GTK_OVERFLOW_HIDDEN);
    page.picture = GTK_PICTURE(named(gtk_picture_new(), widget::picture));
    gtk_picture_set_content_fit(page.picture, GTK_CONTENT_FIT_CONTAIN);
    // Width is left to the layout (-1), while the 360 pixel minimum height keeps the video area
    // open when the picture has nothing to show.
    gtk_widget_set_size_request(GTK_WIDGET(page.picture), -1, 360);
    gtk_frame_set_child(GTK_FRAME(frame), GTK_WIDGET(page.picture));
    gtk_overlay_set_child(GTK_OVERLAY(overlay), frame);

    page.status_label = GTK_LABEL(named(gtk_label_new("Non in riproduzione"), widget::status_label));
    GtkWidget* status = GTK_WIDGET(page.status_label);
    // Text over video, like the wall's name labels: light on a dark box.
    gtk_widget_add_css_class(status, "osd");
    gtk_widget_set_halign(status, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(status, GTK_ALIGN_CENTER);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), status);

    page.fullscreen_button = icon_button(widget::fullscreen_button, "view-fullscreen-symbolic", _("Schermo intero"));
    gtk_widget_add_css_class(page.fullscreen_button, "osd");
    gtk_widget_add_css_class(page.fullscreen_button, "circular");
    gtk_widget_set_halign(page.fullscreen_button, GTK_ALIGN_END);
    gtk_widget_set_valign(page.fullscreen_button, GTK_ALIGN_START);
    gtk_widget_set_margin_top(page.fullscreen_button, 6);
    gtk_widget_set_margin_end(page.fullscreen_button, 6);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), page.fullscreen_button);
    return overlay;
}

GtkWidget* build_controls(const AppState& state, const Camera& camera, PageWidgets& page)
{
    // Play, record and snapshot start enabled only with a stored stream, and Stop starts disabled
    // in either case. Later changes are up to the click handlers, which receive weak references to
    // the buttons they work on.
    const bool stored = has_stored_stream(camera);
    GtkWidget* controls = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);

    page.resolve_button = GTK_BUTTON(named(gtk_button_new_with_label("Risolvi stream"), widget::resolve_button));
    gtk_box_append(GTK_BOX(controls), GTK_WIDGET(page.resolve_button));

    // The order matters: the selection is set by position, 0 for TCP and 1 for UDP, so a new entry
    // must not shift these two. The closing nullptr ends the list for GTK.
    const char* transports[] = {"TCP", "UDP", nullptr};
    page.transport = GTK_DROP_DOWN(named(gtk_drop_down_new_from_strings(transports), widget::transport_dropdown));
    gtk_drop_down_set_selected(page.transport, settings::rtsp_udp(state.settings.get()) ? 1 : 0);
    gtk_widget_set_tooltip_text(GTK_WIDGET(page.transport), "Trasporto RTSP");
    gtk_box_append(GTK_BOX(controls), GTK_WIDGET(page.transport));

    page.profile_list = gtk_string_list_new(nullptr);
    // The drop-down takes over the list's reference.
    page.profile_dropdown = GTK_DROP_DOWN(
        named(gtk_drop_down_new(G_LIST_MODEL(page.profile_list), nullptr), widget::profile_dropdown));
    // The list starts empty, so there is nothing to choose from yet; the metadata job is given
    // both the list and the drop-down.
    gtk_widget_set_visible(GTK_WIDGET(page.profile_dropdown), FALSE);
    gtk_widget_set_tooltip_text(GTK_WIDGET(page.profile_dropdown), "Profilo / sub-stream");
    gtk_box_append(GTK_BOX(controls), GTK_WIDGET(page.profile_dropdown));

    page.record_button = GTK_BUTTON(icon_button(widget::record_button, "media-record-symbolic", "Avvia registrazione"));
    gtk_widget_add_css_class(GTK_WIDGET(page.record_button), "flat");
    gtk_widget_set_sensitive(GTK_WIDGET(page.record_button), stored);
    gtk_box_append(GTK_BOX(controls), GTK_WIDGET(page.record_button));

    page.snapshot_button = GTK_BUTTON(icon_button(widget::snapshot_button, "camera-photo-symbolic", "Cattura snapshot"));
    gtk_widget_add_css_class(GTK_WIDGET(page.snapshot_button), "flat");
    gtk_widget_set_sensitive(GTK_WIDGET(page.snapshot_button), stored);
    gtk_box_append(GTK_BOX(controls), GTK_WIDGET(page.snapshot_button));

    // An empty expanding box swallows the free width, which keeps Play and Stop at the right end.
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(spacer, TRUE);
    gtk_box_append(GTK_BOX(controls), spacer);

    page.play_button = GTK_BUTTON(named(gtk_button_new_with_label("Play"), widget::play_button));
    gtk_widget_add_css_class(GTK_WIDGET(page.play_button), "suggested-action");
    gtk_widget_set_sensitive(GTK_WIDGET(page.play_button), stored);
    gtk_box_append(GTK_BOX(controls), GTK_WIDGET(page.play_button));

    page.stop_button = GTK_BUTTON(named(gtk_button_new_with_label("Stop"), widget::stop_button));
    gtk_widget_set_sensitive(GTK_WIDGET(page.stop_button), FALSE);
    gtk_box_append(GTK_BOX(controls), GTK_WIDGET(page.stop_button));
    return controls;
}

GtkWidget* build_details(const Camera& camera, PageWidgets& page)
{
    GtkWidget* group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Dettagli");

    GtkWidget* address = named(make_plain_row("Host ONVIF", std::format("{}:{}", camera.host, camera.onvif_port)),
        widget::address_row);
    gtk_widget_add_css_class(address, "property");
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), address);

    GtkWidget* stream = named(make_plain_row("Stream RTSP"), widget::stream_row);
    // The address is shown as stored, not in the form with the login merged in that
    // build_camera_page puts in page_stream_url. The dash text appears only when the camera has no
    // address at all.
    set_row_subtitle(ADW_ACTION_ROW(stream), camera.rtsp_uri ? *camera.rtsp_uri : std::string("— non risolto —"));
    gtk_widget_add_css_class(stream, "property");
    adw_action_row_set_subtitle_selectable(ADW_ACTION_ROW(stream), TRUE);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), stream);
    page.stream_row = ADW_ACTION_ROW(stream);
    return group;
}

GtkWidget* build_metadata_placeholder(PageWidgets& page)
{
    // The container outlives its first content: the metadata job gets a weak reference to it,
    // while the loading row inside is just a placeholder.
    page.metadata_container = GTK_BOX(named(gtk_box_new(GTK_ORIENTATION_VERTICAL, 12), widget::metadata_container));
    GtkWidget* group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Metadati");
    GtkWidget* row = make_plain_row("Caricamento metadati…");
    GtkWidget* spinner = gtk_spinner_new();
    // A GtkSpinner stands still until it is started.
    gtk_spinner_start(GTK_SPINNER(spinner));
    adw_action_row_add_prefix(ADW_ACTION_ROW(row), spinner);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
    gtk_box_append(page.metadata_container, group);
    return GTK_WIDGET(page.metadata_container);
}

void connect_clicked(GtkWidget* button, auto handler)
{
    // forget() gives up the connection handle, so the handler stays connected for the life of the
    // button and is released with it. Whatever it captures strongly, such as the AppStateRef,
    // lives at least that long.
    connect<void(GtkButton*)>(button, "clicked", std::move(handler)).forget();
}

// Builds the page of `camera` and starts its metadata job.
Ref<GtkWidget> build_camera_page(const AppStateRef& state, const Camera& camera, bool autoplay)
{
    const bool stored = has_stored_stream(camera);
    // The cells are shared handles: each handler that copies one sees the same value as the
    // others, whenever it was changed. The initial values follow the field order of PageCells, and
    // the last one, page_ptz, stays null until it is made further down.
    PageCells cells{
        make_shared_cell<std::optional<std::string>>("page_stream_url",
            stored ? std::optional(rtsp_url_with_credentials(*camera.rtsp_uri, camera.username, camera.password))
                   : std::nullopt),
        make_shared_cell<std::optional<std::string>>("page_profile_token"),
        make_shared_cell<std::vector<ProfilePair>>("page_profiles"),
        nullptr,
    };

    PageWidgets page;
    page.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(page.box, 12);
    gtk_widget_set_margin_bottom(page.box, 12);
    gtk_widget_set_margin_start(page.box, 12);
    gtk_widget_set_margin_end(page.box, 12);
    GtkBox* box = GTK_BOX(page.box);
    gtk_box_append(box, build_header(camera, page));
    gtk_box_append(box, build_video(page));
    gtk_box_append(box, build_controls(*state, camera, page));
    gtk_box_append(box, build_details(camera, page));
    // This must come before the metadata job and the profile handler receive the cells, since a
    // copy taken earlier would keep the null handle.
    cells.page_ptz = make_shared_cell<std::optional<onvif::PtzContext>>("page_ptz");
    // An empty box holds the place between details and metadata, so controls added later appear
    // there and not at the end of the page.
    page.ptz_slot = GTK_BOX(named(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), widget::ptz_slot));
    gtk_box_append(box, GTK_WIDGET(page.ptz_slot));
    gtk_box_append(box, build_metadata_placeholder(page));

    const std::string device_url = device_service_url(camera);
    // The job gets the widgets as weak references, so a page replaced while the job is still
    // running is not kept alive by it.
    start_metadata_job(state, device_url, Login{camera.username, camera.password},
        MetadataTargets{WeakRef<GtkBox>(page.metadata_container), WeakRef<GtkStringList>(page.profile_list),
            WeakRef<GtkDropDown>(page.profile_dropdown), WeakRef<GtkBox>(page.ptz_slot)},
        cells);

    connect_clicked(page.remove_button, [state](GtkButton*) { on_remove_clicked(state); });
    connect_clicked(page.fullscreen_button, [state, picture = WeakRef<GtkPicture>(page.picture)](GtkButton*) {
        on_page_fullscreen_clicked(state, picture);
    });
    // This notification follows the property, not the mouse: it also fires when code changes the
    // selection, so the handler cannot take each call for a choice by the user.
    connect<void(GObject*, GParamSpec*)>(page.profile_dropdown, "notify::selected",
        [cells](GObject* dropdown, GParamSpec*) { on_profile_selected(GTK_DROP_DOWN(dropdown), cells); })
        .forget();

    // Resolve and Play capture the same address cell rather than its text. Play therefore works
    // with what the cell holds at the moment of the click, and an address resolved after the page
    // was built needs no new handler.
    connect_clicked(GTK_WIDGET(page.resolve_button),
        [state, id = camera.id, url = cells.page_stream_url,
            targets = ResolveTargets{WeakRef<GtkButton>(page.resolve_button), WeakRef<AdwActionRow>(page.stream_row),
                WeakRef<GtkButton>(page.play_button)}](GtkButton*) { on_resolve_clicked(state, id, url, targets); });
    // The play and stop handlers each hold a copy of these controls, which include their own
    // buttons. Strong references would form a cycle, button to handler and back to button, and the
    // page would never be freed.
    PlaybackControls controls{WeakRef<GtkDropDown>(page.transport), WeakRef<GtkLabel>(page.status_label),
        WeakRef<GtkButton>(page.play_button), WeakRef<GtkButton>(page.stop_button),
        WeakRef<GtkButton>(page.record_button), WeakRef<GtkPicture>(page.picture)};
    connect_clicked(GTK_WIDGET(page.play_button), [state, url = cells.page_stream_url, controls](GtkButton*) {
        on_play_clicked(state, url, controls);
    });
    connect_clicked(GTK_WIDGET(page.stop_button), [state, controls](GtkButton*) { on_stop_clicked(state, controls); });
    // The button comes from the signal's argument, so the handler need not capture the widget it
    // is attached to.
    connect_clicked(GTK_WIDGET(page.record_button),
        [state, id = camera.id](GtkButton* button) { on_record_clicked(state, id, button); });
    // Device address, login and name are frozen when the page is built, so an edit in the store
    // reaches them only with a new page. The profile token is a cell instead, and follows the
    // profile chosen since.
    connect_clicked(GTK_WIDGET(page.snapshot_button),
        [state, source = SnapshotSource{device_url, camera.username, camera.password, camera.name},
            token = cells.page_profile_token](GtkButton* button) { on_snapshot_clicked(state, source, token, button); });

    GtkWidget* clamp = adw_clamp_new();
    adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 900);
    adw_clamp_set_child(ADW_CLAMP(clamp), page.box);
    GtkWidget* scrolled = named(gtk_scrolled_window_new(), widget::camera_page);
    // With horizontal scrolling off, the page's minimum width is passed on to the window; only the
    // height may overflow and scroll.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), clamp);
    // The cells are moved out here, so every use of the local variable has to stay above this
    // line. The heap copy belongs to the scrolled window and is deleted with it, while the
    // handlers keep their own handles.
    g_object_set_data_full(G_OBJECT(scrolled), cells_key, new PageCells(std::move(cells)),
        [](gpointer data) { delete static_cast<PageCells*>(data); });

    // Without a stored stream no click is scheduled, and the record variable is not even read.
    if (autoplay && stored) {
        auto* clicks = new StartClicks;
        g_object_set_data_full(G_OBJECT(scrolled), start_clicks_key, clicks,
            [](gpointer data) { delete static_cast<StartClicks*>(data); });
        // A delay of 0 still waits for the main loop, so the click comes after show_camera has
        // placed the page. Idle priority lets pending input and drawing go first.
        click_later(clicks->play, page.play_button, 0, G_PRIORITY_DEFAULT_IDLE);
        const char* autorecord = g_getenv(env::autorecord);
        // Being set is enough: an empty value or "0" turns recording on as well, and only text
        // that is not valid UTF-8 is ignored.
        if (autorecord && g_utf8_validate(autorecord, -1, nullptr)) {
            // Both delays count from now, not from the first picture or from each other, so about
            // 5 seconds (9000 - 4000 ms) lie between the two clicks.
            click_later(clicks->record_start, page.record_button, 4000);
            click_later(clicks->record_stop, page.record_button, 9000);
        }
    }
    return Ref<GtkWidget>::take(scrolled);
}

} // namespace

void show_camera(const AppStateRef& state, const std::string& id, bool autoplay)
{
    // The previous page's player is stopped before anything else changes, while its widgets are
    // still in place.
    stop_camera_player(*state);
    state->current_id.set(id);
    // The page is built from a copy, so the store is not borrowed while widgets are made and jobs
    // started.
    std::optional<Camera> camera = copy_camera(*state, id);
    // For an id the store does not hold, the detail side and the list selection stay as they are,
    // although the player has been stopped and current_id set.
    if (!camera)
        return;
    Ref<GtkWidget> page = build_camera_page(state, *camera, autoplay);
    // The old page loses its parent here; once nothing else holds it, its cells go and its pending
    // start clicks are dropped. The bin takes its own reference to the new page, so the local one
    // may end with this function.
    adw_bin_set_child(state->detail_bin.get(), page.get());
    // Selecting a row is not activating it, so this does not lead back here through
    // on_camera_row_activated.
    select_camera_row(*state, id);
}

const PageCells* page_cells(GtkWidget* page)
{
    // Yields null for a widget that build_camera_page did not make, such as the empty detail page,
    // so callers must check. The result belongs to the page and must not be deleted or kept beyond
    // it.
    return static_cast<const PageCells*>(g_object_get_data(G_OBJECT(page), cells_key));
}

} // namespace tessivo::app
