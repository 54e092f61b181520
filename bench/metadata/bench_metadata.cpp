// What one hostile camera can cost `tessivo meta`: time, peak memory and output.
//
// Starts a fake camera on 127.0.0.1 for each scenario, in a process of its
// own, and runs the whole `tessivo meta` command against it as a child
// process, with its standard output counted. Figures: wall time, the child's
// peak resident memory (the kernel's own accounting, which also counts the
// starting process until the command replaces it: that floor is printed, and
// the camera's replies stay out of it) and the bytes printed. Goals, whatever the camera
// does: the collection is over within 30 s; the camera of 100 profiles whose
// stream addresses are 4 MiB each, and those listing as many tiny profiles or
// services as a reply holds, cost under 100 MB and print under 1 MiB.
// Measure a release build (./dev bench metadata). Exits 1 when a goal is missed.
//
//   bench-metadata [PATH-OF-TESSIVO]
//   bench-metadata --serve SCENARIO [PATH-OF-TESSIVO]   keep that camera up and
//                                         print the command (for whole-command
//                                         timers), until standard input closes
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <format>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "command.h"
#include "fake_camera.h"

namespace {

using namespace tessivo::bench;
using tessivo::test::FakeCamera;
using tessivo::test::Reply;
using tessivo::test::SilentServer;

constexpr std::size_t MIB = 1024 * 1024;

Reply soap_reply(const std::string& body)
{
    return Reply{.body = "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">"
                         "<env:Body>" +
                         body + "</env:Body></env:Envelope>"};
}

Reply profiles_reply(std::size_t count, const std::string& inner)
{
    std::string profiles;
    for (std::size_t i = 0; i < count; ++i)
        profiles += std::format("<trt:Profiles token=\"P{}\">{}</trt:Profiles>", i, inner);
    return soap_reply("<trt:GetProfilesResponse>" + profiles + "</trt:GetProfilesResponse>");
}

// As many empty profiles as a reply of at most 10 MiB holds.
Reply most_profiles()
{
    const std::size_t room = 10 * MIB - soap_reply("<trt:GetProfilesResponse></trt:GetProfilesResponse>").body.size();
    std::string profiles;
    for (std::size_t i = 0;; ++i) {
        const std::string profile = std::format("<trt:Profiles token=\"P{}\"></trt:Profiles>", i);
        if (profiles.size() + profile.size() > room)
            break;
        profiles += profile;
    }
    return soap_reply("<trt:GetProfilesResponse>" + profiles + "</trt:GetProfilesResponse>");
}

// As many tiny services as a GetServices reply of at most 10 MiB holds: 250,001 of them.
Reply most_services()
{
    std::string services;
    for (std::size_t i = 0; i < 250'001; ++i)
        services += "<Service><XAddr>a</XAddr></Service>";
    return soap_reply("<tds:GetServicesResponse>" + services + "</tds:GetServicesResponse>");
}

// The peer behind one scenario: a fake camera, or a server that never answers.
struct Peer {
    std::unique_ptr<FakeCamera> camera;
    std::unique_ptr<SilentServer> silent;
    int port() const { return camera ? camera->port() : silent->port(); }
};

struct Scenario {
    const char* name;
    const char* key; // for --serve
    std::function<Peer()> make;
    // Goals: at most this long, this much memory, this much output.
    double max_seconds = 30;
    std::optional<std::size_t> max_peak_bytes;
    std::optional<std::size_t> max_printed_bytes;
};

Peer camera_with(const std::function<void(FakeCamera&)>& setup)
{
    Peer peer{std::make_unique<FakeCamera>(), nullptr};
    setup(*peer.camera);
    return peer;
}

const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> all{
        {"an ordinary camera", "ordinary", [] { return camera_with([](FakeCamera&) {}); }},
        {"12 profiles, GetStreamUri never answered", "stalled",
         [] {
             return camera_with([](FakeCamera& camera) {
                 camera.set_reply("GetProfiles", profiles_reply(12, "<tt:Name>s</tt:Name>"));
                 camera.set_delay_for("GetStreamUri", std::chrono::minutes(10));
             });
         }},
        {"100 profiles, each stream address 4 MiB", "huge-addresses",
         [] {
             return camera_with([](FakeCamera& camera) {
                 camera.set_reply("GetProfiles", profiles_reply(100, "<tt:Name>s</tt:Name>"));
                 camera.set_reply("GetStreamUri", soap_reply("<trt:GetStreamUriResponse><tt:Uri>rtsp://cam/" +
                                                             std::string(4 * MIB, 'a') +
                                                             "</tt:Uri></trt:GetStreamUriResponse>"));
             });
         },
         30, 100'000'000, MIB},
        {"a camera that accepts and never answers", "unreachable",
         [] { return Peer{nullptr, std::make_unique<SilentServer>()}; }},
        {"10 MiB of GetProfiles, tiny profiles", "many-profiles",
         [] {
             return camera_with([](FakeCamera& camera) { camera.set_reply("GetProfiles", most_profiles()); });
         },
         30, 100'000'000, MIB},
        {"250,001 tiny services", "many-services",
         [] {
             return camera_with([](FakeCamera& camera) { camera.set_reply("GetServices", most_services()); });
         },
         30, 100'000'000, MIB},
        // The slowest camera the deadline lets through: every reply just under
        // its 10 s, and the largest profile list arriving at the last moment.
        {"the same, arriving just before the deadline", "late-profiles",
         [] {
             return camera_with([](FakeCamera& camera) {
                 camera.set_reply("GetProfiles", most_profiles());
                 for (const char* operation : {"GetDeviceInformation", "GetScopes", "GetNetworkInterfaces"})
                     camera.set_delay_for(operation, std::chrono::milliseconds(9000));
                 camera.set_delay_for("GetProfiles", std::chrono::milliseconds(500));
             });
         }},
    };
    return all;
}

std::vector<std::string> meta_command(const std::string& program, int port)
{
    return {program, "meta", "127.0.0.1", std::to_string(port), "admin", "secret"};
}

// A scenario's peer in a child process of its own, up until `stop`.
class PeerProcess {
public:
    explicit PeerProcess(const Scenario& scenario)
    {
        int ready[2];
        int control[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(control[1]);
            {
                const Peer peer = scenario.make();
                const int port = peer.port();
                (void)!write(ready[1], &port, sizeof port);
                char byte;
                while (read(control[0], &byte, 1) != 0 && errno == EINTR) {
                }
            }
            _exit(0);
        }
        close(ready[1]);
        close(control[0]);
        control_ = control[1];
        if (read(ready[0], &port_, sizeof port_) != sizeof port_)
            port_ = 0;
        close(ready[0]);
    }
    ~PeerProcess()
    {
        if (control_ >= 0)
            close(control_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int control_ = -1;
    int port_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const bool serve = argc > 2 && std::string(argv[1]) == "--serve";
    const int first = serve ? 3 : 1;
    const std::string program = argc > first ? argv[first] : TESSIVO_PROGRAM;

    if (serve) {
        const std::string key = argv[2];
        const auto found = std::ranges::find_if(scenarios(), [&](const Scenario& s) { return key == s.key; });
        if (found == scenarios().end()) {
            std::fprintf(stderr, "no scenario %s\n", key.c_str());
            return 2;
        }
        const Peer peer = found->make();
        std::printf("%s\n(close standard input to stop the camera)\n", shell_words(meta_command(program, peer.port())).c_str());
        std::fflush(stdout);
        wait_for_standard_input_to_close();
        return 0;
    }

    // Once unmeasured: a first run may build GStreamer's plugin registry.
    {
        const PeerProcess peer(scenarios().front());
        run_command(meta_command(program, peer.port()));
    }

    bool met = true;
    for (const Scenario& scenario : scenarios()) {
        const PeerProcess peer(scenario);
        if (peer.port() <= 0) {
            std::printf("%-44s: the camera did not start\n", scenario.name);
            met = false;
            continue;
        }
        const auto figures = run_command(meta_command(program, peer.port()));
        if (!figures || figures->status != 0) {
            std::printf("%-44s: the command failed\n", scenario.name);
            met = false;
            continue;
        }
        const bool in_time = figures->seconds <= scenario.max_seconds;
        const bool small = !scenario.max_peak_bytes || figures->peak_bytes < *scenario.max_peak_bytes;
        const bool short_output = !scenario.max_printed_bytes || figures->printed_bytes < *scenario.max_printed_bytes;
        met = met && in_time && small && short_output;
        std::printf("%-44s: %6.2f s%s  peak %6.1f MB%s  printed %9zu bytes%s\n", scenario.name, figures->seconds,
                    in_time ? "" : " (over 30 s)", figures->peak_bytes / 1e6,
                    small ? "" : " (over 100 MB)", figures->printed_bytes, short_output ? "" : " (over 1 MiB)");
        std::fflush(stdout);
    }
    rusage own{};
    getrusage(RUSAGE_SELF, &own);
    std::printf("peak floor (this program's own peak): %.1f MB\n", own.ru_maxrss * 1024 / 1e6);
    std::printf("goals (every collection within 30 s; huge addresses and lists under 100 MB and 1 MiB printed): %s\n",
                met ? "met" : "MISSED");
    return met ? 0 : 1;
}
