// What the stream engine's tests share: spinning the main context, collecting reports, reading recordings back.
#pragma once

#include "player/player.h"
#include "recording_check.h"
#include "rtsp_server.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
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

// A fresh directory under the test's temporary directory.
std::string temporary_directory();

// The number of elements in the player's pipeline.
int element_count(const Player& player);

// The first element of the player's pipeline whose name starts with `prefix`
// ("tee", "filesink"); still owned by the pipeline.
GstElement* find_element(const Player& player, std::string_view prefix);

// Seconds from `begin` until now.
double seconds_since(std::chrono::steady_clock::time_point begin);

// A test suite with one RTSP server for all its tests and a fresh directory for each.
class ServerTest : public testing::Test {
protected:
    static void SetUpTestSuite() { server = new RtspServer; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override { dir = temporary_directory(); }
    void TearDown() override;

    static RtspServer* server;
    std::string dir;
};

// What a player test's main does: GoogleTest, GStreamer and GTK set up, then every test.
int run_player_tests(int argc, char** argv);

} // namespace tessivo::test
