// The probe on a real multicast group, inside a network namespace the test makes.
#include <gtest/gtest.h>

#include <glib.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <format>

#include "common/logging.h"
#include "onvif/discovery/discovery.h"
#include "responder.h"

using namespace std::chrono_literals;
using tessivo::onvif::discover;
using tessivo::onvif::DiscoveredDevice;
using tessivo::test::AnswerShape;
using tessivo::test::DiscoveryResponder;
using tessivo::test::probe_match;

namespace {

// These addresses appear only as text inside the answers and nothing connects to them. The first
// has no port, so the device must come out with port 80; the second names 8080 and is spread over
// several lines.
const std::string garage = probe_match("http://192.0.2.10/onvif/device_service", "onvif://www.onvif.org/name/Garage");
const std::string porch = probe_match("http://192.0.2.20:8080/onvif/device_service",
    "onvif://www.onvif.org/hardware/Porch", AnswerShape::MultiLine);

} // namespace

// Hearing nothing is a success with an empty list. The search also has to wait out the full
// timeout, since an answer could still arrive until the end.
TEST(DiscoveryNetwork, NoCameraGivesAnEmptyListAfterTheTimeout)
{
    auto start = std::chrono::steady_clock::now();
    auto devices = discover(1s);
    ASSERT_TRUE(devices) << devices.error().message();
    EXPECT_TRUE(devices->empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
}

// The camera answers each probe, so the same device is heard more than once and must be listed
// once.
TEST(DiscoveryNetwork, ProbeIsSentTwiceAndRepeatedAnswersAreDropped)
{
    DiscoveryResponder camera({garage});
    auto devices = discover(1s);
    ASSERT_TRUE(devices);
    EXPECT_EQ(*devices, (std::vector<DiscoveredDevice>{{"http://192.0.2.10/onvif/device_service", "192.0.2.10", "Garage", 80}}));
    auto probes = camera.probes();
    ASSERT_EQ(probes.size(), 2u);
    // The two probes are the same text, message ID included, so the second is a repeat and not a
    // new question.
    EXPECT_EQ(probes[0], probes[1]);
    EXPECT_EQ(probes[0].size(), 648u);
}

// Five answers come in and three devices are kept. The Hello is not an answer to a probe and the
// oversized one cannot be read. The name with bad bytes is kept, with each bad byte turned into
// one replacement character.
TEST(DiscoveryNetwork, SeveralCamerasAndNoise)
{
    std::string oversized = probe_match("http://192.0.2.30/onvif/device_service", "onvif://www.onvif.org/name/Big");
    // Past the receive buffer the closing XAddrs tag is cut off: the answer is unusable.
    oversized.insert(oversized.find("<d:XAddrs>"), std::string(20000, ' '));
    std::string not_utf8 = probe_match("http://192.0.2.40/onvif/device_service", "onvif://www.onvif.org/name/Bad\xff\xfeName");
    DiscoveryResponder first({tessivo::test::hello("http://192.0.2.99/onvif/device_service"), garage, oversized});
    DiscoveryResponder second({porch, not_utf8});
    auto devices = discover(1500ms);
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 3u);
    std::vector<std::string> hosts;
    for (const auto& device : *devices)
        hosts.push_back(device.host + ":" + std::to_string(device.port) + " " + device.name);
    // Two responders answer independently, so the order of arrival is not fixed and the list is
    // sorted before comparing.
    std::sort(hosts.begin(), hosts.end());
    EXPECT_EQ(hosts, (std::vector<std::string>{"192.0.2.10:80 Garage", "192.0.2.20:8080 Porch",
                         "192.0.2.40:80 Bad\xEF\xBF\xBD\xEF\xBF\xBDName"}));
}

// Sends 1500 answers with ports from 10000 to 11499. Each address differs, so the drop to 1000
// comes from the limit and not from the removal of repeats.
TEST(DiscoveryNetwork, AFloodOfAnswersKeepsAThousandDevicesAndWarnsOnce)
{
    constexpr std::size_t sent = 1500;
    std::vector<std::string> flood;
    for (std::size_t i = 0; i < sent; ++i)
        flood.push_back(probe_match(std::format("http://192.0.2.10:{}/onvif/device_service", 10000 + i),
            std::format("onvif://www.onvif.org/name/Cam{}", i)));
    auto& logger = tessivo::log::target("tessivo::discovery");
    // Keeps the last 16 log lines. A warning for each device left out would fill it and fail the
    // comparison at the end.
    auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    logger.sinks().push_back(lines);

    DiscoveryResponder cameras(flood, 1ms);
    auto devices = discover(3s);
    // Taken off before the first assertion, because a failed ASSERT leaves the function and the
    // sink would stay on the shared logger.
    std::erase(logger.sinks(), lines);
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->size(), tessivo::onvif::MAX_DISCOVERED_DEVICES);
    std::vector<std::string> xaddrs;
    for (const auto& device : *devices)
        xaddrs.push_back(device.xaddr);
    // std::unique compares only neighbours, so the list must be sorted first. If it returns the
    // end, no address was listed twice.
    std::sort(xaddrs.begin(), xaddrs.end());
    EXPECT_EQ(std::unique(xaddrs.begin(), xaddrs.end()), xaddrs.end());
    std::vector<std::string> warnings;
    for (const auto& line : lines->last_raw())
        if (line.level == spdlog::level::warn)
            warnings.emplace_back(line.payload.begin(), line.payload.end());
    EXPECT_EQ(warnings, (std::vector<std::string>{"more than 1000 devices answered the probe; the others are left out"}));
}

// A camera is there to answer, yet the list is empty: with no time to wait, nothing is collected,
// and that is still not an error.
TEST(DiscoveryNetwork, ZeroTimeoutReturnsAtOnce)
{
    DiscoveryResponder camera({garage});
    auto devices = discover(0s);
    ASSERT_TRUE(devices);
    EXPECT_TRUE(devices->empty());
}

int main(int argc, char** argv)
{
    // Comes before any test so that the probes stay inside the private network. If it cannot be
    // entered, no test runs and the process exits with 77.
    if (!tessivo::test::entered_private_network())
        return 77;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
