// The recording branch of a Player: hung on the tee, drained by an end of stream, taken out again.
#pragma once

#include "common/error.h"
#include "common/glib_ptr.h"
#include "player/gst_ptr.h"

#include <gst/gst.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessivo::player_detail {

// How long the end of a recording may take: a stop waiting for the camera's
// first key frame, or a drain waiting for the end of stream to reach the file.
inline constexpr guint finish_timeout_ms = 5000;

// The caps of the rtspsrc pad linked to the tee, and whether rtspsrc has
// offered all of its pads; written on a streaming thread.
struct StreamCaps {
    std::mutex mutex;
    MiniRef<GstCaps> caps;
    bool all_pads_added = false;
};

// Whether the first key frame of a recording has gone on to the muxer. A file
// without one holds no picture, so a stop that comes before it waits for it.
// Shared between the main thread and the branch's streaming thread.
class KeyFrameGate {
public:
    // Streaming thread, for each buffer leaving the parser: false while no
    // key frame has come (the buffer is dropped). The first key frame runs
    // what waits for it, before it goes on.
    bool pass(bool key_frame);

    // Runs `then` once the first key frame has gone on, at once when it has.
    void after_key_frame(std::function<void()> then);

    // Runs what waits for the key frame now, without it.
    void stop_waiting();

    bool has_key_frame() const;

private:
    mutable std::mutex mutex_;
    bool passed_ = false;
    std::function<void()> waiting_;
};

// One running recording: queue, depayloader, parser, matroskamux, filesink.
struct Recording {
    std::array<Ref<GstElement>, 5> elements;
    std::string path;
    Ref<GstPad> tee_pad;
    // Set by the first stop: the tee pad is (or is about to be) released, so a
    // second stop must leave it alone.
    bool stopping = false;
    std::shared_ptr<KeyFrameGate> key_frame = std::make_shared<KeyFrameGate>();
    // Ends a stop's wait for the first key frame after finish_timeout_ms.
    std::unique_ptr<TimeoutSource> key_frame_wait;
};

// Empty when no recording runs; touched on the main thread only.
struct RecordingCell {
    std::optional<Recording> recording;
};

// Builds the branch for the stream in `caps` and starts feeding it from a new
// tee pad. The file begins with the first key frame that reaches the branch,
// its times counted from zero. On failure nothing of the branch is left in
// the pipeline.
Result<Recording> start_branch(GstPipeline* pipeline, GstElement* tee, StreamCaps& caps, const std::string& path);

// Detaches the branch from the tee when the tee pad is idle and sends it an
// end of stream; when that has reached the file sink the pipeline's bus gets
// the record_eos_message. Before the first key frame, the detaching waits for
// it, at most finish_timeout_ms. Marks the recording as stopping.
void begin_stop(Recording& recording, GstPipeline* pipeline, GstElement* tee);

// Takes the finished branch out of the pipeline: every element to NULL (which
// closes the file), then out of the bin.
void remove_branch(GstPipeline* pipeline, const Recording& recording);

// The path of a closed recording when its file holds a picture; else the file
// is removed and the error says why.
Result<std::string> kept_file(const Recording& recording);

// True for the record_eos_message.
bool is_record_eos(GstMessage* message);

} // namespace tessivo::player_detail
