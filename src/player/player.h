// One live RTSP stream played into a GTK 4 paintable, its status reports and its recording to Matroska.
//
// The pipeline: rtspsrc (latency 200 ms) → tee → queue → decodebin →
// videoconvert → gtk4paintablesink. Only the video stream of the camera is
// linked. While it plays, a recording branch (queue → depayloader → parser →
// matroskamux → filesink) can be hung on the tee; it takes the RTP stream as
// received, so nothing is decoded or encoded for it.
//
// Main thread only: create a Player, call its methods and release it on the
// thread that runs the default GLib main context; its reports arrive there.
//
// Releasing a Player (destroying it) ends it:
// - when no recording runs, its pipeline goes to the NULL state at once, and
//   no report is made during or after the release;
// - when a recording runs, or its stop is under way, the pipeline is handed
//   to a drain: the drain finishes the file the way stop_recording does (an
//   end of stream through the branch, so that matroskamux writes its index
//   and duration), keeps the pipeline alive until that end of stream has
//   reached the file (or the camera's own end of stream has) or 5 seconds
//   have passed, and then sets it to NULL and releases it. The status
//   callback of the released Player is never called again; when the file is
//   finished the drain calls the callback given to set_on_drained (if any)
//   with the file's path, and only then. Otherwise it calls the failure
//   callback of set_on_drained: a file that got no key frame holds no
//   picture and is removed; one whose end did not come within the 5 seconds
//   (unfinished_message), or that cannot be written to its end (the disk is
//   full), keeps what it holds and is named; one that is gone is said to be
//   gone. Exactly one of the two callbacks is called. While any drain runs,
//   the default GApplication (if there is one) is held, so that an
//   application whose last window closes lives on until every recording has
//   been finished. The drain needs the default main context to keep running.
//
// So owners release a Player and nothing more: they must not set its pipeline
// to the NULL state themselves first, which would cut a running recording off
// (the file then keeps its data but has no end: no index, no duration).
#pragma once

#include "common/error.h"
#include "player/gst_ptr.h"

#include <gdk/gdk.h>
#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace tessivo {

namespace player_status {
struct Buffering {
    std::uint32_t percent = 0; // 0-99
    bool operator==(const Buffering&) const = default;
};
struct Playing {
    bool operator==(const Playing&) const = default;
};
struct Stopped {
    bool operator==(const Stopped&) const = default;
};
struct Error {
    std::string message; // the GStreamer error's message
    bool operator==(const Error&) const = default;
};
struct RecordingSaved {
    std::string path; // as given to start_recording
    bool operator==(const RecordingSaved&) const = default;
};
// A recording that ended without being finished: the camera sent no key
// frame, writing it failed (the disk is full, say) or its file was removed
// meanwhile. A file that holds no picture is gone; one that does is kept as
// far as it was written, and the message names it.
struct RecordingFailed {
    std::string path;    // as given to start_recording
    std::string message; // why, in the engine's English
    bool operator==(const RecordingFailed&) const = default;
};
} // namespace player_status

// What a Player reports about its stream.
using PlayerStatus = std::variant<player_status::Buffering, player_status::Playing, player_status::Stopped,
    player_status::Error, player_status::RecordingSaved, player_status::RecordingFailed>;

// Where a released Player's recording ends up once the drain finished it.
using DrainedCallback = std::function<void(std::string path)>;
// What a drain reports when it kept no file: the path and why.
using DrainFailedCallback = std::function<void(std::string path, std::string message)>;

namespace player_detail {
struct StreamCaps;
struct RecordingCell;
} // namespace player_detail

// The application message that the recording branch posts when its end of
// stream has reached the file; the Player's own bus watch handles it.
inline constexpr const char* record_eos_message = "tessivo-record-eos";

// Why a recording failed that got no key frame from the camera before it had
// to end (5 s after its stop at the latest): its file, which would hold no
// picture, has been removed.
inline constexpr const char* no_key_frame_message = "the camera sent no key frame in time; nothing was recorded";

// Why a recording failed whose camera's stream ended (or failed) before its
// first key frame: its file, which would hold no picture, has been removed.
inline constexpr const char* stream_ended_message = "the camera's stream ended before anything was recorded";

// Why a drain gave a recording up whose end did not reach its file in time
// (a disk that stopped answering, say); what the file holds is kept, and the
// message goes on to name it.
inline constexpr const char* unfinished_message = "the recording could not be finished within 5 s";

// Why a recording failed whose file was removed (or its folder) while it was
// being written: the finished recording is nowhere to be found.
inline constexpr const char* file_gone_message = "the recording's file was removed while it was being written";

// The message when gtk4paintablesink cannot be made.
inline constexpr const char* sink_missing_message =
    "gtk4paintablesink missing — install the GStreamer GTK 4 plugin (Debian package gstreamer1.0-gtk4)";

class Player {
public:
    using StatusCallback = std::function<void(PlayerStatus)>;

    // Builds the pipeline for `uri` (credentials already inside), over UDP with
    // TCP fallback when `udp`, else TCP only, and asks it to play. Reports
    // reach `on_status` later, on this thread's default main context.
    static Result<std::unique_ptr<Player>> create(const std::string& uri, bool udp, StatusCallback on_status);

    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    ~Player();

    // The picture: put it into a GtkPicture.
    GdkPaintable* paintable() const { return paintable_.get(); }

    GstPipeline* pipeline() const { return pipeline_.get(); }

    // Starts writing the stream to the Matroska file `path`. Success without
    // change while a recording runs or stops.
    Result<> start_recording(const std::string& path);

    // Asks the recording to end; the finished file is reported later as
    // RecordingSaved (RecordingFailed when the file is gone by then). A
    // recording that has not had the camera's first key frame yet ends right
    // after it; when none comes within 5 s its file, which would hold no
    // picture, is removed and RecordingFailed reported.
    // Nothing happens without a recording or while a stop is already under way.
    void stop_recording();

    // True from a successful start until RecordingSaved or RecordingFailed is reported.
    //
    // A recording that can no longer be written (an error of its own branch:
    // the disk is full, an I/O error) ends by itself with RecordingFailed;
    // the picture plays on and no Error is reported for it. An error of the
    // stream itself is reported as Error: the recording then ends at once
    // with what it holds, and the Player lets go of the camera's stream, so
    // that a new Player can have it. When the stream ends (Stopped), the
    // recording ends with it, right after that report: its file, finished
    // by the stream's end, is reported as RecordingSaved, or as
    // RecordingFailed when it got no picture (stream_ended_message). Once
    // the stream has ended or failed, start_recording answers "stream not
    // ready yet — start playback first".
    bool is_recording() const;

    // The callback a drain calls with the path once it finished the file of
    // this Player after its release (see the top of this file), and the one
    // it calls instead when the file held no picture and was removed.
    void set_on_drained(DrainedCallback on_drained, DrainFailedCallback on_failed = {})
    {
        on_drained_ = std::move(on_drained);
        on_drain_failed_ = std::move(on_failed);
    }

private:
    Player() = default;

    // Released in this order by the destructor.
    Ref<GstPipeline> pipeline_;
    Ref<GstElement> tee_;
    std::shared_ptr<player_detail::StreamCaps> stream_caps_;
    std::shared_ptr<player_detail::RecordingCell> recording_;
    BusWatch bus_watch_;
    Ref<GdkPaintable> paintable_;
    // The paintable sink must end on the main thread: see end_pipeline.
    Ref<GstElement> sink_;
    DrainedCallback on_drained_;
    DrainFailedCallback on_drain_failed_;
};

} // namespace tessivo
