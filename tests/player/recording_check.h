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

// Empty when the file is a complete recording: Matroska, one H.264 or H.265
// video track, no audio, seekable, duration within a second of `seconds`;
// else what is wrong with it.
std::string recording_faults(const std::string& path, double seconds);

} // namespace tessivo::test
