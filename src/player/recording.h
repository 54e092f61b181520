// The recording branch of a Player: hung on the tee, drained by an end of stream, taken out again.
#pragma once

#include "common/error.h"
#include "player/gst_ptr.h"

#include <gst/gst.h>

#include <array>
#include <mutex>
#include <optional>
#include <string>

namespace tessivo::player_detail {

// The caps of the rtspsrc pad linked to the tee, and whether rtspsrc has
// offered all of its pads; written on a streaming thread.
struct StreamCaps {
    std::mutex mutex;
    MiniRef<GstCaps> caps;
    bool all_pads_added = false;
};

// One running recording: queue, depayloader, parser, matroskamux, filesink.
struct Recording {
    std::array<Ref<GstElement>, 5> elements;
    std::string path;
    Ref<GstPad> tee_pad;
    // Set by the first stop: the tee pad is (or is about to be) released, so a
    // second stop must leave it alone.
    bool stopping = false;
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
// the record_eos_message. Marks the recording as stopping.
void begin_stop(Recording& recording, GstPipeline* pipeline, GstElement* tee);

// Takes the finished branch out of the pipeline: every element to NULL (which
// closes the file), then out of the bin.
void remove_branch(GstPipeline* pipeline, const Recording& recording);

// True for the record_eos_message.
bool is_record_eos(GstMessage* message);

} // namespace tessivo::player_detail
