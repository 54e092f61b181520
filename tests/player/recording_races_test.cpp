// The recording branch against state changes of its pipeline, quick start/stop cycles and late key frames.
#include "support.h"

#include "player/elements.h"
#include "player/gst_ptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <format>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace tessivo::test {
namespace {

namespace fs = std::filesystem;

// Counts GLib criticals and warnings (GStreamer's own among them) while it lives.
class Criticals {
public:
    Criticals() { previous_ = g_log_set_default_handler(&Criticals::handle, this); }
    ~Criticals() { g_log_set_default_handler(previous_, nullptr); }
    Criticals(const Criticals&) = delete;
    Criticals& operator=(const Criticals&) = delete;

    int count() const { return count_; }
    std::string first() const
    {
        std::lock_guard lock(mutex_);
        return first_;
    }

private:
    static void handle(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data)
    {
        auto* self = static_cast<Criticals*>(data);
        if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
            std::lock_guard lock(self->mutex_);
            if (self->count_++ == 0)
                self->first_ = std::format("{}: {}", domain ? domain : "", message ? message : "");
        }
        g_log_default_handler(domain, level, message, nullptr);
    }

    GLogFunc previous_ = nullptr;
    std::atomic<int> count_{0};
    mutable std::mutex mutex_;
    std::string first_;
};

bool made_by(GstObject* object, std::string_view factory)
{
    if (!GST_IS_ELEMENT(object))
        return false;
    GstElementFactory* made = gst_element_get_factory(GST_ELEMENT(object));
    return made && factory == gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(made));
}

// Holds the picture's first frame back from its sink, so that the pipeline
// cannot complete its way to PLAYING; release() lets it do so then, on
// GStreamer's own thread, at the moment a test chooses.
class PictureHold {
public:
    explicit PictureHold(const Player& player)
        : pad_(elements::static_pad(find_element(player, "gtk4paintablesink"), "sink"))
    {
        id_ = gst_pad_add_probe(pad_.get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER),
            [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }, nullptr, nullptr);
    }
    ~PictureHold() { release(); }
    PictureHold(const PictureHold&) = delete;
    PictureHold& operator=(const PictureHold&) = delete;

    void release()
    {
        if (gulong id = std::exchange(id_, 0))
            gst_pad_remove_probe(pad_.get(), id);
    }

private:
    Ref<GstPad> pad_;
    gulong id_ = 0;
};

// Sees every message of the player's pipeline on the thread that posts it.
class SyncHandler {
public:
    SyncHandler(const Player& player, std::function<void(GstMessage*)> handler)
        : bus_(Ref<GstBus>::adopt(gst_element_get_bus(GST_ELEMENT(player.pipeline())))), handler_(std::move(handler))
    {
        gst_bus_set_sync_handler(bus_.get(),
            [](GstBus*, GstMessage* message, gpointer data) {
                static_cast<SyncHandler*>(data)->handler_(message);
                return GST_BUS_PASS;
            },
            this, nullptr);
    }
    ~SyncHandler() { remove(); }
    SyncHandler(const SyncHandler&) = delete;
    SyncHandler& operator=(const SyncHandler&) = delete;

    void remove()
    {
        if (bus_)
            gst_bus_set_sync_handler(bus_.get(), nullptr, nullptr, nullptr);
        bus_.reset();
    }

private:
    Ref<GstBus> bus_;
    std::function<void(GstMessage*)> handler_;
};

GstState pipeline_state(const Player& player)
{
    GstState state = GST_STATE_NULL;
    gst_element_get_state(GST_ELEMENT(player.pipeline()), &state, nullptr, 0);
    return state;
}

// Counts the frames that the recording's parser hands on to the muxer (what
// comes before the first key frame is held back before this probe).
std::shared_ptr<std::atomic<int>> count_recorded_frames(const Player& player, const char* parser)
{
    auto frames = std::make_shared<std::atomic<int>>(0);
    GstElement* element = find_element(player, parser);
    EXPECT_NE(element, nullptr);
    if (element) {
        add_pad_probe(elements::static_pad(element, "src").get(), GST_PAD_PROBE_TYPE_BUFFER,
            [frames](GstPad*, GstPadProbeInfo*) {
                ++*frames;
                return GST_PAD_PROBE_OK;
            });
    }
    return frames;
}

// Keeps every frame from the recording's parser, as a camera that sends no
// key frame for a long time.
void keep_frames_from_recording(const Player& player, const char* parser)
{
    GstElement* element = find_element(player, parser);
    ASSERT_NE(element, nullptr);
    add_pad_probe(elements::static_pad(element, "sink").get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*) { return GST_PAD_PROBE_DROP; });
}

class RecordingRaces : public ServerTest {
protected:
    std::unique_ptr<Player> create(std::string_view mount, StatusLog& log)
    {
        auto player = Player::create(server->url(mount), false, log.callback());
        EXPECT_TRUE(player.has_value()) << (player ? "" : player.error().message());
        return player ? std::move(*player) : nullptr;
    }

    std::unique_ptr<Player> playing(std::string_view mount, StatusLog& log)
    {
        auto player = create(mount, log);
        if (player) {
            EXPECT_TRUE(spin_until([&] { return shows_frames(*player); })) << log.first_error();
        }
        return player;
    }

    // Starts as soon as the player's stream has reached its tee, while its
    // pipeline is still on its way to PLAYING.
    static bool start_early(Player& player, const std::string& path)
    {
        return spin_until([&] { return player.start_recording(path).has_value(); });
    }

    // Waits until `recordings` recordings have ended, saved or failed.
    static bool ended(StatusLog& log, int recordings)
    {
        return spin_until([&] {
            return log.count<player_status::RecordingSaved>() + log.count<player_status::RecordingFailed>()
                >= recordings;
        });
    }

    // Empty when a file begins with a key frame and has a duration.
    static std::string playable(const std::string& path)
    {
        FirstFrame first = read_first_frame(path);
        if (!first.found)
            return "no first frame: " + first.problem;
        if (!first.key_frame)
            return "the first frame is no key frame";
        RecordingInfo info = read_recording(path);
        if (!info.readable)
            return "unreadable: " + info.problem;
        if (!(info.duration_s > 0))
            return "no duration";
        return "";
    }

    static std::string last_saved(const StatusLog& log)
    {
        for (auto report = log.reports.rbegin(); report != log.reports.rend(); ++report) {
            if (auto* saved = std::get_if<player_status::RecordingSaved>(&*report))
                return saved->path;
        }
        return "";
    }
};

// The muxer's pad is set up slowly while the pipeline completes its way to
// PLAYING: the branch is raised only once it is whole.
TEST_F(RecordingRaces, AStartWhileThePipelineGoesToPlayingIsHarmless)
{
    Criticals criticals;
    for (int i = 0; i < 3; ++i) {
        StatusLog log;
        auto player = create(RtspServer::h264, log);
        ASSERT_TRUE(player);
        PictureHold hold(*player);
        connect<void(GstBin*, GstElement*)>(player->pipeline(), "element-added", [&hold](GstBin*, GstElement* element) {
            if (!made_by(GST_OBJECT(element), "matroskamux"))
                return;
            connect<void(GstElement*, GstPad*)>(element, "pad-added", [&hold](GstElement*, GstPad*) {
                hold.release();
                std::this_thread::sleep_for(40ms);
            }).forget();
        }).forget();

        std::string path = std::format("{}/early-{}.mkv", dir, i);
        ASSERT_TRUE(start_early(*player, path));
        EXPECT_TRUE(spin_until([&] { return pipeline_state(*player) == GST_STATE_PLAYING; }, 5s));
        spin_for(1000ms);
        player->stop_recording();
        ASSERT_TRUE(ended(log, 1));
        EXPECT_EQ(log.count<player_status::RecordingSaved>(), 1);
        EXPECT_EQ(playable(path), "") << path;
        EXPECT_EQ(log.count<player_status::Error>(), 0) << log.first_error();
    }
    EXPECT_EQ(criticals.count(), 0) << criticals.first();
}

// The branch's elements are set to NULL and then taken out while the pipeline
// completes its way to PLAYING: they are not raised again in between, and
// the next recording of the same player works.
TEST_F(RecordingRaces, AStopWhileThePipelineGoesToPlayingIsHarmless)
{
    Criticals criticals;
    for (int i = 0; i < 3; ++i) {
        StatusLog log;
        // Key frames come often enough to reach the branch before the held
        // picture's queue is full and holds up the tee.
        auto player = create(RtspServer::h264_short_gop, log);
        ASSERT_TRUE(player);
        PictureHold hold(*player);
        // Between the file sink's NULL and its removal, on the main thread.
        SyncHandler between_the_steps(*player, [&hold](GstMessage* message) {
            GstState old_state, new_state;
            if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STATE_CHANGED || !made_by(GST_MESSAGE_SRC(message), "filesink"))
                return;
            gst_message_parse_state_changed(message, &old_state, &new_state, nullptr);
            if (new_state == GST_STATE_NULL) {
                hold.release();
                std::this_thread::sleep_for(20ms);
            }
        });

        std::string path = std::format("{}/stopped-{}.mkv", dir, i);
        ASSERT_TRUE(start_early(*player, path));
        auto frames = count_recorded_frames(*player, "h264parse");
        ASSERT_TRUE(spin_until([&] { return *frames > 0; }, 5s));
        EXPECT_NE(pipeline_state(*player), GST_STATE_PLAYING);
        player->stop_recording();
        ASSERT_TRUE(ended(log, 1));
        between_the_steps.remove();
        EXPECT_EQ(log.count<player_status::RecordingSaved>(), 1);
        EXPECT_EQ(playable(path), "") << path;
        EXPECT_EQ(element_count(*player), 6);

        std::string next = std::format("{}/next-{}.mkv", dir, i);
        ASSERT_TRUE(player->start_recording(next).has_value());
        spin_for(1000ms);
        player->stop_recording();
        ASSERT_TRUE(ended(log, 2));
        EXPECT_EQ(last_saved(log), next);
        EXPECT_EQ(playable(next), "") << next;
        EXPECT_EQ(log.count<player_status::Error>(), 0) << log.first_error();
    }
    EXPECT_EQ(criticals.count(), 0) << criticals.first();
}

// A new tee pad takes the stream's beginning from the tee as it stands: a
// branch made before the beginning has reached the tee could miss it.
TEST_F(RecordingRaces, AStartBeforeTheStreamReachedTheTeeIsRefused)
{
    StatusLog log;
    auto player = create(RtspServer::h264, log);
    ASSERT_TRUE(player);
    auto tee_sink = elements::static_pad(find_element(*player, "tee"), "sink");
    std::atomic<bool> held{false};
    gulong hold = add_pad_probe(tee_sink.get(),
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        [&held](GstPad*, GstPadProbeInfo*) {
            held = true;
            return GST_PAD_PROBE_OK;
        });
    // The video pad is there, its first event held at the tee.
    ASSERT_TRUE(spin_until([&] { return held.load(); }));
    std::string path = dir + "/begun.mkv";
    auto refused = player->start_recording(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "stream not ready yet — start playback first");
    EXPECT_EQ(element_count(*player), 6);

    gst_pad_remove_probe(tee_sink.get(), hold);
    ASSERT_TRUE(start_early(*player, path));
    spin_for(1000ms);
    player->stop_recording();
    ASSERT_TRUE(ended(log, 1));
    EXPECT_EQ(last_saved(log), path);
    EXPECT_EQ(playable(path), "");
}

// Many short recordings in a row, each stopped at a random moment (often
// before its first key frame): every file reported is playable, nothing else
// is left, and the picture goes on.
TEST_F(RecordingRaces, QuickStartsAndStopsOnOnePlayer)
{
    Criticals criticals;
    StatusLog log;
    auto player = playing(RtspServer::h264_short_gop, log);
    ASSERT_TRUE(player);
    std::mt19937 random(16);
    std::uniform_int_distribution<int> after_ms(0, 300);
    constexpr int cycles = 200;
    for (int i = 0; i < cycles; ++i) {
        std::string path = std::format("{}/late-{}.mkv", dir, i);
        ASSERT_TRUE(player->start_recording(path).has_value()) << i;
        spin_for(std::chrono::milliseconds(after_ms(random)));
        player->stop_recording();
        ASSERT_TRUE(ended(log, i + 1)) << i;
        ASSERT_EQ(last_saved(log), path) << i;
        ASSERT_EQ(playable(path), "") << path;
        fs::remove(path);
    }
    EXPECT_EQ(log.count<player_status::RecordingFailed>(), 0);
    EXPECT_EQ(log.count<player_status::Error>(), 0) << log.first_error();
    EXPECT_EQ(element_count(*player), 6);
    EXPECT_EQ(pipeline_state(*player), GST_STATE_PLAYING);
    EXPECT_EQ(criticals.count(), 0) << criticals.first();
}

// The same from the moment each new player's stream is there.
TEST_F(RecordingRaces, QuickStartsAndStopsRightAfterTheStreamBegins)
{
    Criticals criticals;
    std::mt19937 random(61);
    std::uniform_int_distribution<int> after_ms(0, 300);
    constexpr int cycles = 80;
    for (int i = 0; i < cycles; ++i) {
        StatusLog log;
        auto player = create(RtspServer::h264_short_gop, log);
        ASSERT_TRUE(player);
        std::string path = std::format("{}/early-{}.mkv", dir, i);
        ASSERT_TRUE(start_early(*player, path)) << i;
        spin_for(std::chrono::milliseconds(after_ms(random)));
        player->stop_recording();
        ASSERT_TRUE(ended(log, 1)) << i;
        ASSERT_EQ(last_saved(log), path) << i;
        ASSERT_EQ(playable(path), "") << path;
        ASSERT_EQ(log.count<player_status::Error>(), 0) << i << ": " << log.first_error();
        EXPECT_TRUE(spin_until([&] { return shows_frames(*player); })) << i;
        fs::remove(path);
    }
    EXPECT_EQ(criticals.count(), 0) << criticals.first();
}

class KeyFrameWait : public RecordingRaces {
protected:
    // A recording on the sparse mount that has not had its first key frame
    // yet; the frames handed on to the muxer are counted in `frames`.
    bool recording_before_a_key_frame(Player& player, const std::string& path,
        std::shared_ptr<std::atomic<int>>& frames)
    {
        // Past the stream's first key frame, so that the next is seconds away.
        spin_for(1000ms);
        if (!player.start_recording(path).has_value())
            return false;
        frames = count_recorded_frames(player, "h264parse");
        spin_for(50ms);
        return *frames == 0;
    }
};

// A stop 0.05 s after the start, with a key frame every 3 s: the recording
// ends right after the next key frame, and its file holds it.
TEST_F(KeyFrameWait, AStopBeforeTheFirstKeyFrameEndsRightAfterIt)
{
    StatusLog log;
    auto player = playing(RtspServer::h264_long_gop, log);
    ASSERT_TRUE(player);
    std::string path = dir + "/sparse.mkv";
    std::shared_ptr<std::atomic<int>> frames;
    ASSERT_TRUE(recording_before_a_key_frame(*player, path, frames));
    player->stop_recording();
    auto stopped = std::chrono::steady_clock::now();
    // Stopping, not stopped: the record button stays as it is meanwhile.
    spin_for(200ms);
    EXPECT_TRUE(player->is_recording());
    EXPECT_EQ(log.count<player_status::RecordingSaved>(), 0);

    ASSERT_TRUE(ended(log, 1));
    EXPECT_LT(seconds_since(stopped), 4.0);
    EXPECT_FALSE(player->is_recording());
    EXPECT_EQ(last_saved(log), path);
    EXPECT_GE(*frames, 1);
    EXPECT_EQ(playable(path), "");
    EXPECT_EQ(element_count(*player), 6);
    EXPECT_EQ(log.count<player_status::Error>(), 0) << log.first_error();
}

// No key frame within the time a stop may take: the file, which would hold no
// picture, is removed and the failure reported instead; the picture goes on
// and the next recording works.
TEST_F(KeyFrameWait, NoKeyFrameInTimeRemovesTheFileAndReportsTheFailure)
{
    StatusLog log;
    auto player = playing(RtspServer::h264, log);
    ASSERT_TRUE(player);
    std::string path = dir + "/nothing.mkv";
    ASSERT_TRUE(player->start_recording(path).has_value());
    keep_frames_from_recording(*player, "h264parse");
    spin_for(100ms);
    player->stop_recording();
    auto stopped = std::chrono::steady_clock::now();
    bool recording_in_callback = true;
    log.on_report = [&](const PlayerStatus& status) {
        if (std::holds_alternative<player_status::RecordingFailed>(status))
            recording_in_callback = player->is_recording();
    };
    ASSERT_TRUE(spin_until([&] { return log.count<player_status::RecordingFailed>() > 0; }, 10s));
    EXPECT_GE(seconds_since(stopped), 4.5);
    EXPECT_FALSE(recording_in_callback);
    EXPECT_EQ(log.count<player_status::RecordingSaved>(), 0);
    EXPECT_EQ(log.reports.back(), PlayerStatus(player_status::RecordingFailed{path, no_key_frame_message}));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(element_count(*player), 6);
    EXPECT_TRUE(shows_frames(*player));

    std::string next = dir + "/next.mkv";
    ASSERT_TRUE(player->start_recording(next).has_value());
    spin_for(1500ms);
    player->stop_recording();
    ASSERT_TRUE(ended(log, 2));
    EXPECT_EQ(last_saved(log), next);
    EXPECT_EQ(playable(next), "");
    EXPECT_EQ(log.count<player_status::Error>(), 0) << log.first_error();
}

// The drain of a released player follows the same rule: a file without a key
// frame is removed and reported as failed, never as finished.
TEST_F(KeyFrameWait, ADrainWithoutAKeyFrameRemovesTheFile)
{
    StatusLog log;
    auto player = playing(RtspServer::h264, log);
    ASSERT_TRUE(player);
    std::vector<std::string> drained;
    std::vector<std::string> failed;
    player->set_on_drained([&](std::string path) { drained.push_back(std::move(path)); },
        [&](std::string path, std::string message) { failed.push_back(path + ": " + message); });
    std::string path = dir + "/released.mkv";
    ASSERT_TRUE(player->start_recording(path).has_value());
    keep_frames_from_recording(*player, "h264parse");
    spin_for(100ms);
    player.reset();

    ASSERT_TRUE(spin_until([&] { return !failed.empty(); }, 10s));
    spin_for(200ms);
    EXPECT_EQ(failed, std::vector<std::string>{path + ": " + no_key_frame_message});
    EXPECT_TRUE(drained.empty());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(log.count<player_status::RecordingFailed>(), 0);
}

} // namespace
} // namespace tessivo::test
