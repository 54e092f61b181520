// The removal confirmation and what "Rimuovi" does: store, file, player, page and list.
#include "app/removal.h"

#include <adwaita.h>
#include <glib/gi18n.h>

#include <optional>

#include "app/camera_list.h"
#include "app/playback.h"
#include "app/names.h"
#include "app/widgets.h"
#include "common/text.h"

namespace tessivo::app {

namespace {

// Builds and presents the confirmation for the current camera; returns at once.
void confirm_remove_camera(const AppStateRef& state)
{
    std::optional<std::string> id = state->current_id.get();
    if (!id)
        return;
    auto camera = copy_camera(*state, *id);
    std::string name = camera ? camera->name : std::string();
    std::string body = "«" + shown_text(name) + "» verrà eliminata dall'elenco.";

    // AdwMessageDialog is deprecated in favour of AdwAlertDialog, but the
    // confirmation is meant to be a dialog window of its own over the main window.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* dialog = adw_message_dialog_new(GTK_WINDOW(state->window.get()), _("Rimuovere la camera?"), nullptr);
    AdwMessageDialog* message = ADW_MESSAGE_DIALOG(dialog);
    // The body is plain text: a name with "&" or "<" shows as written.
    adw_message_dialog_set_body_use_markup(message, FALSE);
    adw_message_dialog_set_body(message, body.c_str());
    adw_message_dialog_add_response(message, "cancel", _("Annulla"));
    adw_message_dialog_add_response(message, "delete", _("Rimuovi"));
    adw_message_dialog_set_response_appearance(message, "delete", ADW_RESPONSE_DESTRUCTIVE);
    adw_message_dialog_set_default_response(message, "cancel");
    adw_message_dialog_set_close_response(message, "cancel");
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_set_name(dialog, widget::remove_dialog);

    connect<void(AdwMessageDialog*, const char*)>(dialog, "response",
        [state, id = *id](AdwMessageDialog*, const char* response) {
            on_remove_response(state, id, response ? response : "");
        }).forget();
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace

void on_remove_clicked(const AppStateRef& state)
{
    confirm_remove_camera(state);
}

void on_remove_response(const AppStateRef& state, const std::string& id, std::string_view response)
{
    if (response != "delete")
        return;
    Result<void> saved = state->store.with_write([&](CameraStore& store) {
        store.remove(id);
        return store.save();
    });
    // A recording of the page is finished by the stream engine before its
    // player goes, and reported when the file is complete.
    stop_camera_player(*state);
    state->current_id.set(std::nullopt);
    adw_bin_set_child(state->detail_bin.get(), build_empty_detail_page());
    refresh_camera_list(*state);
    show_toast(*state, _("Camera rimossa"));
    report_store_save(*state, saved);
}

} // namespace tessivo::app
