// Releasing a recording Player: the drain finishes its file, also while the application quits.
#include "support.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace tessivo::test {
namespace {

class Drain : public ServerTest {
public:

    // Returns a player that already shows frames and has been told to record, or nullptr when none
    // could be created. The drain calls back after the player is gone, so `drained` must outlive
    // the drain and not just the player.
    std::unique_ptr<Player> recording(StatusLog& log, const std::string& path, std::vector<std::string>& drained)
    {
        auto player = Player::create(server->url(RtspServer::h264), false, log.callback());
        // EXPECT and a return by hand, since an ASSERT cannot be used in a function that returns a
        // value. The tests check the pointer themselves.
        EXPECT_TRUE(player.has_value());
        if (!player)
            return nullptr;
        EXPECT_TRUE(spin_until([&] { return shows_frames(**player); })) << log.first_error();
        (*player)->set_on_drained([&drained](std::string saved) { drained.push_back(std::move(saved)); });
        auto started = (*player)->start_recording(path);
        EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message());
        return std::move(*player);
    }
};

TEST_F(Drain, ReplacingARecordingPlayerFinishesItsFile)
{
    StatusLog log;
    std::vector<std::string> drained;
    std::string path = dir + "/switched.mkv";
    auto slot = recording(log, path, drained);
    ASSERT_TRUE(slot);
    auto begin = std::chrono::steady_clock::now();
    spin_for(2000ms);

    // The user opens another camera: the slot takes the new player.
    StatusLog next;
    auto other = Player::create(server->url(RtspServer::h265), false, next.callback());
    ASSERT_TRUE(other);
    // Both values are taken just before the old player goes: the length its file should have, and
    // the number of reports that must not grow afterwards.
    double seconds = seconds_since(begin);
    std::size_t reports = log.reports.size();
    // The assignment destroys the recording player, and that starts its drain. The new player is
    // already running by then, as when a user switches cameras.
    slot = std::move(*other);

    ASSERT_TRUE(spin_until([&] { return !drained.empty(); }, 6s));
    // Keeps the main loop running a little longer, so that a second drained callback or a late
    // status report would still be caught.
    spin_for(200ms);
    EXPECT_EQ(drained, std::vector<std::string>{path});
    EXPECT_EQ(log.reports.size(), reports) << "the released player's callback was called";
    EXPECT_EQ(recording_faults(path, seconds), "");
}

TEST_F(Drain, ReleaseRightAfterStopStillFinishesTheFile)
{
    StatusLog log;
    std::vector<std::string> drained;
    std::string path = dir + "/removed.mkv";
    auto player = recording(log, path, drained);
    ASSERT_TRUE(player);
    auto begin = std::chrono::steady_clock::now();
    spin_for(1500ms);
    // Removing the camera: stop, then release at once.
    player->stop_recording();
    double seconds = seconds_since(begin);
    // Comes before the main loop has run again, so the stop has had no chance to report. The end
    // of the file is then told once, through the drained callback, and never as RecordingSaved.
    player.reset();

    ASSERT_TRUE(spin_until([&] { return !drained.empty(); }, 6s));
    spin_for(200ms);
    EXPECT_EQ(drained.size(), 1u);
    EXPECT_EQ(log.count<player_status::RecordingSaved>(), 0);
    EXPECT_EQ(recording_faults(path, seconds), "");
}

TEST_F(Drain, AFileThatCannotBeFinishedEndsTheDrainAfterFiveSecondsAndSaysSo)
{
    StatusLog log;
    std::vector<std::string> drained;
    std::vector<std::string> failed;
    std::string path = dir + "/stuck.mkv";
    auto player = recording(log, path, drained);
    ASSERT_TRUE(player);
    // Takes the place of the callback set by recording() and adds one for failure, so that the
    // test can tell which of the two is called.
    player->set_on_drained([&drained](std::string saved) { drained.push_back(std::move(saved)); },
        [&failed](std::string, std::string message) { failed.push_back(std::move(message)); });
    // The file holds a picture, then everything behind the muxer is held up,
    // as a hung disk would.
    ASSERT_TRUE(spin_until([&] {
        std::error_code error;
        return std::filesystem::file_size(path, error) > 32 * 1024;
    }));
    GstElement* file_sink = find_element(*player, "filesink");
    ASSERT_NE(file_sink, nullptr);
    GstPad* pad = gst_element_get_static_pad(file_sink, "sink");
    // A blocking probe that returns GST_PAD_PROBE_OK keeps the pad blocked, so neither data nor
    // the end of the stream reaches the file sink and the drain cannot complete.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }, nullptr, nullptr);
    gst_object_unref(pad);

    player.reset();
    // Waits longer than the five seconds the drain is given, so that its own time limit ends it
    // and not this one.
    ASSERT_TRUE(spin_until([&] { return !failed.empty(); }, 8s));
    spin_for(100ms);
    EXPECT_EQ(failed, std::vector<std::string>{std::string(unfinished_message)
        + "; what was recorded until then is kept in " + path});
    EXPECT_TRUE(drained.empty());
    EXPECT_TRUE(std::filesystem::exists(path));
}

// The application's last window closes while a recording runs: the
// application lives on until the file is finished.
TEST_F(Drain, QuittingTheApplicationFinishesTheFile)
{
    // Holds everything the callbacks share. Members are destroyed in reverse order, so the player
    // goes before the log and the list that its callbacks write to.
    struct Run {
        Drain* test;
        std::string path;
        StatusLog log;
        std::vector<std::string> drained;
        std::unique_ptr<Player> player;
        std::chrono::steady_clock::time_point begin;
        double seconds = 0;
        bool drained_before_exit = false;
    } run{this, dir + "/quit.mkv"};

    GApplication* application = g_application_new("ai.orvalen.Tessivo.DrainTest", G_APPLICATION_NON_UNIQUE);
    connect<void(GApplication*)>(application, "activate", [&run](GApplication* app) {
        // What the main window does while it is open.
        g_application_hold(app);
        run.player = run.test->recording(run.log, run.path, run.drained);
        // Without a player there is nothing to wait for; giving the hold back lets
        // g_application_run return, so that the test fails instead of hanging.
        if (!run.player) {
            g_application_release(app);
            return;
        }
        run.begin = std::chrono::steady_clock::now();
        // Plain C callbacks cannot capture, so the state travels as a pointer to `run`. It stays
        // valid because g_application_run does not return before the loop has ended.
        g_timeout_add_once(2000, [](gpointer data) {
            auto* r = static_cast<Run*>(data);
            r->seconds = seconds_since(r->begin);
            // The window closes: its player goes, and so does its hold.
            r->player.reset();
            // The test's last hold is gone here, while the drain has only just begun. From now on,
            // only a hold taken for the drain can keep the application running.
            g_application_release(g_application_get_default());
        }, &run);
    }).forget();
    // "shutdown" is emitted once the main loop has ended, so this records whether the file was
    // finished while the application was still alive. Looking at `drained` after the run would not
    // show that.
    g_signal_connect_swapped(application, "shutdown", G_CALLBACK(+[](Run* r) { r->drained_before_exit = !r->drained.empty(); }), &run);

    int status = g_application_run(application, 0, nullptr);
    g_object_unref(application);

    EXPECT_EQ(status, 0);
    EXPECT_TRUE(run.drained_before_exit);
    EXPECT_EQ(run.drained, std::vector<std::string>{run.path});
    EXPECT_EQ(recording_faults(run.path, run.seconds), "");
}

} // namespace
} // namespace tessivo::test
