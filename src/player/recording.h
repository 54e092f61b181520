// The recording branch of a Player: hung on the tee, drained by an end of stream, taken out again.
#pragma once

#include "common/error.h"
#include "common/glib_ptr.h"
#include "player/gst_ptr.h"
#include "player/unwritten_files.h"

#include <gst/gst.h>

#include <array>
#include <atomic>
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

    // The same, once a stop has waited for the key frame as long as it may:
    // the camera sent none in time.
    void give_up();

    bool has_key_frame() const;
    bool gave_up() const;

private:
    mutable std::mutex mutex_;
    bool passed_ = false;
    bool gave_up_ = false;
    std::function<void()> waiting_;
};

// The tee pad that feeds a branch. It is given back to the tee once: by the
// stop, on a streaming thread when the pad is idle, or on the main thread
// when the branch failed; whichever comes second finds it done.
class TeeLink {
public:
    TeeLink(Ref<GstElement> tee, Ref<GstPad> pad) : tee_(std::move(tee)), pad_(std::move(pad)) {}

    // Unlinks the pad from the branch's queue and releases it from the tee;
    // false when that had been done already.
    bool release(GstPad* queue_sink);

    // The pad, empty once it has been released.
    Ref<GstPad> pad() const;

private:
    mutable std::mutex mutex_;
    Ref<GstElement> tee_;
    Ref<GstPad> pad_;
};

// Where the file's first key frame ends, so that a recording whose writing
// failed can tell whether its file holds a picture. The muxer hands the
// frame's own memory on to the file sink, after the file's headers.
class FirstFrameInFile {
public:
    FirstFrameInFile() = default;
    FirstFrameInFile(const FirstFrameInFile&) = delete;
    FirstFrameInFile& operator=(const FirstFrameInFile&) = delete;
    ~FirstFrameInFile();

    // The parser's streaming thread, with the first key frame of the file.
    void key_frame(GstBuffer* frame);

    // The file sink's streaming thread, with each buffer it is given; true
    // once the key frame has gone by (nothing more needs watching).
    bool to_file(GstBuffer* buffer);

    // How many bytes of the file hold everything up to the end of the key frame.
    std::optional<guint64> end() const;

private:
    mutable std::mutex mutex_;
    GstMemory* frame_memory_ = nullptr;
    guint64 bytes_ = 0;
    std::optional<guint64> end_;
};

// Whether the branch still takes data: from the first flow error of one of its
// elements on it takes none, so that the error never reaches the tee.
class BranchFlow {
public:
    // True the first time: the caller tells the main thread.
    bool fail() { return !failed_.exchange(true); }
    bool failed() const { return failed_.load(); }

private:
    std::atomic<bool> failed_ = false;
};

// One running recording: queue, depayloader, parser, matroskamux, filesink.
struct Recording {
    std::array<Ref<GstElement>, 5> elements;
    std::string path;
    std::shared_ptr<TeeLink> tee_link;
    // Set by the first stop: the tee pad is (or is about to be) released, so a
    // second stop must leave it alone.
    bool stopping = false;
    std::shared_ptr<KeyFrameGate> key_frame = std::make_shared<KeyFrameGate>();
    std::shared_ptr<FirstFrameInFile> first_frame = std::make_shared<FirstFrameInFile>();
    std::shared_ptr<BranchFlow> flow = std::make_shared<BranchFlow>();
    // Why the branch failed (a write error, say), once it has.
    std::optional<std::string> failure;
    // Ends a stop's wait for the first key frame after finish_timeout_ms.
    std::unique_ptr<TimeoutSource> key_frame_wait;
    // While the recording lives its file may still be empty.
    UnwrittenFile unwritten;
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
void begin_stop(Recording& recording, GstPipeline* pipeline);

// Ends the recording now, without waiting for the first key frame: the
// stream that would bring it has failed. The file is finished with what it
// holds (or removed when that is no picture).
void finish_now(Recording& recording, GstPipeline* pipeline);

// Takes the finished branch out of the pipeline: every element to NULL (which
// closes the file), then out of the bin. A branch that failed is first
// detached from the tee, unless its stop did that already.
void remove_branch(GstPipeline* pipeline, const Recording& recording);

// The path of a closed recording when its file holds a picture and nothing
// went wrong; else the error says why (the file is removed when it holds no
// picture, kept and named when it does). A file without a picture whose stop
// did not give up waiting for the camera's key frame was ended by the
// camera's stream itself: its end or its error came first.
Result<std::string> kept_file(const Recording& recording);

// True for the record_eos_message.
bool is_record_eos(GstMessage* message);

// Whether the message comes from an element of a branch that has been taken
// out of its pipeline (late news of a recording that is over).
bool comes_from_ended_branch(GstMessage* message);

// Why the branch failed, when the message says so: one of its elements
// posted an error, or its data could not go on (a flow error); else empty.
std::optional<std::string> branch_failure(const Recording& recording, GstMessage* message);

} // namespace tessivo::player_detail
