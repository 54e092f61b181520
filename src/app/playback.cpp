// The camera page's Player: started by Play, released by Stop, recording on the record toggle.
#include "app/playback.h"

#include <unistd.h>

#include <format>
#include <memory>
#include <utility>

#include "app/file_names.h"
#include "common/timestamp.h"
#include "app/widgets.h"
#include "common/text.h"
#include "settings/settings.h"

namespace tessivo::app {

namespace {

void set_recording_look(GtkButton* button)
{
    gtk_widget_add_css_class(GTK_WIDGET(button), "destructive-action");
    gtk_button_set_icon_name(button, "media-playback-stop-symbolic");
    gtk_widget_set_tooltip_text(GTK_WIDGET(button), "Ferma registrazione");
}

void set_sensitive(const WeakRef<GtkButton>& button, bool sensitive)
{
    if (auto shown = button.lock())
        gtk_widget_set_sensitive(GTK_WIDGET(shown.get()), sensitive);
}

void set_status(const PlaybackControls& controls, const std::string& text)
{
    if (auto label = controls.status_label.lock())
        set_label_text(label.get(), text);
}

// The idle look of the record button.
void reset_record_button(GtkButton* button)
{
    gtk_widget_remove_css_class(GTK_WIDGET(button), "destructive-action");
    gtk_button_set_icon_name(button, "media-record-symbolic");
    gtk_widget_set_tooltip_text(GTK_WIDGET(button), "Avvia registrazione");
}

// Where a released Player's recording is reported once the drain finished
// its file, or gave it up. Weak: a drain may outlive the window.
void drained_report(const std::weak_ptr<AppState>& state, const WeakRef<GtkButton>& record_button, const std::string& text)
{
    auto alive = state.lock();
    if (!alive)
        return;
    show_toast(*alive, text);
    // The page may have a new recording running by now; its look stays.
    bool recording = alive->player.with_read(
        [](const std::unique_ptr<Player>& player) { return player && player->is_recording(); });
    if (auto button = record_button.lock(); button && !recording)
        reset_record_button(button.get());
}

void report_drains(Player& player, const AppStateRef& state, const WeakRef<GtkButton>& record_button)
{
    std::weak_ptr<AppState> weak = state;
    player.set_on_drained(
        [weak, record_button](std::string path) {
            drained_report(weak, record_button, "Registrazione salvata: " + valid_utf8(path));
        },
        [weak, record_button](std::string, std::string message) {
            drained_report(weak, record_button, "Impossibile registrare: " + message);
        });
}

// The status callback of the page's Player.
void on_player_status(const AppStateRef& state, const PlaybackControls& controls, const PlayerStatus& status)
{
    namespace ps = player_status;
    if (const auto* buffering = std::get_if<ps::Buffering>(&status)) {
        set_status(controls, std::format("Buffering… {}%", buffering->percent));
    } else if (std::holds_alternative<ps::Playing>(status)) {
        set_status(controls, "");
    } else if (std::holds_alternative<ps::Stopped>(status)) {
        set_status(controls, "Fermato");
    } else if (const auto* error = std::get_if<ps::Error>(&status)) {
        set_status(controls, "Errore: " + error->message);
    }

    if (std::holds_alternative<ps::Stopped>(status) || std::holds_alternative<ps::Error>(status)) {
        set_sensitive(controls.play_button, true);
        set_sensitive(controls.stop_button, false);
    }

    if (const auto* saved = std::get_if<ps::RecordingSaved>(&status)) {
        show_toast(*state, "Registrazione salvata: " + valid_utf8(saved->path));
        if (auto button = controls.record_button.lock())
            reset_record_button(button.get());
    }
    // A recording that ended without a finished file: why, and what became of it.
    if (const auto* failed = std::get_if<ps::RecordingFailed>(&status)) {
        show_toast(*state, "Impossibile registrare: " + failed->message);
        if (auto button = controls.record_button.lock())
            reset_record_button(button.get());
    }
}

} // namespace

void on_play_clicked(const AppStateRef& state, const SharedCell<std::optional<std::string>>& page_stream_url,
    const PlaybackControls& controls)
{
    std::optional<std::string> url = page_stream_url->get();
    if (!url) {
        show_toast(*state, "Prima risolvi lo stream della camera");
        return;
    }
    bool udp = false;
    if (auto transport = controls.transport.lock())
        udp = gtk_drop_down_get_selected(transport.get()) == 1;

    auto created = Player::create(*url, udp,
        [state, controls](PlayerStatus status) { on_player_status(state, controls, status); });
    if (!created) {
        show_toast(*state, "Impossibile avviare il player: " + created.error().message());
        return;
    }
    std::unique_ptr<Player> player = std::move(*created);
    report_drains(*player, state, controls.record_button);

    if (auto picture = controls.picture.lock())
        gtk_picture_set_paintable(picture.get(), player->paintable());
    // The Player that played before goes only once the slot is free again:
    // its release may finish a recording and come back into the slot.
    std::unique_ptr<Player> previous = state->player.replace(std::move(player));
    previous.reset();

    set_status(controls, "Connessione…");
    set_sensitive(controls.play_button, false);
    set_sensitive(controls.stop_button, true);
}

void stop_camera_player(AppState& state)
{
    // No stop of the recording and no NULL state here: releasing the Player
    // hands a running recording to the stream engine, which finishes the file.
    std::unique_ptr<Player> player = state.player.replace(nullptr);
    player.reset();
}

void on_stop_clicked(const AppStateRef& state, const PlaybackControls& controls)
{
    stop_camera_player(*state);

    if (auto picture = controls.picture.lock())
        gtk_picture_set_paintable(picture.get(), nullptr);
    set_status(controls, "Fermato");
    set_sensitive(controls.play_button, true);
    set_sensitive(controls.stop_button, false);
}

void on_record_clicked(const AppStateRef& state, const std::string& id, GtkButton* button)
{
    auto player = state->player.read();
    if (!*player) {
        show_toast(*state, "Avvia prima la riproduzione (Play)");
        return;
    }
    if ((*player)->is_recording()) {
        (*player)->stop_recording();
        show_toast(*state, "Arresto registrazione…");
        return;
    }

    auto camera = copy_camera(*state, id);
    std::string name = camera ? camera->name : std::string("camera");
    std::filesystem::path folder = settings::recordings_dir(state->settings.get());
    if (auto made = make_recordings_folder(folder); !made) {
        show_toast(*state, "Impossibile registrare: " + made.error().message());
        return;
    }
    std::string timestamp = local_time_stamp();

    // The name is taken now, with an empty file, so that a recording of the
    // same second never overwrites this one (nor this one an older file).
    auto reserved = create_new_file(folder, file_name_slug(name), timestamp, ".mkv");
    if (!reserved) {
        show_toast(*state, "Impossibile registrare: " + reserved.error().message());
        return;
    }
    ::close(reserved->fd);
    std::string path = reserved->path.string();

    auto started = (*player)->start_recording(path);
    if (!started) {
        std::error_code ignored;
        std::filesystem::remove(reserved->path, ignored);
        show_toast(*state, "Impossibile registrare: " + started.error().message());
        return;
    }
    set_recording_look(button);
    show_toast(*state, "Registrazione avviata → " + valid_utf8(path));
}

} // namespace tessivo::app
