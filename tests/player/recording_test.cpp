// The recording branch against a real RTSP server: finished files read back, and its edge cases.
#include "support.h"

#include "pipeline_lookup.h"

#include "player/elements.h"
#include "player/gst_ptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace tessivo::test {
namespace {

namespace fs = std::filesystem;

class Recording : public ServerTest {
protected:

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
        double seconds = seconds_since(begin);
        EXPECT_TRUE(spin_until([&] { return log.count<player_status::RecordingSaved>() > 0; }));
        return seconds;
    }
};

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

// Nanoseconds on the steady clock; 0 stands for "not yet".
std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double seconds_between(std::int64_t from, std::int64_t to)
{
    return static_cast<double>(to - from) / 1e9;
}

bool is_key_frame(GstPadProbeInfo* info)
{
    return !GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT);
}

GstState pipeline_state(const Player& player)
{
    GstState state = GST_STATE_NULL;
    gst_element_get_state(GST_ELEMENT(player.pipeline()), &state, nullptr, 0);
    return state;
}

// What the streaming threads saw go by.
struct KeyFrameTimes {
    std::atomic<std::int64_t> last_in_picture{0};
    std::atomic<int> deltas_into_branch{0};
    std::atomic<std::int64_t> first_into_branch{0};
};

struct GopCase {
    const char* name;
    std::string_view mount;
    const char* parser;
};

class KeyFrames : public Recording, public testing::WithParamInterface<GopCase> {
protected:
    // Notes when key frames pass the picture's own parser, inside decodebin.
    void watch_picture(const Player& player)
    {
        auto parser = nested_element(player, GetParam().parser);
        ASSERT_TRUE(parser);
        add_pad_probe(elements::static_pad(parser.get(), "src").get(), GST_PAD_PROBE_TYPE_BUFFER,
            [times = times](GstPad*, GstPadProbeInfo* info) {
                if (is_key_frame(info))
                    times->last_in_picture = now_ns();
                return GST_PAD_PROBE_OK;
            });
    }

    // Waits until the picture is a third of the way to its next key frame:
    // what starts now gets two seconds of delta frames first.
    bool between_key_frames()
    {
        return spin_until([&] {
            std::int64_t last = times->last_in_picture;
            double since = seconds_between(last, now_ns());
            return last != 0 && since >= 1.0 && since < 1.5;
        }, 10s);
    }

    // Counts the delta frames that reach the recording's parser before its
    // first key frame, and notes when that comes.
    void watch_branch(const Player& player)
    {
        GstElement* parser = find_element(player, GetParam().parser);
        ASSERT_NE(parser, nullptr);
        add_pad_probe(elements::static_pad(parser, "sink").get(), GST_PAD_PROBE_TYPE_BUFFER,
            [times = times](GstPad*, GstPadProbeInfo* info) {
                if (times->first_into_branch != 0)
                    return GST_PAD_PROBE_REMOVE;
                if (is_key_frame(info))
                    times->first_into_branch = now_ns();
                else
                    ++times->deltas_into_branch;
                return GST_PAD_PROBE_OK;
            });
    }

    // Stops and checks the file: it begins with a key frame at time zero and
    // runs from the first key frame that reached the branch to the stop.
    void stop_and_check(Player& player, StatusLog& log, const std::string& path)
    {
        player.stop_recording();
        std::int64_t stopped = now_ns();
        ASSERT_TRUE(spin_until([&] { return log.count<player_status::RecordingSaved>() > 0; }));
        // Without them the test would show nothing.
        EXPECT_GT(times->deltas_into_branch, 10);
        ASSERT_NE(times->first_into_branch, 0);

        FirstFrame first = read_first_frame(path);
        ASSERT_TRUE(first.found) << first.problem;
        EXPECT_TRUE(first.key_frame);
        EXPECT_GE(first.pts_s, 0.0);
        EXPECT_LT(first.pts_s, 0.1);
        EXPECT_EQ(recording_faults(path, seconds_between(times->first_into_branch, stopped)), "");
        EXPECT_EQ(log.count<player_status::Error>(), 0) << log.first_error();
    }

    std::shared_ptr<KeyFrameTimes> times = std::make_shared<KeyFrameTimes>();
};

TEST_P(KeyFrames, TheFileStartsOnAKeyFrameAtTimeZero)
{
    StatusLog log;
    auto player = playing(GetParam().mount, false, log);
    ASSERT_TRUE(player);
    watch_picture(*player);
    ASSERT_TRUE(between_key_frames());

    std::string path = dir + "/gop.mkv";
    auto started = player->start_recording(path);
    ASSERT_TRUE(started.has_value()) << (started ? "" : started.error().message());
    watch_branch(*player);
    spin_for(4000ms);
    stop_and_check(*player, log, path);
}

// Recording from the moment the stream is there, while the pipeline is still
// on its way to PLAYING: waiting for the key frame holds up neither the
// picture nor the recording.
TEST_P(KeyFrames, AnEarlyStartWaitsForTheKeyFrameWithoutHoldingUpThePicture)
{
    // Another viewer keeps the camera's stream running, so that this player
    // joins it between two key frames.
    StatusLog other_log;
    auto other = playing(GetParam().mount, false, other_log);
    ASSERT_TRUE(other);
    watch_picture(*other);
    ASSERT_TRUE(between_key_frames());

    StatusLog log;
    auto created = Player::create(server->url(GetParam().mount), false, log.callback());
    ASSERT_TRUE(created.has_value());
    auto& player = *created;
    // The picture is held back until the recording runs: the pipeline cannot
    // reach PLAYING before that.
    GstElement* picture_queue = find_element(*player, "queue");
    ASSERT_NE(picture_queue, nullptr);
    auto held = elements::static_pad(picture_queue, "src");
    gulong hold = add_pad_probe(held.get(), GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo*) { return GST_PAD_PROBE_OK; });
    std::string path = dir + "/early.mkv";
    ASSERT_TRUE(spin_until([&] { return player->start_recording(path).has_value(); }));
    watch_branch(*player);
    gst_pad_remove_probe(held.get(), hold);

    // Held in PAUSED until the file had its first buffer, the picture would
    // stop, the tee would stop with it, and no key frame would ever come.
    EXPECT_TRUE(spin_until([&] { return pipeline_state(*player) == GST_STATE_PLAYING; }, 5s));
    spin_for(3000ms);
    stop_and_check(*player, log, path);
}

INSTANTIATE_TEST_SUITE_P(Player, KeyFrames,
    testing::Values(GopCase{"h264", RtspServer::h264_long_gop, "h264parse"},
        GopCase{"h265", RtspServer::h265_long_gop, "h265parse"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Recording, TwoVideoStreamsRecordThePictureStream)
{
    StatusLog log;
    auto player = playing(RtspServer::two_videos, false, log);
    ASSERT_TRUE(player);
    std::string path = dir + "/two.mkv";
    double seconds = record(*player, log, path, 2000ms);
    EXPECT_EQ(recording_faults(path, seconds), "");
    // Whichever video stream won the tee (the order of rtspsrc's pads is not
    // fixed) is the one in the file.
    GstPad* tee_sink = gst_element_get_static_pad(find_element(*player, "tee"), "sink");
    GstCaps* caps = gst_pad_get_current_caps(tee_sink);
    ASSERT_NE(caps, nullptr);
    std::string encoding = gst_structure_get_string(gst_caps_get_structure(caps, 0), "encoding-name");
    gst_caps_unref(caps);
    gst_object_unref(tee_sink);
    EXPECT_EQ(read_recording(path).video.at(0), encoding == "H264" ? "video/x-h264" : "video/x-h265") << encoding;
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
    // Only the picture's pad is left on the tee.
    GstElement* tee = find_element(*player, "tee");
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
