// How much a `tessivo info` run costs next to a curl POST of the same request to the same local camera.
//
// Starts a fake camera on 127.0.0.1, then runs the two commands in turn
// (A B A B …), each as a whole process with its output thrown away, and
// prints the medians and the median of the pairwise ratios. Goal: the
// program costs no more than twice the curl POST; exits 1 when it costs more.
//
//   bench-cli [PATH-OF-TESSIVO [RUNS]]
//   bench-cli --serve [PATH-OF-TESSIVO]   keep the camera up and print both
//                                         commands (for farm-bench), until
//                                         standard input closes
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "command.h"
#include "fake_camera.h"
#include "onvif/client/device.h"
#include "onvif/client/namespaces.h"
#include "onvif/soap/soap.h"

namespace {

// The command's wall time in seconds, or a negative number when it failed.
double time_run(const std::vector<std::string>& command)
{
    const auto run = tessivo::bench::run_command(command);
    return run && run->status == 0 ? run->seconds : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace tessivo;

    const bool serve = argc > 1 && std::string(argv[1]) == "--serve";
    const int first = serve ? 2 : 1;
    const std::string program = argc > first ? argv[first] : TESSIVO_PROGRAM;
    const int runs = !serve && argc > first + 1 ? std::max(1, std::atoi(argv[first + 1])) : 21;

    test::FakeCamera camera;
    const std::string port = std::to_string(camera.port());

    // The same request tessivo sends: its envelope with a valid UsernameToken.
    const auto request_file = std::filesystem::temp_directory_path() / ("tessivo-bench-cli-" + std::to_string(getpid()));
    {
        std::ofstream request(request_file, std::ios::binary);
        request << onvif::soap_envelope(onvif::ws_security_header("admin", "secret"),
                                        "<tds:GetDeviceInformation xmlns:tds=\"" +
                                            std::string(onvif::DEVICE_NS) + "\"/>");
    }
    const std::vector<std::string> tessivo_info = {program, "info", "127.0.0.1", port, "admin", "secret"};
    const std::vector<std::string> curl_post = {
        "curl", "--silent", "--fail", "--output", "/dev/null", "--noproxy", "*", "--header",
        "Content-Type: application/soap+xml; charset=utf-8; action=\"" +
            onvif::soap_action(onvif::DEVICE_NS, "GetDeviceInformation") + "\"",
        "--data-binary", "@" + request_file.string(), camera.device_url()};

    const auto show = bench::shell_words;

    if (serve) {
        std::printf("A: %s\nB: %s\n(close standard input to stop the camera)\n", show(tessivo_info).c_str(),
                    show(curl_post).c_str());
        std::fflush(stdout);
        bench::wait_for_standard_input_to_close();
        std::filesystem::remove(request_file);
        return 0;
    }

    // One warm-up of each, so that neither pays for a cold page cache.
    if (time_run(tessivo_info) < 0 || time_run(curl_post) < 0) {
        std::fprintf(stderr, "a command failed:\n  %s\n  %s\n", show(tessivo_info).c_str(), show(curl_post).c_str());
        std::filesystem::remove(request_file);
        return 1;
    }
    std::vector<double> tessivo_times, curl_times, ratios;
    for (int i = 0; i < runs; ++i) {
        const double a = time_run(tessivo_info);
        const double b = time_run(curl_post);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "run %d failed\n", i);
            std::filesystem::remove(request_file);
            return 1;
        }
        tessivo_times.push_back(a);
        curl_times.push_back(b);
        ratios.push_back(a / b);
    }
    std::filesystem::remove(request_file);

    const double ratio = median(ratios);
    std::printf("tessivo info : median %.1f ms over %d runs (%s)\n", median(tessivo_times) * 1000, runs,
                program.c_str());
    std::printf("curl POST    : median %.1f ms\n", median(curl_times) * 1000);
    std::printf("ratio        : %.2f (median of pairwise ratios; goal at most 2)\n", ratio);
    const bool goal_met = ratio <= 2.0;
    std::printf("%s\n", goal_met ? "goal met" : "GOAL MISSED");
    return goal_met ? 0 : 1;
}
