// Reads hand-made or hostile camera files with a great many keys and prints what each costs.
//
// The camera file is read on the main thread while the window is built, so a
// file of a few MB must not hold it up: duplicate keys are looked for in
// linear time. The goal: a file whose one object holds 200,000 keys is read
// in well under a second (here: under half a second, on a shared machine).
// The ratio to 50,000 keys is printed to show the growth (4 when linear, 16
// when quadratic; caches push a linear reading towards 8). Times are medians.
// The test build carries the sanitizers: measure with a release build
// (./dev bench camera-file).
// Usage: bench-camera-file [runs per figure, default 5]
//        bench-camera-file once KEYS   (reads one file of KEYS keys, for timing the whole command)
// Exits 1 when a goal is missed.
#include "cameras/camera_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <format>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using namespace tessivo;

namespace {

constexpr double GOAL_SECONDS = 0.5;

// One camera object holding `keys` keys the format does not know, then "name" and "host".
std::string many_keys(std::size_t keys, std::string_view last_key = "host")
{
    std::string text = "[{";
    for (std::size_t i = 0; i < keys; ++i)
        text += std::format("\"k{}\": 0, ", i);
    text += "\"name\": \"N\", \"";
    text += last_key;
    text += "\": \"h\"}";
    return text + "]";
}

struct File {
    const char* name;
    std::function<std::string(std::size_t)> make;
    bool readable;
};

const std::vector<File> FILES{
    {"distinct keys in one object", [](std::size_t n) { return many_keys(n); }, true},
    {"a repeated key at the very end", [](std::size_t n) { return many_keys(n, "k0"); }, false},
    {"one large object, then small ones",
        [](std::size_t n) {
            std::string text = many_keys(n);
            text.pop_back();
            for (std::size_t i = 0; i < n / 2; ++i)
                text += ", {\"name\": \"n\", \"host\": \"h\"}";
            return text + "]";
        },
        true},
};

double median_seconds(const std::string& text, bool readable, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto cameras = parse_camera_file(text);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (cameras.has_value() != readable) {
            std::fprintf(stderr, "unexpected result: %s\n",
                cameras ? "read" : cameras.error().message().c_str());
            std::exit(2);
        }
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string_view(argv[1]) == "once") {
        const auto cameras = parse_camera_file(many_keys(std::strtoul(argv[2], nullptr, 10)));
        return cameras && cameras->size() == 1 ? 0 : 1;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    bool goals_met = true;
    double slowest = 0, worst_ratio = 0;

    std::printf("%-36s %10s %12s %12s %7s\n", "file", "MB", "50,000 ms", "200,000 ms", "ratio");
    for (const auto& file : FILES) {
        const std::string small = file.make(50'000);
        const std::string large = file.make(200'000);
        const double t50 = median_seconds(small, file.readable, runs);
        const double t200 = median_seconds(large, file.readable, runs);
        const double ratio = t200 / std::max(t50, 1e-6);
        const bool met = t200 < GOAL_SECONDS;
        goals_met = goals_met && met;
        slowest = std::max(slowest, t200);
        worst_ratio = std::max(worst_ratio, ratio);
        std::printf("%-36s %10.1f %12.2f %12.2f %7.1f%s\n", file.name, large.size() / 1e6, t50 * 1e3, t200 * 1e3,
            ratio, met ? "" : "  <- goal missed");
    }
    std::printf("\nslowest 200,000-key file %.1f ms (goal under %.0f ms), largest 200,000 / 50,000 ratio %.1f: %s\n",
        slowest * 1e3, GOAL_SECONDS * 1e3, worst_ratio, goals_met ? "goals met" : "GOALS MISSED");
    return goals_met ? 0 : 1;
}
