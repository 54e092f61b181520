// One live RTSP stream played into a GTK 4 paintable, its status reports and its recording to Matroska.
#include "player/player.h"

#include "common/glib_ptr.h"
#include "common/logging.h"
#include "common/text.h"
#include "player/drain.h"
#include "player/elements.h"
#include "player/recording.h"

#include <cstring>

namespace tessivo {

using player_detail::Recording;
using player_detail::RecordingCell;
using player_detail::StreamCaps;

namespace {

// The caps of a pad as negotiated, else as it could carry.
MiniRef<GstCaps> pad_caps(GstPad* pad)
{
    if (GstCaps* current = gst_pad_get_current_caps(pad))
        return MiniRef<GstCaps>::adopt(current);
    return MiniRef<GstCaps>::adopt(gst_pad_query_caps(pad, nullptr));
}

const GstStructure* first_structure(GstCaps* caps)
{
    return caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
}

// Whether the pad now feeds the tee: the first video pad does.
bool link_to_tee(GstPad* pad, StreamCaps& stream_caps, const WeakRef<GstElement>& weak_tee)
{
    auto caps = pad_caps(pad);
    const GstStructure* structure = first_structure(caps.get());
    const char* media = structure ? gst_structure_get_string(structure, "media") : nullptr;
    if (!media || std::strcmp(media, "video") != 0)
        return false;
    auto tee = weak_tee.lock();
    if (!tee)
        return false;
    auto tee_sink = elements::static_pad(tee.get(), "sink");
    if (!tee_sink || gst_pad_is_linked(tee_sink.get()))
        return false;
    // A camera with two video streams records the one the picture shows: the
    // caps are kept only for the pad that won the tee.
    if (gst_pad_link(pad, tee_sink.get()) != GST_PAD_LINK_OK)
        return false;
    std::lock_guard lock(stream_caps.mutex);
    stream_caps.caps = std::move(caps);
    return true;
}

// A pad left unlinked answers each buffer with "not linked", and rtspsrc
// stops with "Internal data stream error" once every stream of the camera has
// answered so. On a busy machine a camera's audio can do that before the
// picture's first packet is in, so what the picture does not use is dropped
// while its pad may still come and while it plays. A camera without video
// still ends in that error once all of its pads are there.
void drop_unused_buffers(GstPad* pad, const std::shared_ptr<StreamCaps>& stream_caps)
{
    add_pad_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [stream_caps](GstPad*, GstPadProbeInfo*) {
            std::lock_guard lock(stream_caps->mutex);
            return stream_caps->caps || !stream_caps->all_pads_added ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
        });
}

// rtspsrc offers one pad per stream of the camera; only video feeds the tee.
void on_rtspsrc_pad_added(GstPad* pad, const std::shared_ptr<StreamCaps>& stream_caps, const WeakRef<GstElement>& weak_tee)
{
    if (!link_to_tee(pad, *stream_caps, weak_tee))
        drop_unused_buffers(pad, stream_caps);
}

void on_rtspsrc_no_more_pads(StreamCaps& stream_caps)
{
    std::lock_guard lock(stream_caps.mutex);
    stream_caps.all_pads_added = true;
}

void on_decodebin_pad_added(GstPad* pad, const WeakRef<GstElement>& weak_convert)
{
    if (GstCaps* current = gst_pad_get_current_caps(pad)) {
        auto caps = MiniRef<GstCaps>::adopt(current);
        if (const GstStructure* structure = first_structure(caps.get());
            structure && std::strncmp(gst_structure_get_name(structure), "video", 5) != 0)
            return;
    }
    auto convert = weak_convert.lock();
    if (!convert)
        return;
    auto sink = elements::static_pad(convert.get(), "sink");
    if (sink && !gst_pad_is_linked(sink.get()))
        gst_pad_link(pad, sink.get());
}

// The recording's end, when its end of stream reached the file or, with the
// failure, when its branch failed (a write error, say): the branch goes out
// of the pipeline, the picture plays on, and what became of the file is
// reported. Nothing is reported once the pipeline is gone.
void end_recording(RecordingCell& cell, GstPipeline* pipeline, std::optional<std::string> failure,
    const Player::StatusCallback& on_status)
{
    // Empty before anything is reported: is_recording() is false in the callback.
    std::optional<Recording> taken = std::exchange(cell.recording, std::nullopt);
    if (!pipeline || !taken)
        return;
    taken->failure = std::move(failure);
    player_detail::remove_branch(pipeline, *taken);
    if (auto kept = player_detail::kept_file(*taken))
        on_status(player_status::RecordingSaved{*kept});
    else
        on_status(player_status::RecordingFailed{taken->path, kept.error().message()});
}

// After an error of the stream nothing more comes from the camera, but its
// source would hold the camera's stream open without reading it: a camera
// that waits for each of its viewers (gst-rtsp-server does, over TCP) would
// then stop feeding every viewer, the next Player of the page included. The
// source is taken out of the pipeline's state changes and stopped.
void let_go_of_camera(GstPipeline* pipeline, const WeakRef<GstElement>& weak_source)
{
    auto source = weak_source.lock();
    if (!source)
        return;
    elements::StateLock state_lock(GST_ELEMENT(pipeline));
    gst_element_set_locked_state(source.get(), TRUE);
    gst_element_set_state(source.get(), GST_STATE_NULL);
}

void on_error(GstMessage* message, const Player::StatusCallback& on_status, GstPipeline* pipeline,
    const WeakRef<GstElement>& weak_source, RecordingCell& cell)
{
    if (cell.recording) {
        if (auto failure = player_detail::branch_failure(*cell.recording, message)) {
            end_recording(cell, pipeline, std::move(failure), on_status);
            return;
        }
    }
    if (player_detail::comes_from_ended_branch(message)) {
        log::player().debug("an error of a recording that is over: {}", GST_MESSAGE_SRC_NAME(message));
        return;
    }
    GError* raw = nullptr;
    gst_message_parse_error(message, &raw, nullptr);
    ErrorPtr error(raw);
    on_status(player_status::Error{error && error->message ? error->message : ""});

    // An element that is no longer in the pipeline (the branch of a start
    // that failed) says nothing about the stream.
    if (!pipeline || !gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(pipeline)))
        return;
    if (cell.recording)
        player_detail::finish_now(*cell.recording, pipeline);
    let_go_of_camera(pipeline, weak_source);
}

void on_bus_message(GstMessage* message, const Player::StatusCallback& on_status,
    const WeakRef<GstPipeline>& weak_pipeline, const WeakRef<GstElement>& weak_source, RecordingCell& cell)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        on_status(player_status::Stopped{});
        // The camera's stream has ended (a camera that reboots, a network that
        // drops), and its end of stream has gone through every branch: a
        // running recording, or one whose stop waits, has its file finished
        // by it already, and nothing more comes to it.
        end_recording(cell, weak_pipeline.lock().get(), std::nullopt, on_status);
        break;
    case GST_MESSAGE_ERROR:
        on_error(message, on_status, weak_pipeline.lock().get(), weak_source, cell);
        break;
    case GST_MESSAGE_BUFFERING: {
        gint percent = 0;
        gst_message_parse_buffering(message, &percent);
        if (percent >= 100)
            on_status(player_status::Playing{});
        else
            on_status(player_status::Buffering{static_cast<std::uint32_t>(percent < 0 ? 0 : percent)});
        break;
    }
    case GST_MESSAGE_ASYNC_DONE:
        on_status(player_status::Playing{});
        break;
    case GST_MESSAGE_APPLICATION: {
        auto pipeline = weak_pipeline.lock();
        if (player_detail::is_record_eos(message)) {
            end_recording(cell, pipeline.get(), std::nullopt, on_status);
        } else if (cell.recording) {
            if (auto failure = player_detail::branch_failure(*cell.recording, message))
                end_recording(cell, pipeline.get(), std::move(failure), on_status);
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

Result<std::unique_ptr<Player>> Player::create(const std::string& uri, bool udp, StatusCallback on_status)
{
    std::unique_ptr<Player> player(new Player);

    player->pipeline_ = Ref<GstPipeline>::take(GST_PIPELINE(gst_pipeline_new(nullptr)));
    // Until the player is whole, a failure releases it: its pipeline goes to
    // NULL and its watch with the status callback goes before any report.
    auto source = elements::make("rtspsrc", {elements::string_property("location", uri), elements::uint_property("latency", 200)});
    if (!source)
        return std::unexpected(source.error());
    gst_util_set_object_arg(G_OBJECT(source->get()), "protocols", udp ? "udp+tcp" : "tcp");

    auto tee = elements::make("tee");
    if (!tee)
        return std::unexpected(tee.error());
    auto queue = elements::make("queue");
    if (!queue)
        return std::unexpected(queue.error());
    auto decode = elements::make("decodebin");
    if (!decode)
        return std::unexpected(decode.error());
    auto convert = elements::make("videoconvert");
    if (!convert)
        return std::unexpected(convert.error());
    auto sink = elements::make("gtk4paintablesink");
    if (!sink)
        return fail(sink_missing_message);

    player->sink_ = *sink;
    GdkPaintable* paintable = nullptr;
    g_object_get(sink->get(), "paintable", &paintable, nullptr);
    player->paintable_ = Ref<GdkPaintable>::adopt(paintable);

    auto* bin = GST_BIN(player->pipeline_.get());
    if (auto added = elements::add_all(bin, {source->get(), tee->get(), queue->get(), decode->get(), convert->get(), sink->get()}); !added)
        return std::unexpected(added.error());
    if (auto linked = elements::link(convert->get(), sink->get()); !linked)
        return std::unexpected(linked.error());

    auto tee_pad = Ref<GstPad>::adopt(gst_element_request_pad_simple(tee->get(), "src_%u"));
    if (!tee_pad)
        return fail("tee has no request pad");
    {
        auto queue_sink = elements::static_pad(queue->get(), "sink");
        if (auto linked = elements::link_pads(tee_pad.get(), queue_sink.get()); !linked)
            return std::unexpected(linked.error());
    }
    if (auto linked = elements::link(queue->get(), decode->get()); !linked)
        return std::unexpected(linked.error());

    // The handlers live as long as their element: nothing disconnects them.
    connect<void(GstElement*, GstPad*)>(decode->get(), "pad-added",
        [weak_convert = WeakRef<GstElement>(convert->get())](GstElement*, GstPad* pad) {
            on_decodebin_pad_added(pad, weak_convert);
        }).forget();

    player->stream_caps_ = std::make_shared<StreamCaps>();
    connect<void(GstElement*, GstPad*)>(source->get(), "pad-added",
        [stream_caps = player->stream_caps_, weak_tee = WeakRef<GstElement>(tee->get())](GstElement*, GstPad* pad) {
            on_rtspsrc_pad_added(pad, stream_caps, weak_tee);
        }).forget();
    connect<void(GstElement*)>(source->get(), "no-more-pads",
        [stream_caps = player->stream_caps_](GstElement*) { on_rtspsrc_no_more_pads(*stream_caps); })
        .forget();

    auto bus = Ref<GstBus>::adopt(gst_element_get_bus(GST_ELEMENT(player->pipeline_.get())));
    if (!bus)
        return fail("pipeline has no bus");

    player->recording_ = std::make_shared<RecordingCell>();
    auto shared_status = std::make_shared<StatusCallback>(std::move(on_status));
    bool watched = BusWatch::add(std::move(bus),
        [shared_status, weak_pipeline = WeakRef<GstPipeline>(player->pipeline_.get()),
            weak_source = WeakRef<GstElement>(source->get()), cell = player->recording_](
            GstMessage* message) { on_bus_message(message, *shared_status, weak_pipeline, weak_source, *cell); },
        player->bus_watch_);
    if (!watched)
        return fail("failed to attach bus watch: Bus already has a watch");

    if (gst_element_set_state(GST_ELEMENT(player->pipeline_.get()), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return fail("Element failed to change its state");

    player->tee_ = std::move(*tee);
    return player;
}

Player::~Player()
{
    if (recording_ && recording_->recording && pipeline_) {
        // The old owner hears nothing more: its watch goes before the drain
        // installs its own on the same bus.
        bus_watch_.reset();
        Recording recording = std::move(*recording_->recording);
        recording_->recording.reset();
        player_detail::drain(std::move(pipeline_), std::move(sink_), std::move(recording),
            std::move(on_drained_), std::move(on_drain_failed_));
    } else {
        elements::end_pipeline(std::move(pipeline_), std::move(sink_));
    }
    tee_.reset();
    stream_caps_.reset();
    recording_.reset();
    bus_watch_.reset();
    paintable_.reset();
}

Result<> Player::start_recording(const std::string& path)
{
    if (recording_->recording)
        return {};
    auto recording = player_detail::start_branch(pipeline_.get(), tee_.get(), *stream_caps_, path);
    if (!recording)
        return std::unexpected(recording.error());
    recording_->recording = std::move(*recording);
    log::player().info("recording to {}", terminal_text(path));
    return {};
}

void Player::stop_recording()
{
    if (!recording_->recording)
        return;
    player_detail::begin_stop(*recording_->recording, pipeline_.get());
}

bool Player::is_recording() const
{
    return recording_->recording.has_value();
}

} // namespace tessivo
