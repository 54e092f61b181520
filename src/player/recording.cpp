// The recording branch of a Player: hung on the tee, drained by an end of stream, taken out again.
#include "player/recording.h"

#include "common/logging.h"
#include "common/text.h"
#include "player/elements.h"
#include "player/player.h"

#include <cstring>
#include <filesystem>
#include <format>

namespace tessivo::player_detail {

namespace {

struct Codec {
    const char* depayloader;
    const char* parser;
};

Result<Codec> codec_for(GstCaps* caps)
{
    const char* encoding = nullptr;
    if (GstStructure* structure = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr)
        encoding = gst_structure_get_string(structure, "encoding-name");
    std::string name = encoding ? encoding : "";
    if (name == "H264")
        return Codec{"rtph264depay", "h264parse"};
    if (name == "H265" || name == "HEVC")
        return Codec{"rtph265depay", "h265parse"};
    return fail(std::format("unsupported encoding {}", name));
}

// Takes a partly built branch out of the pipeline again.
class BranchGuard {
public:
    BranchGuard(GstPipeline* pipeline, GstElement* tee) : pipeline_(pipeline), tee_(tee) {}
    BranchGuard(const BranchGuard&) = delete;
    BranchGuard& operator=(const BranchGuard&) = delete;
    ~BranchGuard()
    {
        if (!armed_)
            return;
        if (tee_pad_)
            gst_element_release_request_pad(tee_, tee_pad_);
        // The pipeline may still be finishing its way to PLAYING on a thread
        // of its own, raising every child it finds: were it to raise one
        // already set to NULL here, that element would be dropped above NULL
        // and never free what it started. Its state lock keeps it out until
        // the branch is gone.
        {
            elements::StateLock state_lock(GST_ELEMENT(pipeline_));
            for (std::size_t i = 0; i < added_; ++i) {
                gst_element_set_state(elements_[i], GST_STATE_NULL);
                gst_bin_remove(GST_BIN(pipeline_), elements_[i]);
            }
        }
        // A branch that failed while the pipeline was still finishing its way
        // to PLAYING fails the pipeline's own state change with it, which
        // would leave the picture and every later recording stuck in PAUSED.
        // Without the branch the change can be made again.
        GstState state = GST_STATE_VOID_PENDING;
        if (gst_element_get_state(GST_ELEMENT(pipeline_), &state, nullptr, 0) == GST_STATE_CHANGE_FAILURE)
            gst_element_set_state(GST_ELEMENT(pipeline_), GST_STATE_PLAYING);
    }

    void added(const std::array<Ref<GstElement>, 5>& elements, std::size_t count)
    {
        for (std::size_t i = 0; i < elements.size(); ++i)
            elements_[i] = elements[i].get();
        added_ = count;
    }
    void requested(GstPad* pad) { tee_pad_ = pad; }
    void dismiss() { armed_ = false; }

private:
    GstPipeline* pipeline_;
    GstElement* tee_;
    std::array<GstElement*, 5> elements_{};
    std::size_t added_ = 0;
    GstPad* tee_pad_ = nullptr;
    bool armed_ = true;
};

// Whether the stream's beginning (stream start, caps and segment) has reached
// the tee. A new tee pad is given the events its sink pad holds when it is
// made, and the sink pad keeps an event only once the tee has handed it to its
// other pads: an event on its way through at that moment can miss the new
// pad. A branch without them fails its first buffer ("No RTP format was
// negotiated") and stops the picture with it. The segment comes last.
bool stream_has_begun(GstElement* tee)
{
    auto tee_sink = elements::static_pad(tee, "sink");
    if (!tee_sink)
        return false;
    auto segment = MiniRef<GstEvent>::adopt(gst_pad_get_sticky_event(tee_sink.get(), GST_EVENT_SEGMENT, 0));
    return static_cast<bool>(segment);
}

} // namespace

bool KeyFrameGate::pass(bool key_frame)
{
    std::function<void()> then;
    {
        std::lock_guard lock(mutex_);
        if (passed_)
            return true;
        if (!key_frame)
            return false;
        passed_ = true;
        then = std::exchange(waiting_, nullptr);
    }
    if (then)
        then();
    return true;
}

void KeyFrameGate::after_key_frame(std::function<void()> then)
{
    {
        std::lock_guard lock(mutex_);
        if (!passed_) {
            waiting_ = std::move(then);
            return;
        }
    }
    then();
}

void KeyFrameGate::stop_waiting()
{
    std::function<void()> then;
    {
        std::lock_guard lock(mutex_);
        then = std::exchange(waiting_, nullptr);
    }
    if (then)
        then();
}

bool KeyFrameGate::has_key_frame() const
{
    std::lock_guard lock(mutex_);
    return passed_;
}

Result<Recording> start_branch(GstPipeline* pipeline, GstElement* tee, StreamCaps& stream_caps, const std::string& path)
{
    MiniRef<GstCaps> caps;
    {
        std::lock_guard lock(stream_caps.mutex);
        caps = stream_caps.caps;
    }
    if (!caps || !stream_has_begun(tee))
        return fail("stream not ready yet — start playback first");
    auto codec = codec_for(caps.get());
    if (!codec)
        return std::unexpected(codec.error());

    Recording recording;
    recording.path = path;
    const char* factories[3] = {"queue", codec->depayloader, codec->parser};
    for (std::size_t i = 0; i < 3; ++i) {
        auto element = elements::make(factories[i]);
        if (!element)
            return std::unexpected(element.error());
        recording.elements[i] = std::move(*element);
    }
    // The file's time starts at zero, not at the pipeline's running time when
    // the recording began.
    auto muxer = elements::make("matroskamux", {elements::bool_property("offset-to-zero", true)});
    if (!muxer)
        return std::unexpected(muxer.error());
    recording.elements[3] = std::move(*muxer);
    if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr) || path.find('\0') != std::string::npos)
        return fail("non-UTF8 path");
    // Not async: the file sink gets its first buffer only with the first key
    // frame, seconds later with some cameras. Waiting for it would hold a
    // pipeline that is still on its way to PLAYING in PAUSED, the picture
    // would stop, its queue would fill, and the tee would feed neither branch.
    auto sink = elements::make("filesink",
        {elements::string_property("location", path), elements::bool_property("async", false)});
    if (!sink)
        return std::unexpected(sink.error());
    recording.elements[4] = std::move(*sink);
    auto& e = recording.elements;

    BranchGuard guard(pipeline, tee);
    {
        // A pipeline still on its way to PLAYING finishes that on a thread of
        // its own and raises every element it holds: a muxer raised before
        // its pad is set up aggregates on a pad without a track, and crashes.
        // Under the state lock the branch joins whole.
        elements::StateLock state_lock(GST_ELEMENT(pipeline));
        std::size_t added = 0;
        auto add = elements::add_all(GST_BIN(pipeline), {e[0].get(), e[1].get(), e[2].get(), e[3].get(), e[4].get()}, &added);
        guard.added(e, added);
        if (!add)
            return std::unexpected(add.error());

        for (std::size_t i = 0; i + 1 < e.size(); ++i) {
            if (auto linked = elements::link(e[i].get(), e[i + 1].get()); !linked)
                return std::unexpected(linked.error());
        }
        // Started from the file back to the queue, so that no element gets
        // data before the one after it runs.
        for (auto element = e.rbegin(); element != e.rend(); ++element) {
            if (!gst_element_sync_state_with_parent(element->get()))
                return fail("Failed to sync state with parent");
        }
    }

    // A recording begins wherever the camera is between two key frames; what
    // comes before the next one cannot be decoded and would show as seconds
    // of grey smear at the start of the file.
    add_pad_probe(elements::static_pad(e[2].get(), "src").get(), GST_PAD_PROBE_TYPE_BUFFER,
        [gate = recording.key_frame](GstPad*, GstPadProbeInfo* info) {
            bool key_frame = !GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT);
            return gate->pass(key_frame) ? GST_PAD_PROBE_REMOVE : GST_PAD_PROBE_DROP;
        });

    recording.tee_pad = Ref<GstPad>::adopt(gst_element_request_pad_simple(tee, "src_%u"));
    if (!recording.tee_pad)
        return fail("tee has no request pad");
    guard.requested(recording.tee_pad.get());
    auto queue_sink = elements::static_pad(e[0].get(), "sink");
    if (auto linked = elements::link_pads(recording.tee_pad.get(), queue_sink.get()); !linked)
        return std::unexpected(linked.error());

    guard.dismiss();
    return recording;
}

void begin_stop(Recording& recording, GstPipeline* pipeline, GstElement* tee)
{
    if (recording.stopping)
        return;
    recording.stopping = true;

    auto queue_sink = elements::static_pad(recording.elements[0].get(), "sink");
    auto file_sink = elements::static_pad(recording.elements[4].get(), "sink");

    // on_recording_eos: the end of stream has gone through matroskamux, which
    // wrote the file's end before passing it on.
    add_pad_probe(file_sink.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [weak_pipeline = WeakRef<GstPipeline>(pipeline)](GstPad*, GstPadProbeInfo* info) {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (!event || GST_EVENT_TYPE(event) != GST_EVENT_EOS)
                return GST_PAD_PROBE_OK;
            if (auto pipeline = weak_pipeline.lock()) {
                gst_element_post_message(GST_ELEMENT(pipeline.get()),
                    gst_message_new_application(nullptr, gst_structure_new_empty(record_eos_message)));
            }
            return GST_PAD_PROBE_REMOVE;
        });

    // The file is ended only once it holds a picture: a stop before the
    // camera's first key frame waits for it. It runs on the branch's
    // streaming thread then, just before that key frame goes on to the muxer,
    // so the end of stream comes after it.
    recording.key_frame->after_key_frame([tee_pad = recording.tee_pad, queue_sink, tee = Ref<GstElement>::take(tee)] {
        // on_tee_pad_idle: between two buffers, so the picture branch never sees a gap.
        add_pad_probe(tee_pad.get(), GST_PAD_PROBE_TYPE_IDLE, [queue_sink, tee](GstPad* pad, GstPadProbeInfo*) {
            gst_pad_unlink(pad, queue_sink.get());
            gst_element_release_request_pad(tee.get(), pad);
            gst_pad_send_event(queue_sink.get(), gst_event_new_eos());
            return GST_PAD_PROBE_REMOVE;
        });
    });
    if (!recording.key_frame->has_key_frame()) {
        // A camera that sends no key frame in time: the file ends without a
        // picture and is not kept (kept_file).
        recording.key_frame_wait = std::make_unique<TimeoutSource>();
        recording.key_frame_wait->start(finish_timeout_ms, [gate = recording.key_frame] { gate->stop_waiting(); });
    }
}

void remove_branch(GstPipeline* pipeline, const Recording& recording)
{
    // Under the state lock: a state change of the pipeline under way on one
    // of GStreamer's threads would raise elements already set to NULL again,
    // and they would be released while running.
    elements::StateLock state_lock(GST_ELEMENT(pipeline));
    for (const auto& element : recording.elements)
        gst_element_set_state(element.get(), GST_STATE_NULL);
    for (const auto& element : recording.elements) {
        if (!gst_bin_remove(GST_BIN(pipeline), element.get()))
            break;
    }
}

Result<std::string> kept_file(const Recording& recording)
{
    if (recording.key_frame->has_key_frame())
        return recording.path;
    std::error_code ignored;
    std::filesystem::remove(recording.path, ignored);
    log::player().warn("recording {} got no key frame from the camera and was removed", terminal_text(recording.path));
    return fail(no_key_frame_message);
}

bool is_record_eos(GstMessage* message)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_APPLICATION)
        return false;
    const GstStructure* structure = gst_message_get_structure(message);
    return structure && std::strcmp(gst_structure_get_name(structure), record_eos_message) == 0;
}

} // namespace tessivo::player_detail
