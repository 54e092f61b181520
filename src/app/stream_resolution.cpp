// The resolve button, its job and the continuation that stores the camera's stream address.
#include "app/stream_resolution.h"

#include <utility>

#include "app/background.h"
#include "app/widgets.h"
#include "cameras/rtsp_credentials.h"

namespace tessivo::app {

namespace {

// Asks the camera for its stream address in a background job, then stores the answer in the camera
// list and offers it to the page. The click copies the device address and login first, so the job
// itself touches neither the store nor a widget. The button stays disabled until the continuation
// runs, on success or failure. Widgets are held weakly: if the page closes meanwhile, its updates
// are skipped but the store is still written.
constexpr const char* resolve_label = "Risolvi stream";
constexpr const char* resolving_label = "Risoluzione…";

// The job's continuation: stores the address, saves the camera list, tells the user.
void on_stream_resolved(const AppStateRef& state, const std::string& id,
    const SharedCell<std::optional<std::string>>& page_stream_url, const ResolveTargets& targets,
    const Result<onvif::ResolvedStream>& resolved)
{
    if (auto button = targets.resolve_button.lock()) {
        gtk_widget_set_sensitive(GTK_WIDGET(button.get()), TRUE);
        gtk_button_set_label(button.get(), resolve_label);
    }
    if (!resolved) {
        show_toast(*state, "Risoluzione fallita: " + resolved.error().message());
        return;
    }

    // The camera is looked up again because it may have been removed during the job; then there is
    // no address for the page. The stored address is the one received, and the login is added only
    // to the page's copy.
    auto [with_credentials, saved] = state->store.with_write([&](CameraStore& store) {
        std::optional<std::string> address;
        if (Camera* camera = store.find(id)) {
            camera->rtsp_uri = resolved->rtsp_uri;
            address = rtsp_url_with_credentials(resolved->rtsp_uri, camera->username, camera->password);
        }
        return std::pair(std::move(address), store.save());
    });
    // An address already in the page (stored, from the metadata or chosen
    // in the profile drop-down) stays what Play plays.
    if (with_credentials) {
        // Test and assignment share one write access, so no other writer of the cell can come
        // between them.
        page_stream_url->with_write([&](std::optional<std::string>& url) {
            if (!url)
                url = std::move(*with_credentials);
        });
    }

    // The row shows the address as received, without the password added for playing.
    if (auto row = targets.stream_row.lock())
        set_row_subtitle(row.get(), resolved->rtsp_uri);
    if (auto play = targets.play_button.lock())
        gtk_widget_set_sensitive(GTK_WIDGET(play.get()), TRUE);
    show_toast(*state, "Stream risolto (profilo " + resolved->profile_name + ")");
    report_store_save(*state, saved);
}

} // namespace

void on_resolve_clicked(const AppStateRef& state, const std::string& id,
    const SharedCell<std::optional<std::string>>& page_stream_url, const ResolveTargets& targets)
{
    std::optional<Camera> camera = copy_camera(*state, id);
    if (!camera)
        return;
    if (auto button = targets.resolve_button.lock()) {
        gtk_widget_set_sensitive(GTK_WIDGET(button.get()), FALSE);
        gtk_button_set_label(button.get(), resolving_label);
    }
    run_in_background(
        [device_url = device_service_url(*camera), username = camera->username, password = camera->password] {
            return onvif::resolve_stream(device_url, username, password);
        },
        [state, id, page_stream_url, targets](Result<onvif::ResolvedStream> resolved) {
            on_stream_resolved(state, id, page_stream_url, targets, resolved);
        });
}

} // namespace tessivo::app
