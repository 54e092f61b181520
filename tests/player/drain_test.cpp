// Releasing a recording Player: the drain finishes its file, also while the application quits.
#include "support.h"

#include "rtsp_server.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "common/logging.h"

#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <sstream>

namespace tessivo::test {
namespace {

namespace fs = std::filesystem;

// All tests share one RTSP server, created before the first and deleted after the last, while each
// test gets its own temporary directory. TearDown removes that directory with the recordings, so a
// test has to wait for its drain before it returns.
class Drain : public testing::Test {
public:
    static void SetUpTestSuite() { server = new RtspServer; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    static RtspServer* server;

    void SetUp() override { dir = temporary_directory(); }
    void TearDown() override { fs::remove_all(dir); }

    // Returns a player that already shows frames and has been told to record to path. The drained
    // callback keeps a reference to the caller's vector, which must therefore outlive the player
    // and its drain. A failed creation gives null; a failed start is only recorded as a test
    // failure and the player is still returned.
    std::unique_ptr<Player> recording(StatusLog& log, const std::string& path, std::vector<std::string>& drained)
    {
        auto player = Player::create(server->url(RtspServer::h264), false, log.callback());
        EXPECT_TRUE(player.has_value());
        if (!player)
            return nullptr;
        EXPECT_TRUE(spin_until([&] { return shows_frames(**player); })) << log.first_error();
        (*player)->set_on_drained([&drained](std::string saved) { drained.push_back(std::move(saved)); });
        auto started = (*player)->start_recording(path);
        EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message());
        return std::move(*player);
    }

    std::string dir;
};
RtspServer* Drain::server = nullptr;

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
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Counted just before the release, so that any status report arriving afterwards shows up as a
    // difference.
    std::size_t reports = log.reports.size();
    // The assignment destroys the recording player. Nothing in the test owns it from here on, yet
    // its file still has to be finished.
    slot = std::move(*other);

    ASSERT_TRUE(spin_until([&] { return !drained.empty(); }, 6s));
    // Keeps the loop running a little longer, so that a second drained call or a late status
    // report would be noticed.
    spin_for(200ms);
    EXPECT_EQ(drained, std::vector<std::string>{path});
    EXPECT_EQ(log.reports.size(), reports) << "the released player's callback was called";
    EXPECT_EQ(recording_faults(path, seconds), "");
}

// Here the release comes while the stop is still finishing the file. The result must be reported
// once, through the drained callback, and not as RecordingSaved to the status callback of a player
// that is gone.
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
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    player.reset();

    ASSERT_TRUE(spin_until([&] { return !drained.empty(); }, 6s));
    spin_for(200ms);
    EXPECT_EQ(drained.size(), 1u);
    EXPECT_EQ(log.count<player_status::RecordingSaved>(), 0);
    EXPECT_EQ(recording_faults(path, seconds), "");
}

TEST_F(Drain, AFileThatCannotBeFinishedEndsTheDrainAfterFiveSeconds)
{
    std::ostringstream lines;
    auto& logger = log::target("tessivo::player");
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
    logger.sinks().push_back(sink);

    StatusLog log;
    std::vector<std::string> drained;
    std::string path = dir + "/stuck.mkv";
    auto player = recording(log, path, drained);
    ASSERT_TRUE(player);
    spin_for(500ms);
    // Hold up everything behind the muxer, as a hung disk would.
    GstElement* file_sink = nullptr;
    GstIterator* it = gst_bin_iterate_sinks(GST_BIN(player->pipeline()));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        // GStreamer names elements after their factory plus a running number, such as filesink0,
        // so only the prefix can be relied on.
        if (std::string(GST_OBJECT_NAME(element)).starts_with("filesink"))
            file_sink = element;
        // Drops the reference held by the value. The file_sink pointer stays usable because the
        // pipeline still owns the element.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    ASSERT_NE(file_sink, nullptr);
    GstPad* pad = gst_element_get_static_pad(file_sink, "sink");
    // A blocking probe that returns GST_PAD_PROBE_OK leaves the pad blocked. Neither data nor the
    // end-of-stream event reaches the file sink, so the file cannot be completed.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }, nullptr, nullptr);
    gst_object_unref(pad);

    player.reset();
    // Eight seconds leave room beyond the five the drain is given. The log is watched because an
    // unfinished file produces no drained call.
    ASSERT_TRUE(spin_until([&] { return lines.str().find("not finished") != std::string::npos; }, 8s)) << lines.str();
    spin_for(100ms);
    EXPECT_NE(lines.str().find("recording " + path + " was not finished"), std::string::npos) << lines.str();
    EXPECT_TRUE(drained.empty());
    // The sink writes to the local stream and must leave the logger before that stream is
    // destroyed. It was pushed last, so pop_back removes this one.
    logger.sinks().pop_back();
}

// The application's last window closes while a recording runs: the
// application lives on until the file is finished.
TEST_F(Drain, QuittingTheApplicationFinishesTheFile)
{
    // Gathers what the GLib callbacks share, since a plain C callback can carry only one pointer.
    // It lives on the test's stack, which works because g_application_run returns before the
    // function does.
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

    // A non-unique application does not hand its activation to another running instance, so
    // activate runs in this process.
    GApplication* application = g_application_new("ai.orvalen.Tessivo.DrainTest", G_APPLICATION_NON_UNIQUE);
    connect<void(GApplication*)>(application, "activate", [&run](GApplication* app) {
        // What the main window does while it is open.
        g_application_hold(app);
        run.player = run.test->recording(run.log, run.path, run.drained);
        if (!run.player) {
            g_application_release(app);
            return;
        }
        run.begin = std::chrono::steady_clock::now();
        g_timeout_add_once(2000, [](gpointer data) {
            auto* r = static_cast<Run*>(data);
            r->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - r->begin).count();
            // The window closes: its player goes, and so does its hold.
            r->player.reset();
            // With this hold gone, only the drain can keep the application running; otherwise
            // g_application_run would return with the recording unfinished.
            g_application_release(g_application_get_default());
        }, &run);
    }).forget();
    // The shutdown signal comes after the main loop has ended, so the flag tells whether the
    // drained callback ran while the application was still alive. The swapped connection passes
    // run as the first argument.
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
