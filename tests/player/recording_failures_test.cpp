// Recordings that can no longer be written, and recordings whose stream fails: the recording ends, the picture does not.
#include "support.h"

#include "player/elements.h"
#include "player/gst_ptr.h"
#include "small_disk.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>

namespace tessivo::test {
namespace {

namespace fs = std::filesystem;

// Frames that reach the picture's sink.
class FrameCount {
public:
    explicit FrameCount(const Player& player)
    {
        GstElement* sink = find_element(player, "gtk4paintablesink");
        EXPECT_NE(sink, nullptr);
        if (!sink)
            return;
        add_pad_probe(elements::static_pad(sink, "sink").get(), GST_PAD_PROBE_TYPE_BUFFER,
            [count = count_](GstPad*, GstPadProbeInfo*) {
                ++*count;
                return GST_PAD_PROBE_OK;
            });
    }
    int now() const { return count_->load(); }

    // Whether the picture moves on: frames keep coming for a second.
    bool moves_on() const
    {
        int before = now();
        spin_for(1000ms);
        return now() - before >= 10;
    }

private:
    std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
};

// The first report of this kind, or an empty one.
template <typename T>
T first_of(const StatusLog& log)
{
    for (const auto& report : log.reports) {
        if (const auto* found = std::get_if<T>(&report))
            return *found;
    }
    return {};
}

class Failures : public ServerTest {
protected:
    void TearDown() override
    {
        if (!disk.empty())
            unmount_small_disk(disk);
        ServerTest::TearDown();
    }

    std::unique_ptr<Player> playing(StatusLog& log, const RtspServer& from = *server)
    {
        auto player = Player::create(from.url(RtspServer::h264), false, log.callback());
        EXPECT_TRUE(player.has_value()) << (player ? "" : player.error().message());
        if (!player)
            return nullptr;
        EXPECT_TRUE(spin_until([&] { return shows_frames(**player); })) << log.first_error();
        return std::move(*player);
    }

    // A small disk of its own, or why the test cannot have one.
    std::string small_disk(std::size_t bytes)
    {
        disk = fs::path(dir) / "disk";
        return mount_small_disk(disk, bytes);
    }

    // After a failure: a new recording of the same Player is a complete file.
    void records_again(Player& player, StatusLog& log)
    {
        std::string path = dir + "/again.mkv";
        ASSERT_TRUE(player.start_recording(path).has_value());
        auto begin = std::chrono::steady_clock::now();
        spin_for(2000ms);
        player.stop_recording();
        double seconds = seconds_since(begin);
        ASSERT_TRUE(spin_until([&] { return log.count<player_status::RecordingSaved>() > 0; }));
        EXPECT_EQ(first_of<player_status::RecordingSaved>(log).path, path);
        EXPECT_EQ(recording_faults(path, seconds), "");
        FirstFrame first = read_first_frame(path);
        EXPECT_TRUE(first.found && first.key_frame) << first.problem;
    }

    fs::path disk;
};

// Where the writing fails, and what the file is left as.
struct WriteCase {
    const char* name;
    bool on_device;   // /dev/full: every write fails with ENOSPC
    bool kept;        // a picture reached the disk before it filled up
};

class WriteErrors : public Failures, public testing::WithParamInterface<WriteCase> {};

TEST_P(WriteErrors, EndTheRecordingAloneAndThePicturePlaysOn)
{
    const WriteCase& test = GetParam();
    std::string path = "/dev/full";
    if (!test.on_device) {
        if (auto why = small_disk(4 << 20); !why.empty())
            GTEST_SKIP() << why;
        path = (disk / "camera.mkv").string();
    }
    StatusLog log;
    auto player = playing(log);
    ASSERT_TRUE(player);
    FrameCount frames(*player);
    ASSERT_TRUE(player->start_recording(path).has_value());
    if (!test.on_device) {
        // A few key frames on the disk first, then it is full.
        ASSERT_TRUE(spin_until([&] {
            std::error_code error;
            return fs::file_size(path, error) > 128 * 1024;
        }));
        fill_disk(disk / "filler");
    }

    ASSERT_TRUE(spin_until([&] { return log.count<player_status::RecordingFailed>() > 0; }));
    EXPECT_FALSE(player->is_recording());
    EXPECT_EQ(element_count(*player), 6);
    EXPECT_TRUE(frames.moves_on());
    EXPECT_EQ(log.count<player_status::Error>(), 0) << log.first_error();
    EXPECT_EQ(log.count<player_status::RecordingFailed>(), 1);
    EXPECT_EQ(log.count<player_status::RecordingSaved>(), 0);

    auto failed = first_of<player_status::RecordingFailed>(log);
    EXPECT_EQ(failed.path, path);
    EXPECT_NE(failed.message.find("No space left"), std::string::npos) << failed.message;
    if (test.kept) {
        EXPECT_TRUE(failed.message.ends_with("; what was recorded until then is kept in " + path)) << failed.message;
        FirstFrame first = read_first_frame(path);
        EXPECT_TRUE(first.found && first.key_frame) << first.problem;
    } else {
        EXPECT_TRUE(failed.message.ends_with("; nothing was recorded")) << failed.message;
    }
    if (test.on_device) {
        struct stat device {};
        ASSERT_EQ(stat("/dev/full", &device), 0);
        EXPECT_TRUE(S_ISCHR(device.st_mode));
    }

    if (!test.on_device)
        fs::remove(disk / "filler");
    records_again(*player, log);
    EXPECT_EQ(log.count<player_status::RecordingFailed>(), 1);
    EXPECT_EQ(log.count<player_status::Error>(), 0) << log.first_error();
}

INSTANTIATE_TEST_SUITE_P(Player, WriteErrors,
    testing::Values(WriteCase{"dev_full", true, false}, WriteCase{"disk_filled_while_recording", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Failures, AStartOnAFullDiskEndsAloneAndLeavesNoFile)
{
    if (auto why = small_disk(1 << 20); !why.empty())
        GTEST_SKIP() << why;
    fill_disk(disk / "filler");
    StatusLog log;
    auto player = playing(log);
    ASSERT_TRUE(player);
    FrameCount frames(*player);
    std::string path = (disk / "camera.mkv").string();
    ASSERT_TRUE(player->start_recording(path).has_value());

    ASSERT_TRUE(spin_until([&] { return log.count<player_status::RecordingFailed>() > 0; }));
    auto failed = first_of<player_status::RecordingFailed>(log);
    EXPECT_NE(failed.message.find("No space left"), std::string::npos) << failed.message;
    EXPECT_TRUE(failed.message.ends_with("; nothing was recorded")) << failed.message;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(player->is_recording());
    EXPECT_TRUE(frames.moves_on());
    EXPECT_EQ(log.count<player_status::Error>(), 0) << log.first_error();
}

// A released Player whose recording fails while its drain finishes it
// reports the failure, not a saved file.
TEST_F(Failures, ADrainThatCannotWriteReportsTheFailure)
{
    StatusLog log;
    auto player = playing(log);
    ASSERT_TRUE(player);
    std::string saved;
    std::string failed;
    player->set_on_drained([&](std::string path) { saved = path; },
        [&](std::string, std::string message) { failed = message; });
    ASSERT_TRUE(player->start_recording("/dev/full").has_value());
    player.reset();
    ASSERT_TRUE(spin_until([&] { return !failed.empty(); }, 10s));
    EXPECT_EQ(saved, "");
    EXPECT_NE(failed.find("No space left"), std::string::npos) << failed;
}

// An error of the stream itself ends the recording at once with what it
// holds, and the camera is let go of at once, so that the next viewer gets
// its stream.
TEST_F(Failures, AStreamErrorFinishesTheRecordingAndLetsGoOfTheCamera)
{
    RtspServer camera;
    StatusLog log;
    auto player = playing(log, camera);
    ASSERT_TRUE(player);
    EXPECT_EQ(camera.client_count(), 1);
    std::string path = dir + "/cut-short.mkv";
    ASSERT_TRUE(player->start_recording(path).has_value());
    auto begin = std::chrono::steady_clock::now();
    spin_for(2500ms);

    // The picture's branch fails as a broken decoder would: the stream stops,
    // the connection to the camera stays open.
    GstElement* picture_queue = find_element(*player, "queue");
    ASSERT_NE(picture_queue, nullptr);
    add_pad_probe(elements::static_pad(picture_queue, "sink").get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info) {
            gst_buffer_unref(GST_PAD_PROBE_INFO_BUFFER(info));
            GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_ERROR;
            return GST_PAD_PROBE_HANDLED;
        });
    ASSERT_TRUE(spin_until([&] { return log.count<player_status::Error>() > 0; }));
    double seconds = seconds_since(begin);
    ASSERT_TRUE(spin_until([&] { return log.count<player_status::RecordingSaved>() > 0; }, 3s));
    EXPECT_FALSE(player->is_recording());
    EXPECT_EQ(recording_faults(path, seconds), "");
    EXPECT_TRUE(spin_until([&] { return camera.client_count() == 0; }, 3s));

    StatusLog next_log;
    auto next = playing(next_log, camera);
    EXPECT_TRUE(next);
    bool drained = false;
    player->set_on_drained([&](std::string) { drained = true; });
    player.reset();
    spin_for(300ms);
    EXPECT_FALSE(drained);
}

} // namespace
} // namespace tessivo::test

int main(int argc, char** argv)
{
    // Before any thread: the small disks live in a mount namespace of this process.
    tessivo::test::enter_private_mounts();
    return tessivo::test::run_player_tests(argc, argv);
}
