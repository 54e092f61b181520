// The add-camera dialog: five rows, "Annulla" and "Aggiungi", which stores and opens the new camera.
#include "app/add_camera_dialog.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "app/camera_list.h"
#include "app/camera_page.h"
#include "app/names.h"
#include "app/widgets.h"
#include "common/text.h"
#include "onvif/client/patterns.h"

namespace tessivo::app {

namespace {

// What "Aggiungi" reads and keeps.
struct AddDialog {
    // Held strongly, unlike the widgets: the click handler shares ownership of the state for as
    // long as its closure exists.
    AppStateRef state;
    WeakRef<GtkWindow> window;
    WeakRef<AdwEntryRow> name;
    WeakRef<AdwEntryRow> host;
    WeakRef<AdwSpinRow> port;
    WeakRef<AdwEntryRow> username;
    WeakRef<AdwEntryRow> password;
    // Kept as it was when the dialog opened, so that confirming can tell whether host and port
    // were changed. Empty for a camera typed in by hand.
    std::optional<CameraPrefill> prefill;
};

// Reads as empty when the row is already gone. The text is copied into the returned string while
// the lock still holds the row.
std::string row_text(const WeakRef<AdwEntryRow>& row)
{
    auto alive = row.lock();
    return alive ? gtk_editable_get_text(GTK_EDITABLE(alive.get())) : "";
}

// What a prefilled row stands for: a discovery's name or host is shown cut,
// and one left as it was shown stands for the whole text the camera sent.
std::string row_value(const WeakRef<AdwEntryRow>& row, const std::optional<std::string>& prefilled)
{
    std::string text = row_text(row);
    if (prefilled && text == shown_text(*prefilled))
        return *prefilled;
    return text;
}

// Drops any fraction and limits the result to 16 bits: 8080.9 gives 8080. A row that is gone gives
// 0, which the row itself cannot show because its range starts at 1.
std::uint16_t port_value(const WeakRef<AdwSpinRow>& row)
{
    auto alive = row.lock();
    double value = alive ? adw_spin_row_get_value(alive.get()) : 0;
    // NaN has to be caught first: clamp compares, every comparison with NaN is false, and it would
    // pass through to the integer cast.
    if (std::isnan(value))
        return 0;
    // Clamping comes before the cast because converting a double outside the target's range is
    // undefined behaviour.
    return static_cast<std::uint16_t>(std::clamp(std::trunc(value), 0.0, 65535.0));
}

void on_add_confirmed(const AddDialog& dialog)
{
    AppState& state = *dialog.state;
    const auto& prefill = dialog.prefill;
    std::string host(onvif::trim(row_value(dialog.host, prefill ? std::optional(prefill->host) : std::nullopt)));
    if (host.empty()) {
        show_toast(state, "Inserisci un host o indirizzo IP");
        return;
    }
    std::string name(onvif::trim(row_value(dialog.name, prefill ? std::optional(prefill->name) : std::nullopt)));
    if (name.empty())
        name = host;
    std::uint16_t port = port_value(dialog.port);

    Camera camera = Camera::create(name, host, port, std::string(onvif::trim(row_text(dialog.username))), row_text(dialog.password));
    // The announced address wins over host and port, so it only stays when
    // the user left those as the camera announced them.
    if (prefill && prefill->xaddr && prefill->host == host && (prefill->port == 0 ? 80 : prefill->port) == port) {
        camera.xaddr = prefill->xaddr;
        camera.discovered = true;
    }
    std::string id = camera.id;

    Result<void> saved = state.store.with_write([&](CameraStore& store) {
        store.upsert(std::move(camera));
        return store.save();
    });

    refresh_camera_list(state);
    adw_view_stack_set_visible_child_name(state.view_stack.get(), page::devices);
    show_camera(dialog.state, id, false);
    if (auto window = dialog.window.lock())
        gtk_window_close(window.get());
    show_toast(state, _("Camera aggiunta"));
    report_store_save(state, saved);
}

GtkWidget* entry_row(const char* name, const char* title, const std::string& text)
{
    GtkWidget* row = adw_entry_row_new();
    gtk_widget_set_name(row, name);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    gtk_editable_set_text(GTK_EDITABLE(row), shown_text(text).c_str());
    adw_entry_row_set_activates_default(ADW_ENTRY_ROW(row), TRUE);
    return row;
}

// Enter in the port row activates the dialog's default widget too. The spin
// row offers no such setting: Enter is read by the text it wraps (spin row,
// then spin button, then text), which has one.
void port_activates_default(AdwSpinRow* row)
{
    GtkEditable* editable = GTK_EDITABLE(row);
    // Each turn follows the delegate one level down. If the chain ends without a GtkText, the
    // pointer is null and Enter keeps its usual behaviour.
    while (editable && !GTK_IS_TEXT(editable))
        editable = gtk_editable_get_delegate(editable);
    if (editable)
        gtk_text_set_activates_default(GTK_TEXT(editable), TRUE);
}

} // namespace

void show_add_camera_dialog(const AppStateRef& state, std::optional<CameraPrefill> prefill)
{
    GtkWidget* name = entry_row(widget::add_name_row, "Nome", prefill ? prefill->name : "");
    GtkWidget* host = entry_row(widget::add_host_row, "Host / IP", prefill ? prefill->host : "");
    GtkWidget* port = adw_spin_row_new_with_range(1, 65535, 1);
    gtk_widget_set_name(port, widget::add_port_row);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(port), "Porta ONVIF");
    // Both a missing prefill and an announced port of 0 show 80; on_add_confirmed relies on the
    // same substitution when it compares ports.
    adw_spin_row_set_value(ADW_SPIN_ROW(port), prefill && prefill->port != 0 ? prefill->port : 80);
    port_activates_default(ADW_SPIN_ROW(port));
    GtkWidget* username = entry_row(widget::add_username_row, "Username", "");
    // Built by hand because entry_row makes plain rows. A password row is still an AdwEntryRow, so
    // row_text reads it the same way.
    GtkWidget* password = adw_password_entry_row_new();
    gtk_widget_set_name(password, widget::add_password_row);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(password), "Password");
    adw_entry_row_set_activates_default(ADW_ENTRY_ROW(password), TRUE);

    GtkWidget* group = adw_preferences_group_new();
    for (GtkWidget* row : {name, host, port, username, password})
        adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
    GtkWidget* page = adw_preferences_page_new();
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));

    GtkWidget* cancel = gtk_button_new_with_label("Annulla");
    gtk_widget_set_name(cancel, widget::add_cancel_button);
    GtkWidget* confirm = gtk_button_new_with_label("Aggiungi");
    gtk_widget_set_name(confirm, widget::add_confirm_button);
    gtk_widget_add_css_class(confirm, "suggested-action");

    GtkWidget* header = adw_header_bar_new();
    // With the title buttons hidden at both ends, the header offers just the cancel and confirm
    // buttons.
    adw_header_bar_set_show_start_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), adw_window_title_new("Aggiungi camera", ""));
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), cancel);
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), confirm);

    GtkWidget* toolbar = adw_toolbar_view_new();
    adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(toolbar), header);
    adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(toolbar), page);

    GtkWidget* window = adw_window_new();
    gtk_widget_set_name(window, widget::add_dialog);
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(state->window.get()));
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    gtk_window_set_title(GTK_WINDOW(window), _("Aggiungi camera"));
    // The height of -1 leaves it to the content's natural size.
    gtk_window_set_default_size(GTK_WINDOW(window), 440, -1);
    adw_window_set_content(ADW_WINDOW(window), toolbar);
    // Enter in any row means "Aggiungi", Escape means "Annulla".
    gtk_window_set_default_widget(GTK_WINDOW(window), confirm);

    close_on_click(GTK_BUTTON(cancel), GTK_WINDOW(window));
    close_on_escape(GTK_WINDOW(window));
    // The widgets are held weakly: they live inside the dialog this handler
    // belongs to, so a strong hold would keep a closed dialog alive.
    AddDialog dialog{state, WeakRef<GtkWindow>(GTK_WINDOW(window)), WeakRef<AdwEntryRow>(ADW_ENTRY_ROW(name)),
        WeakRef<AdwEntryRow>(ADW_ENTRY_ROW(host)), WeakRef<AdwSpinRow>(ADW_SPIN_ROW(port)),
        WeakRef<AdwEntryRow>(ADW_ENTRY_ROW(username)), WeakRef<AdwEntryRow>(ADW_ENTRY_ROW(password)),
        std::move(prefill)};
    // The record moves into the closure, prefill included, so neither may be used in this function
    // afterwards.
    connect<void(GtkButton*)>(confirm, "clicked", [dialog = std::move(dialog)](GtkButton*) {
        on_add_confirmed(dialog);
    }).forget();

    gtk_window_present(GTK_WINDOW(window));
}

void on_add_camera_clicked(const AppStateRef& state)
{
    show_add_camera_dialog(state, std::nullopt);
}

} // namespace tessivo::app
