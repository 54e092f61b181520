// The metadata job, the metadata panel, the profile drop-down and the PTZ context of a camera page.
#include "app/metadata_panel.h"

#include <glib.h>

#include <format>
#include <utility>
#include <vector>

#include "app/background.h"
#include "app/widgets.h"
#include "cameras/rtsp_credentials.h"
#include "common/text.h"

namespace tessivo::app {

namespace {

constexpr std::string_view dash = "—";

// Walks the text as UTF-8 and stops at the first character that is not white space. Empty text
// counts as blank. Invalid or truncated bytes count as content, so a damaged value is still shown
// instead of being replaced by the dash.
bool is_blank(std::string_view text)
{
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end) {
        gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c))
            return false;
        // Stepping by the lead byte stays inside the view only because the character was validated
        // against the remaining length above.
        p = g_utf8_next_char(p);
    }
    return true;
}

// Returns a view, not a copy: it points into the argument or at the constant, so the argument must
// outlive its use.
std::string_view or_dash(std::string_view text)
{
    return is_blank(text) ? dash : text;
}

// ASCII-only case folding, so "PTZ" and "ptz" match whatever the locale. The copy supplies the
// terminating NUL that the GLib function needs and a string_view does not promise.
bool is_ptz_service(std::string_view name)
{
    return g_ascii_strcasecmp(std::string(name).c_str(), "ptz") == 0;
}

// The returned pointer is borrowed: the container owns the group once it is appended.
AdwPreferencesGroup* add_group(GtkBox* container, const char* title)
{
    GtkWidget* group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), title);
    gtk_box_append(container, group);
    return ADW_PREFERENCES_GROUP(group);
}

GtkWidget* property_row(std::string_view title, std::string_view subtitle, bool selectable)
{
    GtkWidget* row = make_plain_row(title);
    // Set even when empty, so that the row shows what the camera gave.
    set_row_subtitle(ADW_ACTION_ROW(row), subtitle);
    gtk_widget_add_css_class(row, "property");
    adw_action_row_set_subtitle_selectable(ADW_ACTION_ROW(row), selectable);
    return row;
}

// A property row; a blank value shows as "—".
void add_property_row(AdwPreferencesGroup* group, std::string_view title, std::string_view value)
{
    adw_preferences_group_add(group, property_row(title, or_dash(value), true));
}

// Replaces everything in `container` by the groups of the metadata.
void build_metadata_panel(GtkBox* container, const onvif::DeviceMetadata& metadata)
{
    // Removing a child makes the next one first, so the loop ends when the box is empty.
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(container)))
        gtk_box_remove(container, child);

    AdwPreferencesGroup* device = add_group(container, "Dispositivo");
    add_property_row(device, "Produttore", metadata.device.manufacturer);
    add_property_row(device, "Modello", metadata.device.model);
    add_property_row(device, "Numero di serie", metadata.device.serial_number);
    add_property_row(device, "Firmware", metadata.device.firmware_version);
    add_property_row(device, "Hardware ID", metadata.device.hardware_id);
    // An absent optional gives no row at all, while one that is present but blank gives a row with
    // the dash.
    if (metadata.name)
        add_property_row(device, "Nome", *metadata.name);
    if (metadata.hardware)
        add_property_row(device, "Hardware", *metadata.hardware);
    if (metadata.location)
        add_property_row(device, "Posizione", *metadata.location);

    if (metadata.network) {
        AdwPreferencesGroup* network = add_group(container, "Rete");
        add_property_row(network, "Interfaccia", metadata.network->name);
        add_property_row(network, "MAC", metadata.network->hw_address);
        add_property_row(network, "IPv4", metadata.network->address);
        add_property_row(network, "MTU", metadata.network->mtu);
    }

    if (!metadata.profiles.empty()) {
        AdwPreferencesGroup* streams = add_group(container, "Stream / Encoder");
        for (const auto& profile : metadata.profiles) {
            // Each blank part gets its own dash and the units stay: "H264", "1920x1080", a blank
            // rate and "4096" give "H264 · 1920x1080 · — fps · 4096 kbps".
            std::string subtitle = std::format("{} · {} · {} fps · {} kbps", or_dash(profile.encoding),
                or_dash(profile.resolution), or_dash(profile.frame_rate_limit), or_dash(profile.bitrate_limit));
            GtkWidget* row = property_row(profile.name, subtitle, false);
            if (profile.rtsp_uri)
                gtk_widget_set_tooltip_text(row, shown_text(*profile.rtsp_uri).c_str());
            adw_preferences_group_add(streams, row);
        }
    }

    if (!metadata.services.empty()) {
        AdwPreferencesGroup* services = add_group(container, "Servizi ONVIF");
        for (const auto& service : metadata.services)
            adw_preferences_group_add(services, property_row(service.name, service.xaddr, true));
    }
}

// The PTZ context of a device that has a service named "ptz" and a profile.
std::optional<onvif::PtzContext> ptz_context(const onvif::DeviceMetadata& metadata, const Login& login)
{
    // The check for an empty list also guards the front() call below, which needs at least one
    // profile.
    if (!metadata.has_ptz || metadata.profiles.empty())
        return std::nullopt;
    // The first matching service wins, and PTZ requests use the token of the first profile,
    // whichever profile the drop-down selects later.
    for (const auto& service : metadata.services) {
        if (is_ptz_service(service.name))
            return onvif::PtzContext{service.xaddr, metadata.profiles.front().token, login.username, login.password};
    }
    return std::nullopt;
}

// The continuation: fills the panel, the profile drop-down, the cells and the PTZ slot.
void on_metadata_loaded(const AppStateRef& state, const Login& login, const MetadataTargets& targets,
    const PageCells& cells, const onvif::DeviceMetadata& metadata)
{
    // Each widget is locked on its own, so one that is gone skips only its own step; the cells are
    // filled regardless.
    if (auto container = targets.container.lock())
        build_metadata_panel(container.get(), metadata);

    // No cell is held while the labels go into the string list: the
    // drop-down selects its first entry then, and its handler reads the cells.
    std::vector<ProfilePair> pairs;
    // Labels and pairs grow together, and a profile without a stream address enters neither. With
    // three profiles of which the second has none, entry 1 of both is the third profile.
    std::vector<std::string> labels;
    for (const auto& profile : metadata.profiles) {
        if (!profile.rtsp_uri)
            continue;
        std::string address = rtsp_url_with_credentials(*profile.rtsp_uri, login.username, login.password);
        labels.push_back(profile.name);
        pairs.push_back(ProfilePair{std::move(address), profile.token});
    }
    if (auto list = targets.profile_list.lock())
        append_shown_items(list.get(), targets.profile_dropdown.lock().get(), labels);
    // With no playable profile the cells keep what they held before.
    if (!pairs.empty()) {
        cells.page_stream_url->set(pairs.front().stream_url);
        cells.page_profile_token->set(pairs.front().token);
        if (pairs.size() >= 2) {
            if (auto dropdown = targets.profile_dropdown.lock())
                gtk_widget_set_visible(GTK_WIDGET(dropdown.get()), TRUE);
        }
        // Comes last because the move empties the vector, whose first entry and size are read
        // above.
        cells.page_profiles->set(std::move(pairs));
    }

    // The cell is set before the panel is built, since build_ptz_panel reads it at once to request
    // the presets.
    if (auto context = ptz_context(metadata, login)) {
        cells.page_ptz->set(std::move(context));
        if (auto slot = targets.ptz_slot.lock()) {
            auto panel = build_ptz_panel(state, cells.page_ptz);
            gtk_box_append(slot.get(), GTK_WIDGET(panel.get()));
        }
    }
}

} // namespace

void start_metadata_job(const AppStateRef& state, const std::string& device_url, Login login,
    MetadataTargets targets, PageCells cells)
{
    // The worker's own copies, made before the continuation takes the login.
    auto work = [device_url, username = login.username, password = login.password] {
        return onvif::collect_metadata(device_url, username, password);
    };
    // The login is moved here, so the worker's copies must already exist. The worker only
    // collects; widgets and cells are touched in the continuation.
    run_in_background(std::move(work),
        [state, login = std::move(login), targets = std::move(targets), cells = std::move(cells)](
            onvif::DeviceMetadata metadata) { on_metadata_loaded(state, login, targets, cells, metadata); });
}

void on_profile_selected(GtkDropDown* dropdown, const PageCells& cells)
{
    guint selected = gtk_drop_down_get_selected(dropdown);
    // The pair is copied out so that the read has ended before the other cells are written. A
    // position without an entry, as while the list is being filled ahead of its pairs, changes
    // nothing.
    auto pair = cells.page_profiles->with_read([&](const std::vector<ProfilePair>& pairs) -> std::optional<ProfilePair> {
        if (selected == GTK_INVALID_LIST_POSITION || selected >= pairs.size())
            return std::nullopt;
        return pairs[selected];
    });
    if (!pair)
        return;
    // A running Player is left alone: on_play_clicked reads this cell at the click, so the choice
    // takes effect at the next Play.
    cells.page_stream_url->set(std::move(pair->stream_url));
    cells.page_profile_token->set(std::move(pair->token));
}

} // namespace tessivo::app
