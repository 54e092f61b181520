// Scrapes hostile replies of 1 MiB and 10 MiB with every reply pattern and prints the cost ratio.
//
// A camera, or anything answering on its address, may send up to 10 MiB. The
// goal: scraping grows linearly (10 MiB costs at most 15 times 1 MiB) and a
// 10 MiB hostile reply is scraped in well under a second. Times are medians.
// The test build carries the sanitizers: measure with a release build
// (meson setup --buildtype=release) for figures that mean anything.
// Usage: bench-patterns [runs per figure, default 5]; exits 1 when a goal is missed.
#include "onvif/client/patterns.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace tessivo::onvif;

namespace {

constexpr std::size_t MIB = 1024 * 1024;

std::string repeated(const std::string& head, const std::string& unit, std::size_t size, const std::string& tail = "")
{
    std::string text = head;
    while (text.size() + unit.size() + tail.size() <= size)
        text += unit;
    return text + tail;
}

struct Reply {
    const char* name;
    std::function<std::string(std::size_t)> make;
};

const std::vector<Reply> REPLIES{
    {"repeated <Profiles token=\"a\">, unclosed", [](std::size_t n) { return repeated("", "<Profiles token=\"a\">", n); }},
    {"repeated openings, closed at the end", [](std::size_t n) { return repeated("", "<tt:Profiles token=\"a\"><tt:Name>", n, "</tt:Name></tt:Profiles>"); }},
    {"unclosed <Name>", [](std::size_t n) { return repeated("<Name>", "x", n); }},
    {"long attribute run", [](std::size_t n) { return repeated("<tt:Service", " a=\"1\" token=\"b\"", n); }},
    {"Media then openings without XAddr end", [](std::size_t n) { return repeated("<tt:Media>", "<tt:XAddr x", n); }},
    {"many small elements", [](std::size_t n) { return repeated("", "<tt:Name>n</tt:Name><tt:Service><tt:XAddr>http://a</tt:XAddr></tt:Service><ScopeItem>s</ScopeItem>", n); }},
    {"nested Service openings", [](std::size_t n) { return repeated("", "<tds:Service>", n); }},
    {"Unicode text in unclosed tags", [](std::size_t n) { return repeated("", "<\u65E5\u672C:Name\u3000\u0915\u0948\u00E9\u0661 x=\"\u30AB\u30E1\u30E9\"", n); }},
    {"Uri with white space, unclosed", [](std::size_t n) { return repeated("<tt:Uri>", " \u3000rtsp://a/b ", n); }},
};

struct Scraper {
    std::string name;
    std::function<std::size_t(const std::string&)> run; // returns something to keep the work
};

std::vector<Scraper> scrapers()
{
    std::vector<Scraper> all;
    for (const auto* pattern : FIXED_PATTERNS) {
        const bool walked = pattern == &SERVICE_RE || pattern == &PROFILES_RE || pattern == &SCOPE_ITEM_RE ||
                            pattern == &PRESET_RE;
        all.push_back({std::string(pattern->name) + (walked ? " (every match)" : ""),
                       [pattern, walked](const std::string& text) -> std::size_t {
                           // Compiled for each reply, as the operations do for most patterns.
                           const auto compiled = compile(*pattern);
                           if (walked)
                               return every_match(text, compiled).size();
                           return first_capture(text, compiled).value_or("").size();
                       }});
    }
    for (auto name : {"Media", "DeviceIO"}) {
        all.push_back({"SERVICE_FALLBACK_RE " + std::string(name), [name](const std::string& text) -> std::size_t {
                           return first_capture(text, compile_service_fallback(name)).value_or("").size();
                       }});
    }
    for (auto tag : {"Name", "Model"}) {
        all.push_back({"tag_value " + std::string(tag), [tag](const std::string& text) -> std::size_t {
                           return tag_value(text, tag).value_or("").size();
                       }});
    }
    return all;
}

double median_seconds(const Scraper& scraper, const std::string& text, int runs)
{
    std::vector<double> times;
    std::size_t keep = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        keep += scraper.run(text);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    if (keep == static_cast<std::size_t>(-1))
        std::puts("");
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const auto all = scrapers();
    bool goals_met = true;
    double worst_ratio = 0, worst_10 = 0;

    std::printf("%-44s %-40s %10s %10s %7s\n", "pattern", "reply", "1 MiB ms", "10 MiB ms", "ratio");
    for (const auto& reply : REPLIES) {
        const std::string small = reply.make(MIB);
        const std::string large = reply.make(10 * MIB);
        double total_10 = 0;
        for (const auto& scraper : all) {
            const double t1 = median_seconds(scraper, small, runs);
            const double t10 = median_seconds(scraper, large, runs);
            const double ratio = t10 / std::max(t1, 1e-6);
            total_10 += t10;
            worst_ratio = std::max(worst_ratio, ratio);
            worst_10 = std::max(worst_10, t10);
            // Below a millisecond the ratio is noise, not growth.
            const bool linear = ratio <= 15 || t10 < 1e-3;
            goals_met = goals_met && linear && t10 < 0.5;
            std::printf("%-44s %-40.40s %10.2f %10.2f %7.1f%s\n", scraper.name.c_str(), reply.name, t1 * 1e3,
                        t10 * 1e3, ratio, linear ? "" : "  <- not linear");
        }
        std::printf("%-44s %-40.40s %10s %10.2f\n\n", "all patterns on one reply", reply.name, "", total_10 * 1e3);
    }

    // The patterns compiled at each use pay this at every operation.
    for (const auto* pattern : FIXED_PATTERNS) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i)
            (void)compile(*pattern);
        const double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 20;
        std::printf("compile %-36s %8.3f ms\n", std::string(pattern->name).c_str(), each * 1e3);
    }

    std::printf("\nworst 10 MiB / 1 MiB ratio %.1f, slowest 10 MiB scrape %.1f ms: %s\n", worst_ratio,
                worst_10 * 1e3, goals_met ? "goals met" : "GOALS MISSED");
    return goals_met ? 0 : 1;
}
