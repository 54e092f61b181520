// The snapshot button, its download job and the file the image is written to.
#include "app/snapshot.h"

#include "app/background.h"
#include "app/file_names.h"
#include "common/timestamp.h"
#include "app/widgets.h"
#include "common/text.h"
#include "onvif/client/snapshot.h"
#include "settings/settings.h"

namespace tessivo::app {

namespace {

// The job's continuation: writes the image to a new file and tells the user.
void on_snapshot_fetched(const AppStateRef& state, const WeakRef<GtkButton>& button,
    const SnapshotDestination& destination, const Result<std::string>& image)
{
    if (auto shown = button.lock())
        gtk_widget_set_sensitive(GTK_WIDGET(shown.get()), TRUE);
    if (!image) {
        show_toast(*state, "Snapshot fallito: " + image.error().message());
        return;
    }
    if (auto made = make_recordings_folder(destination.folder); !made) {
        show_toast(*state, "Errore salvataggio: " + made.error().message());
        return;
    }
    // A new file every time: a snapshot of the same second gets "-2", and
    // no file that exists is ever truncated.
    auto created = create_new_file(destination.folder, destination.slug, destination.timestamp, ".jpg");
    if (!created) {
        show_toast(*state, "Errore salvataggio: " + created.error().message());
        return;
    }
    if (auto written = write_and_close(*created, *image); !written) {
        show_toast(*state, "Errore salvataggio: " + written.error().message());
        return;
    }
    show_toast(*state, "Snapshot salvato: " + valid_utf8(created->path.string()));
}

} // namespace

void on_snapshot_clicked(const AppStateRef& state, const SnapshotSource& source,
    const SharedCell<std::optional<std::string>>& page_profile_token, GtkButton* button)
{
    std::optional<std::string> token = page_profile_token->get();
    if (!token) {
        show_toast(*state, "Attendi il caricamento dei metadati");
        return;
    }
    gtk_widget_set_sensitive(GTK_WIDGET(button), FALSE);
    SnapshotDestination destination{
        settings::recordings_dir(state->settings.get()), file_name_slug(source.name), local_time_stamp()};
    run_in_background(
        [device_url = source.device_url, username = source.username, password = source.password,
            token = std::move(*token)] { return onvif::fetch_snapshot(device_url, username, password, token); },
        [state, button = WeakRef<GtkButton>(button), destination = std::move(destination)](
            Result<std::string> image) { on_snapshot_fetched(state, button, destination, image); });
}

} // namespace tessivo::app
