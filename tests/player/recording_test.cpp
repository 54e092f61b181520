// The recording branch against a real RTSP server: finished files read back, and its edge cases.
#include "support.h"

#include "rtsp_server.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tessivo::test {
namespace {

namespace fs = std::filesystem;

class Recording : public testing::Test {
protected:
    static void SetUpTestSuite() { server = new RtspServer; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    static RtspServer* server;

    void SetUp() override { dir = temporary_directory(); }
    void TearDown() override { fs::remove_all(dir); }

    // A player whose video pad is there and whose picture runs.
    std::unique_ptr<Player> playing(std::string_view mount, bool udp, StatusLog& log)
    {
        auto player = Player::create(server->url(mount), udp, log.callback());
        EXPECT_TRUE(player.has_value()) << (player ? "" : player.error().message());
        if (!player)
            return nullptr;
        EXPECT_TRUE(spin_until([&] { return shows_frames(**player); })) << log.first_error();
        return std::move(*player);
    }

    // Records for `seconds`, stops and waits for the saved report; the time recorded.
    double record(Player& player, StatusLog& log, const std::string& path, std::chrono::milliseconds time)
    {
        auto started = player.start_recording(path);
        EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message());
        auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(player.is_recording());
        spin_for(time);
        player.stop_recording();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        EXPECT_TRUE(spin_until([&] { return log.count<player_status::RecordingSaved>() > 0; }));
        return seconds;
    }

    std::string dir;
};
RtspServer* Recording::server = nullptr;

struct Case {
    const char* name;
    std::string_view mount;
    bool udp;
    const char* codec;
};

class Codecs : public Recording, public testing::WithParamInterface<Case> {};

TEST_P(Codecs, StopFinishesACompleteFile)
{
    StatusLog log;
    auto player = playing(GetParam().mount, GetParam().udp, log);
    ASSERT_TRUE(player);
    std::string path = dir + "/camera-20260101-120000.mkv";
    // is_recording is already false when the saved report arrives.
    bool recording_in_callback = true;
    log.on_report = [&](const PlayerStatus& status) {
        if (std::holds_alternative<player_status::RecordingSaved>(status))
            recording_in_callback = player->is_recording();
    };
    double seconds = record(*player, log, path, 2500ms);
    EXPECT_FALSE(recording_in_callback);

    ASSERT_EQ(log.count<player_status::RecordingSaved>(), 1);
    for (const auto& report : log.reports) {
        if (auto* saved = std::get_if<player_status::RecordingSaved>(&report)) {
            EXPECT_EQ(saved->path, path);
        }
    }
    EXPECT_EQ(recording_faults(path, seconds), "");
    EXPECT_EQ(read_recording(path).video.at(0), GetParam().codec);
    // The branch is gone and the picture goes on.
    EXPECT_EQ(element_count(*player), 6);
    EXPECT_EQ(log.count<player_status::Error>(), 0) << log.first_error();
}

INSTANTIATE_TEST_SUITE_P(Player, Codecs,
    testing::Values(Case{"h264_tcp", RtspServer::h264, false, "video/x-h264"},
        Case{"h265_udp", RtspServer::h265, true, "video/x-h265"},
        Case{"audio_left_out", RtspServer::h264_audio, false, "video/x-h264"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Recording, TwoVideoStreamsRecordThePictureStream)
{
    StatusLog log;
    auto player = playing(RtspServer::two_videos, false, log);
    ASSERT_TRUE(player);
    std::string path = dir + "/two.mkv";
    double seconds = record(*player, log, path, 2000ms);
    EXPECT_EQ(recording_faults(path, seconds), "");
    // The first video stream (H.264) is the one linked to the tee.
    EXPECT_EQ(read_recording(path).video.at(0), "video/x-h264");
    EXPECT_EQ(log.count<player_status::Error>(), 0) << log.first_error();
}

TEST_F(Recording, ACutOffFileFailsTheCheck)
{
    StatusLog log;
    auto player = playing(RtspServer::h264, false, log);
    ASSERT_TRUE(player);
    std::string path = dir + "/cut.mkv";
    ASSERT_TRUE(player->start_recording(path).has_value());
    spin_for(2000ms);
    // What a stop by hand does to a running recording: no end reaches the muxer.
    gst_element_set_state(GST_ELEMENT(player->pipeline()), GST_STATE_NULL);
    player.reset();
    ASSERT_TRUE(fs::exists(path));
    EXPECT_GT(fs::file_size(path), 0u);
    EXPECT_NE(recording_faults(path, 2.0), "");
}

TEST_F(Recording, StartBeforeTheVideoPadIsRefused)
{
    StatusLog log;
    auto player = Player::create(server->url(RtspServer::h264), false, log.callback());
    ASSERT_TRUE(player);
    auto started = (*player)->start_recording(dir + "/early.mkv");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "stream not ready yet — start playback first");
    EXPECT_FALSE((*player)->is_recording());
    EXPECT_FALSE(fs::exists(dir + "/early.mkv"));
}

TEST_F(Recording, StartWhileRecordingKeepsTheFirstFile)
{
    StatusLog log;
    auto player = playing(RtspServer::h264, false, log);
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->start_recording(dir + "/first.mkv").has_value());
    EXPECT_TRUE(player->start_recording(dir + "/second.mkv").has_value());
    EXPECT_EQ(element_count(*player), 11);
    spin_for(1500ms);
    // A second stop while the first is under way finishes nothing twice.
    player->stop_recording();
    player->stop_recording();
    ASSERT_TRUE(spin_until([&] { return log.count<player_status::RecordingSaved>() > 0; }));
    player->stop_recording();
    spin_for(300ms);
    EXPECT_EQ(log.count<player_status::RecordingSaved>(), 1);
    EXPECT_FALSE(fs::exists(dir + "/second.mkv"));
    EXPECT_EQ(recording_faults(dir + "/first.mkv", 1.5), "");
}

TEST_F(Recording, StopWhileIdleDoesNothing)
{
    StatusLog log;
    auto player = playing(RtspServer::h264, false, log);
    ASSERT_TRUE(player);
    player->stop_recording();
    spin_for(200ms);
    EXPECT_EQ(log.count<player_status::RecordingSaved>(), 0);
    EXPECT_EQ(element_count(*player), 6);
}

TEST_F(Recording, AFailedStartLeavesNothingAndANewStartWorks)
{
    StatusLog log;
    auto player = playing(RtspServer::h264, false, log);
    ASSERT_TRUE(player);
    auto failed = player->start_recording(dir + "/missing/directory/file.mkv");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Failed to sync state with parent");
    EXPECT_FALSE(player->is_recording());
    EXPECT_EQ(element_count(*player), 6);
    GstElement* tee = nullptr;
    // Only the picture's pad is left on the tee.
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(player->pipeline()));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        if (std::string(GST_OBJECT_NAME(element)).starts_with("tee"))
            tee = element;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    ASSERT_NE(tee, nullptr);
    EXPECT_EQ(tee->numsrcpads, 1);

    auto invalid = player->start_recording(std::string("/tmp/\xff\xfe.mkv"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message(), "non-UTF8 path");

    // The picture is not left paused by the failed branch.
    EXPECT_TRUE(spin_until([&] {
        GstState state = GST_STATE_NULL;
        gst_element_get_state(GST_ELEMENT(player->pipeline()), &state, nullptr, 0);
        return state == GST_STATE_PLAYING;
    }, 5s));
    std::string path = dir + "/after.mkv";
    double seconds = record(*player, log, path, 1500ms);
    EXPECT_EQ(recording_faults(path, seconds), "");
}

TEST_F(Recording, ReleaseAfterTheSavedReportIsQuiet)
{
    StatusLog log;
    auto player = playing(RtspServer::h264, false, log);
    ASSERT_TRUE(player);
    bool drained = false;
    player->set_on_drained([&](std::string) { drained = true; });
    record(*player, log, dir + "/done.mkv", 1000ms);
    std::size_t reports = log.reports.size();
    player.reset();
    spin_for(300ms);
    EXPECT_EQ(log.reports.size(), reports);
    EXPECT_FALSE(drained);
}

} // namespace
} // namespace tessivo::test
