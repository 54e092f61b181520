// Closing the main window while the camera page records: the application lives on until the file is finished.
//
// Runs the real application loop (g_application_run) under a display of its
// own, with a real RTSP server on 127.0.0.1 as the camera's stream.
#include <gtest/gtest.h>

#include <adwaita.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "common/gobject_ptr.h"
#include "rtsp_server.h"
#include "support.h"

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Records from a local RTSP server in a real application, closes the window in the middle of the
// recording and checks that the file was finished before the application ended. One Closing is
// shared by the activate handler, the step timer, the player's callbacks and the shutdown handler.
// Its flags follow the run: playing lets step start the recording, and closed notes that the
// window was asked to close. The state is held weakly, so the test itself does not keep it alive
// and can see whether it was released in time.
struct Closing {
    std::string path;
    std::unique_ptr<RtspServer> server;
    std::weak_ptr<app::AppState> state;
    bool playing = false;
    bool started = false;
    bool closed = false;
    std::vector<std::string> drained;
    bool drained_before_exit = false;
    bool state_released_before_exit = false;
    std::string failure;
};

// One step of the run, every 50 ms: record once the stream plays, close the
// window once the file grows.
gboolean step(gpointer data)
{
    auto* run = static_cast<Closing*>(data);
    // The strong reference lasts for one step; once the state is gone there is nothing left to
    // drive and the timer ends.
    auto state = run->state.lock();
    if (!state)
        return G_SOURCE_REMOVE;
    if (run->playing && !run->started) {
        auto started = state->player.with_read([&](const std::unique_ptr<Player>& player) {
            return player->start_recording(run->path);
        });
        if (!started) {
            run->failure = started.error().message();
            // Closing the window lets the application loop end, so the failure is reported by the
            // checks after it instead of hanging the test.
            gtk_window_close(GTK_WINDOW(state->window.get()));
            return G_SOURCE_REMOVE;
        }
        run->started = true;
    }
    std::error_code error;
    if (run->started && std::filesystem::file_size(run->path, error) > 64 * 1024) {
        run->closed = true;
        gtk_window_close(GTK_WINDOW(state->window.get()));
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

TEST(CloseWindow, RecordingIsFinishedBeforeTheApplicationEnds)
{
    Closing run;
    run.path = temporary_directory() + "/closing.mkv";
    run.server = std::make_unique<RtspServer>();

    // Non-unique means that no other running instance can take over the activation.
    AdwApplication* application = adw_application_new("ai.orvalen.Tessivo.CloseTest", G_APPLICATION_NON_UNIQUE);
    connect<void(GApplication*)>(application, "activate", [&run](GApplication* app) {
        auto state = app::build_main_window(ADW_APPLICATION(app));
        run.state = state;
        auto player = Player::create(run.server->url(RtspServer::h264), false, [&run](PlayerStatus status) {
            if (std::holds_alternative<player_status::Playing>(status))
                run.playing = true;
        });
        ASSERT_TRUE(player.has_value()) << player.error().message();
        (*player)->set_on_drained([&run](std::string path) { run.drained.push_back(std::move(path)); });
        state->player.set(std::move(*player));
        g_timeout_add(50, step, &run);
    }).forget();
    // The shutdown signal comes after the main loop has ended but before g_application_run
    // returns, so both facts are sampled here; checked later, they could not show the order.
    g_signal_connect_swapped(application, "shutdown", G_CALLBACK(+[](Closing* r) {
        r->drained_before_exit = !r->drained.empty();
        r->state_released_before_exit = r->state.expired();
    }), &run);

    int status = g_application_run(G_APPLICATION(application), 0, nullptr);
    g_object_unref(application);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(run.failure, "");
    EXPECT_TRUE(run.closed);
    EXPECT_TRUE(run.drained_before_exit);
    // Comparing the whole vector also proves that the drained callback ran exactly once.
    EXPECT_EQ(run.drained, std::vector<std::string>{run.path});
    EXPECT_TRUE(run.state_released_before_exit);
    auto info = read_recording(run.path);
    EXPECT_TRUE(info.readable) << info.problem;
    EXPECT_EQ(info.container, "video/x-matroska");
    EXPECT_TRUE(info.seekable);
    EXPECT_GT(info.duration_s, 0);
}

} // namespace
