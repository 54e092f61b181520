// The probe subcommand and the fallback to port 80, inside a network namespace the test makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child.h"
#include "fake_camera.h"
#include "responder.h"

using namespace tessivo::test;

namespace {

const std::string probing = "\u2192 WS-Discovery probe (4s)\u2026";

// Nothing listens on port 80 or 65535 in this namespace: the exact error shows the port asked.
std::vector<Line> refused_at(int port)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service";
    return {out("\u2192 GetDeviceInformation " + url), err("  error: SOAP POST to " + url + " failed")};
}

} // namespace

TEST(CliProbe, NoCameraFound)
{
    EXPECT_TRANSCRIPT(run_tessivo({"probe"}), 0, {out(probing), out("  no cameras found")});
}

TEST(CliProbe, CamerasInTheOrderTheyAnswer)
{
    DiscoveryResponder cameras({
        probe_match("http://192.0.2.10/onvif/device_service", "onvif://www.onvif.org/name/Garage"),
        probe_match("http://192.0.2.20:8080/onvif/device_service",
                    "onvif://www.onvif.org/name/Porch%1B[31m%0Aforged onvif://www.onvif.org/hardware/X",
                    AnswerShape::MultiLine),
    });
    const std::vector<Line> found = {
        out(probing),
        out("  \u2022 Garage  192.0.2.10:80  http://192.0.2.10/onvif/device_service"),
        out("  \u2022 Porch\\u{1b}[31m\\u{a}forged  192.0.2.20:8080  http://192.0.2.20:8080/onvif/device_service"),
        out("2 camera(s) found"),
    };
    // Arguments after "probe" change nothing.
    EXPECT_TRANSCRIPT(run_tessivo({"probe", "127.0.0.1", "80", "admin", "secret"}), 0, found);
}

TEST(CliArguments, PortFallsBackTo80)
{
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"info", "127.0.0.1", "8080x", "admin", "secret"},
             {"info", "127.0.0.1", "65536", "admin", "secret"},
             {"info", "127.0.0.1", "-80", "admin", "secret"},
             {"info", "127.0.0.1", "", "admin", "secret"},
         }) {
        SCOPED_TRACE(arguments[2]);
        EXPECT_TRANSCRIPT(run_tessivo(arguments), 1, refused_at(80));
    }
    EXPECT_TRANSCRIPT(run_tessivo({"info", "127.0.0.1", "65535", "admin", "secret"}), 1, refused_at(65535));
}

TEST(CliArguments, ThreeArgumentsMeanPort80AndTheSecondIsTheUser)
{
    FakeCamera camera;
    // "8080" is the user name here: a camera on port 80 would be asked as user 8080.
    EXPECT_TRANSCRIPT(run_tessivo({"info", "127.0.0.1", std::to_string(camera.port()), "admin"}), 1,
                      refused_at(80));
    EXPECT_TRUE(camera.requests().empty());
}

int main(int argc, char** argv)
{
    if (!entered_private_network())
        return 77;
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-OF-TESSIVO\n", argv[0]);
        return 2;
    }
    set_program_path(argv[1]);
    return RUN_ALL_TESTS();
}
