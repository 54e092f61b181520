// What the stream engine's tests share: spinning the main context, collecting reports, reading recordings back.
#pragma once

#include "player/player.h"

#include <gst/gst.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tessivo::test {

using namespace std::chrono_literals;

// Runs the default main context until `done` holds or `limit` has passed;
// the result is `done()` at the end.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s);

// Runs the default main context for this long (to let late reports arrive).
void spin_for(std::chrono::milliseconds time);

// Collects the reports of one player.
struct StatusLog {
    std::vector<PlayerStatus> reports;
    // Called with each report as it arrives, before it is stored.
    std::function<void(const PlayerStatus&)> on_report;

    Player::StatusCallback callback();
    template <typename T>
    int count() const
    {
        int n = 0;
        for (const auto& report : reports)
            n += std::holds_alternative<T>(report);
        return n;
    }
    // The message of the first Error report, or "".
    std::string first_error() const;
};

// True once frames have reached the paintable (it then knows the picture's size).
bool shows_frames(const Player& player);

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

// A fresh directory under the test's temporary directory.
std::string temporary_directory();

// The number of elements in the player's pipeline.
int element_count(const Player& player);

} // namespace tessivo::test
