// The recording branch of a Player: hung on the tee, drained by an end of stream, taken out again.
#include "player/recording.h"

#include "common/logging.h"
#include "common/text.h"
#include "player/elements.h"
#include "player/player.h"

#include <algorithm>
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

// Whether the camera's stream flows through the tee: its beginning (stream
// start, caps and segment) has reached it, and its end has not. A new tee pad
// is given the events its sink pad holds when it is made, and the sink pad
// keeps an event only once the tee has handed it to its other pads: an event
// on its way through at that moment can miss the new pad. A branch without
// them fails its first buffer ("No RTP format was negotiated") and stops the
// picture with it. The segment comes last. A stream that has ended, or whose
// source has been let go of, brings no key frame to a new branch.
bool stream_flows(GstElement* tee)
{
    auto tee_sink = elements::static_pad(tee, "sink");
    if (!tee_sink || !gst_pad_is_linked(tee_sink.get()) || GST_PAD_IS_EOS(tee_sink.get()))
        return false;
    auto segment = MiniRef<GstEvent>::adopt(gst_pad_get_sticky_event(tee_sink.get(), GST_EVENT_SEGMENT, 0));
    return static_cast<bool>(segment);
}

// What the branch's queue posts when data it handed on came back with a flow
// error; its field "flow" names the flow return.
constexpr const char* record_failed_message = "tessivo-record-failed";

// Hands the probed data on to the pad's peer, as the push would have; the
// peer's flow return.
GstFlowReturn hand_on(GstPad* pad, GstPadProbeInfo* info)
{
    auto peer = Ref<GstPad>::adopt(gst_pad_get_peer(pad));
    bool list = (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0;
    if (!peer) {
        gst_mini_object_unref(GST_MINI_OBJECT_CAST(GST_PAD_PROBE_INFO_DATA(info)));
        return GST_FLOW_NOT_LINKED;
    }
    if (list)
        return gst_pad_chain_list(peer.get(), GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    return gst_pad_chain(peer.get(), GST_PAD_PROBE_INFO_BUFFER(info));
}

void post_flow_failure(GstPad* queue_src, GstFlowReturn result)
{
    auto queue = Ref<GstElement>::adopt(gst_pad_get_parent_element(queue_src));
    if (!queue)
        return;
    gst_element_post_message(queue.get(),
        gst_message_new_application(GST_OBJECT(queue.get()),
            gst_structure_new(record_failed_message, "flow", G_TYPE_STRING, gst_flow_get_name(result), nullptr)));
}

// The branch's queue hands each buffer on itself, so that a flow error of
// the branch (a write that failed: disk full, an I/O error; the muxer's own)
// stops at the queue. Kept by the queue, it would be returned to the tee at
// its next buffer and stop the camera's whole stream, the picture with it.
// From the first error on the branch takes no more data, and the main thread
// hears of it.
void keep_flow_errors_in_branch(GstElement* queue, const std::shared_ptr<BranchFlow>& flow)
{
    add_pad_probe(elements::static_pad(queue, "src").get(),
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [flow](GstPad* pad, GstPadProbeInfo* info) {
            if (flow->failed())
                return GST_PAD_PROBE_DROP;
            GstFlowReturn result = hand_on(pad, info);
            if (result != GST_FLOW_OK && flow->fail())
                post_flow_failure(pad, result);
            GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_OK;
            return GST_PAD_PROBE_HANDLED;
        });
}

// Marks the elements of a branch taken out of its pipeline: what they posted
// before is late news of a recording that is over.
GQuark ended_branch_quark()
{
    return g_quark_from_static_string("tessivo-ended-branch");
}

// The GStreamer error of the message ("No space left on the resource"), with
// the cause the element gave on the last line of the debug text, when there
// is one ("Error while writing to file "…" (Input/output error)").
std::string error_reason(GstMessage* message)
{
    GError* raw = nullptr;
    gchar* raw_debug = nullptr;
    gst_message_parse_error(message, &raw, &raw_debug);
    ErrorPtr error(raw);
    CharPtr debug(raw_debug);
    std::string text = error && error->message ? error->message : "";
    // The debug text begins with where GStreamer raised the error; a cause of
    // its own follows on a line of its own.
    std::string_view detail = debug ? std::string_view(debug.get()) : std::string_view();
    auto newline = detail.find_last_of('\n');
    detail = newline == std::string_view::npos ? std::string_view() : detail.substr(newline + 1);
    // The reason goes on inside a sentence of ours.
    if (text.ends_with('.'))
        text.pop_back();
    if (detail.empty() || text.find(detail) != std::string::npos)
        return text;
    return text.empty() ? std::string(detail) : std::format("{} ({})", text, detail);
}

// Whether the message is an application message of that name.
bool is_application(GstMessage* message, const char* name)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_APPLICATION)
        return false;
    const GstStructure* structure = gst_message_get_structure(message);
    return structure && std::strcmp(gst_structure_get_name(structure), name) == 0;
}

// Whether the message comes from an element of this recording's branch.
bool comes_from(const Recording& recording, GstMessage* message)
{
    GstObject* source = GST_MESSAGE_SRC(message);
    return source && std::ranges::any_of(recording.elements, [source](const Ref<GstElement>& element) {
        return GST_OBJECT(element.get()) == source;
    });
}

// Removes the file of a recording that holds no picture: only a regular file
// (a recording made to a device such as /dev/full leaves the device alone).
void remove_recording_file(const std::string& path)
{
    std::error_code error;
    if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular)
        std::filesystem::remove(path, error);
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

void KeyFrameGate::give_up()
{
    {
        std::lock_guard lock(mutex_);
        gave_up_ = !passed_;
    }
    stop_waiting();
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

bool KeyFrameGate::gave_up() const
{
    std::lock_guard lock(mutex_);
    return gave_up_;
}

bool TeeLink::release(GstPad* queue_sink)
{
    std::lock_guard lock(mutex_);
    if (!pad_)
        return false;
    gst_pad_unlink(pad_.get(), queue_sink);
    gst_element_release_request_pad(tee_.get(), pad_.get());
    pad_.reset();
    tee_.reset();
    return true;
}

Ref<GstPad> TeeLink::pad() const
{
    std::lock_guard lock(mutex_);
    return pad_;
}

FirstFrameInFile::~FirstFrameInFile()
{
    if (frame_memory_)
        gst_memory_unref(frame_memory_);
}

void FirstFrameInFile::key_frame(GstBuffer* frame)
{
    std::lock_guard lock(mutex_);
    if (frame_memory_ || end_ || gst_buffer_n_memory(frame) == 0)
        return;
    frame_memory_ = gst_memory_ref(gst_buffer_peek_memory(frame, 0));
}

bool FirstFrameInFile::to_file(GstBuffer* buffer)
{
    std::lock_guard lock(mutex_);
    if (end_)
        return true;
    bytes_ += gst_buffer_get_size(buffer);
    if (!frame_memory_)
        return false;
    for (guint i = 0; i < gst_buffer_n_memory(buffer); ++i) {
        if (gst_buffer_peek_memory(buffer, i) == frame_memory_) {
            end_ = bytes_;
            gst_memory_unref(std::exchange(frame_memory_, nullptr));
            return true;
        }
    }
    return false;
}

std::optional<guint64> FirstFrameInFile::end() const
{
    std::lock_guard lock(mutex_);
    return end_;
}

Result<Recording> start_branch(GstPipeline* pipeline, GstElement* tee, StreamCaps& stream_caps, const std::string& path)
{
    MiniRef<GstCaps> caps;
    {
        std::lock_guard lock(stream_caps.mutex);
        caps = stream_caps.caps;
    }
    if (!caps || !stream_flows(tee))
        return fail("stream not ready yet — start playback first");
    auto codec = codec_for(caps.get());
    if (!codec)
        return std::unexpected(codec.error());

    Recording recording;
    recording.path = path;
    recording.unwritten = UnwrittenFile(path);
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
        [gate = recording.key_frame, first_frame = recording.first_frame](GstPad*, GstPadProbeInfo* info) {
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            bool key_frame = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
            if (key_frame)
                first_frame->key_frame(buffer);
            return gate->pass(key_frame) ? GST_PAD_PROBE_REMOVE : GST_PAD_PROBE_DROP;
        });
    add_pad_probe(elements::static_pad(e[4].get(), "sink").get(), GST_PAD_PROBE_TYPE_BUFFER,
        [first_frame = recording.first_frame](GstPad*, GstPadProbeInfo* info) {
            return first_frame->to_file(GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_REMOVE : GST_PAD_PROBE_OK;
        });
    keep_flow_errors_in_branch(e[0].get(), recording.flow);

    auto tee_pad = Ref<GstPad>::adopt(gst_element_request_pad_simple(tee, "src_%u"));
    if (!tee_pad)
        return fail("tee has no request pad");
    guard.requested(tee_pad.get());
    auto queue_sink = elements::static_pad(e[0].get(), "sink");
    if (auto linked = elements::link_pads(tee_pad.get(), queue_sink.get()); !linked)
        return std::unexpected(linked.error());
    recording.tee_link = std::make_shared<TeeLink>(Ref<GstElement>::take(tee), std::move(tee_pad));

    guard.dismiss();
    return recording;
}

void begin_stop(Recording& recording, GstPipeline* pipeline)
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
    recording.key_frame->after_key_frame([link = std::weak_ptr<TeeLink>(recording.tee_link), queue_sink] {
        auto tee_link = link.lock();
        Ref<GstPad> tee_pad = tee_link ? tee_link->pad() : Ref<GstPad>();
        if (!tee_pad)
            return;
        // on_tee_pad_idle: between two buffers, so the picture branch never sees a gap.
        add_pad_probe(tee_pad.get(), GST_PAD_PROBE_TYPE_IDLE, [link, queue_sink](GstPad*, GstPadProbeInfo*) {
            // A branch that failed meanwhile was detached without an end of stream.
            if (auto tee_link = link.lock(); tee_link && tee_link->release(queue_sink.get()))
                gst_pad_send_event(queue_sink.get(), gst_event_new_eos());
            return GST_PAD_PROBE_REMOVE;
        });
    });
    if (!recording.key_frame->has_key_frame()) {
        // A camera that sends no key frame in time: the file ends without a
        // picture and is not kept (kept_file).
        recording.key_frame_wait = std::make_unique<TimeoutSource>();
        recording.key_frame_wait->start(finish_timeout_ms, [gate = recording.key_frame] { gate->give_up(); });
    }
}

void finish_now(Recording& recording, GstPipeline* pipeline)
{
    begin_stop(recording, pipeline);
    recording.key_frame->stop_waiting();
}

void remove_branch(GstPipeline* pipeline, const Recording& recording)
{
    // A branch that failed is still fed by the tee. Once its pad is given
    // back, a buffer the tee is pushing into the branch right now counts for
    // the tee as not linked, so that taking the branch down never returns a
    // flushing queue's answer to the picture's stream.
    if (recording.tee_link)
        recording.tee_link->release(elements::static_pad(recording.elements[0].get(), "sink").get());
    // Under the state lock: a state change of the pipeline under way on one
    // of GStreamer's threads would raise elements already set to NULL again,
    // and they would be released while running.
    elements::StateLock state_lock(GST_ELEMENT(pipeline));
    for (const auto& element : recording.elements) {
        g_object_set_qdata(G_OBJECT(element.get()), ended_branch_quark(), GINT_TO_POINTER(1));
        gst_element_set_state(element.get(), GST_STATE_NULL);
    }
    for (const auto& element : recording.elements) {
        if (!gst_bin_remove(GST_BIN(pipeline), element.get()))
            break;
    }
}

Result<std::string> kept_file(const Recording& recording)
{
    const std::string& path = recording.path;
    bool picture = recording.key_frame->has_key_frame();
    if (picture && recording.failure) {
        // Writing stopped somewhere: the file holds a picture only when it
        // reaches past the end of its first key frame.
        std::error_code error;
        auto size = std::filesystem::file_size(path, error);
        auto end = recording.first_frame->end();
        picture = !error && end && size >= *end;
    }
    if (!picture) {
        remove_recording_file(path);
        if (recording.failure) {
            log::player().warn("recording {} failed before it held a picture: {}",
                terminal_text(path), terminal_text(*recording.failure));
            return fail(std::format("{}; nothing was recorded", *recording.failure));
        }
        if (!recording.key_frame->gave_up()) {
            log::player().warn("recording {} ended with the camera's stream before a key frame came, and was removed",
                terminal_text(path));
            return fail(stream_ended_message);
        }
        log::player().warn("recording {} got no key frame from the camera and was removed", terminal_text(path));
        return fail(no_key_frame_message);
    }
    if (recording.failure) {
        log::player().warn("recording {} failed and was cut short: {}", terminal_text(path),
            terminal_text(*recording.failure));
        return fail(std::format("{}; what was recorded until then is kept in {}", *recording.failure, path));
    }
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        log::player().warn("recording {} was finished, but its file is gone", terminal_text(path));
        return fail(file_gone_message);
    }
    return path;
}

bool is_record_eos(GstMessage* message)
{
    return is_application(message, record_eos_message);
}

bool comes_from_ended_branch(GstMessage* message)
{
    GstObject* source = GST_MESSAGE_SRC(message);
    return source && g_object_get_qdata(G_OBJECT(source), ended_branch_quark()) != nullptr;
}

std::optional<std::string> branch_failure(const Recording& recording, GstMessage* message)
{
    if (!comes_from(recording, message))
        return std::nullopt;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        return error_reason(message);
    if (!is_application(message, record_failed_message))
        return std::nullopt;
    const char* flow = gst_structure_get_string(gst_message_get_structure(message), "flow");
    return std::format("writing the recording failed ({})", flow ? flow : "error");
}

} // namespace tessivo::player_detail
