// Reading a recording back: a complete, seekable Matroska file or what is wrong with it.
#pragma once

#include <string>
#include <vector>

namespace tessivo::test {

// What reading a recording back found.
struct RecordingInfo {
    bool readable = false;
    std::string problem;
    std::string container;         // caps name of the container, e.g. "video/x-matroska"
    std::vector<std::string> video; // caps names of the video tracks
    int audio_tracks = 0;
    double duration_s = 0;
    bool seekable = false;
};

RecordingInfo read_recording(const std::string& path);

// The first video frame of a recording as the Matroska demuxer hands it out.
struct FirstFrame {
    bool found = false;
    std::string problem;
    bool key_frame = false; // no GST_BUFFER_FLAG_DELTA_UNIT
    double pts_s = -1;      // presentation time in seconds, -1 when it has none
};

FirstFrame read_first_frame(const std::string& path);

// How often the test RTSP server's usual mounts send a key frame.
inline constexpr double test_key_frame_interval_s = 1.0;

// Empty when the file is a complete recording: Matroska, one H.264 or H.265
// video track, no audio, seekable, duration within a second of `seconds` or
// shorter than that by up to test_key_frame_interval_s (a recording starts at
// the first key frame); else what is wrong with it.
std::string recording_faults(const std::string& path, double seconds);

} // namespace tessivo::test
