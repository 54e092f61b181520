// Wall benchmark: the real main window with a 4 × 4 wall of one test stream: main-loop latency, CPU and memory.
//
//   bench-wall      measures and prints the figures; exits 1 when a goal is missed
//
// Needs a display; without one it runs itself again under the tests' display
// wrapper (its own Xvfb and session bus). The RTSP server runs in a child
// process of its own, so that its encoder is not counted. The window reads the
// build tree's settings schema on the memory backend and a throw-away camera
// file with sixteen cameras on the same stream.
//
// Main-loop latency: a 10 ms timeout on the main context records how late each
// of its dispatches comes; a window that stays responsive keeps that lateness
// at a few milliseconds while the sixteen tiles play. Goals: every tile shows
// frames, and the p99 lateness (median of three stretches) stays within one
// 60 Hz frame.
#include <adwaita.h>
#include <gst/gst.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <format>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/names.h"
#include "rtsp_server.h"
#include "settings/keys.h"
#include "settings/settings.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int tiles = 16;
constexpr double frame_ms = 1000.0 / 60;

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double resident_mib()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) {
        guint wake = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        if (GSource* source = g_main_context_find_source_by_id(nullptr, wake))
            g_source_destroy(source);
    }
    return done();
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::ranges::sort(values);
    auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

// What one measuring stretch saw.
struct Stretch {
    double cores = 0;
    double median_ms = 0;
    double p99_ms = 0;
    double max_ms = 0;
    std::size_t ticks = 0;
};

// Runs the main loop for `length` with a 10 ms timeout and measures it.
Stretch measure(std::chrono::milliseconds length)
{
    struct Probe {
        Clock::time_point due;
        std::vector<double> late_ms;
    } probe{Clock::now() + 10ms, {}};
    guint tick = g_timeout_add(10, [](gpointer data) -> gboolean {
        auto* p = static_cast<Probe*>(data);
        auto now = Clock::now();
        p->late_ms.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(now - p->due).count()));
        p->due = now + 10ms;
        return G_SOURCE_CONTINUE;
    }, &probe);
    double before = cpu_seconds();
    auto begin = Clock::now();
    spin_until([] { return false; }, length);
    double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    Stretch stretch;
    stretch.cores = (cpu_seconds() - before) / elapsed;
    g_source_remove(tick);
    stretch.median_ms = percentile(probe.late_ms, 0.5);
    stretch.p99_ms = percentile(probe.late_ms, 0.99);
    stretch.max_ms = percentile(probe.late_ms, 1.0);
    stretch.ticks = probe.late_ms.size();
    return stretch;
}

std::string describe(const Stretch& s)
{
    return std::format("{:.3f} cores; 10 ms timer late by median {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms ({} ticks)",
        s.cores, s.median_ms, s.p99_ms, s.max_ms, s.ticks);
}

int serve()
{
    tessivo::test::RtspServer server;
    std::cout << server.url(tessivo::test::RtspServer::h264) << std::endl;
    // Serves until the parent closes our standard input.
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

void write_cameras(const std::filesystem::path& data_home, const std::string& url)
{
    std::filesystem::create_directories(data_home / "tessivo");
    std::ofstream out(data_home / "tessivo" / "cameras.json");
    out << "[";
    for (int i = 0; i < tiles; ++i) {
        out << std::format(R"({}{{"id": "b-{}", "name": "Camera {}", "host": "127.0.0.1", "onvif_port": 80,
            "username": "", "password": "", "xaddr": null, "rtsp_uri": "{}", "discovered": false}})",
            i ? ",\n" : "\n", i, i + 1, url);
    }
    out << "\n]\n";
}

std::size_t frames_shown(const tessivo::app::AppState& state)
{
    return state.wall_players.with_read([](const auto& players) {
        return static_cast<std::size_t>(std::ranges::count_if(players, [](const auto& player) {
            return gdk_paintable_get_intrinsic_width(player->paintable()) > 0;
        }));
    });
}

int run_wall(const char* self)
{
    // The server, in a child whose standard input ends it.
    const char* server_argv[] = {self, "server", nullptr};
    GPid server_pid = 0;
    gint server_in = -1, server_out = -1;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(server_argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
            nullptr, nullptr, &server_pid, &server_in, &server_out, nullptr, nullptr))
        return 1;
    std::string url;
    for (char c; read(server_out, &c, 1) == 1 && c != '\n';)
        url += c;
    if (url.empty())
        return 1;

    char data_template[] = "/tmp/tessivo-bench-wall-XXXXXX";
    std::filesystem::path data_home = g_mkdtemp(data_template);
    g_setenv("XDG_DATA_HOME", data_home.c_str(), TRUE);
    g_setenv("GSETTINGS_SCHEMA_DIR", TESSIVO_SCHEMA_DIR, TRUE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    write_cameras(data_home, url);

    AdwApplication* application = adw_application_new("ai.orvalen.Tessivo.BenchWall", G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(application), nullptr, nullptr);
    auto settings = tessivo::settings::load();
    if (!settings) {
        std::cerr << "the build tree's settings schema is missing: " << TESSIVO_SCHEMA_DIR << "\n";
        return 1;
    }
    g_settings_set_int(settings.get(), tessivo::settings::key::wall_columns, 4);
    g_settings_set_int(settings.get(), tessivo::settings::key::wall_rows, 4);

    auto state = tessivo::app::build_main_window(application);
    spin_until([] { return false; }, 1s);
    double idle_memory = resident_mib();
    Stretch idle = measure(5s);

    auto begin = Clock::now();
    adw_view_stack_set_visible_child_name(state->view_stack.get(), tessivo::app::page::wall);
    bool all = spin_until([&] { return frames_shown(*state) == tiles; }, 30s);
    double first_frames = std::chrono::duration<double>(Clock::now() - begin).count();
    std::size_t shown = frames_shown(*state);
    spin_until([] { return false; }, 1s);
    std::vector<Stretch> playing;
    for (int i = 0; i < 3; ++i)
        playing.push_back(measure(5s));
    double wall_memory = resident_mib();

    adw_view_stack_set_visible_child_name(state->view_stack.get(), tessivo::app::page::devices);
    spin_until([] { return false; }, 2s);
    double left_memory = resident_mib();

    std::cout << std::format("window idle on the devices page: {}; {:.1f} MiB resident\n", describe(idle), idle_memory);
    std::cout << std::format("4 × 4 wall: {} of {} tiles showing frames after {:.2f} s{}\n", shown, tiles, first_frames,
        all ? "" : " (gave up waiting)");
    for (const auto& stretch : playing)
        std::cout << "  playing: " << describe(stretch) << "\n";
    auto middle = [&](auto field) {
        std::vector<double> values;
        for (const auto& s : playing)
            values.push_back(s.*field);
        return percentile(values, 0.5);
    };
    std::cout << std::format("  median of the three: {:.3f} cores ({:.3f} per tile), p99 lateness {:.2f} ms "
                             "(goal <= {:.1f}), max lateness {:.2f} ms\n",
        middle(&Stretch::cores), middle(&Stretch::cores) / tiles, middle(&Stretch::p99_ms), frame_ms,
        middle(&Stretch::max_ms));
    const bool goals_met = all && middle(&Stretch::p99_ms) <= frame_ms;
    std::cout << std::format("  memory: {:.1f} MiB resident with the wall ({:.1f} MiB per tile over the idle window); "
                             "{:.1f} MiB after leaving the wall\n",
        wall_memory, (wall_memory - idle_memory) / tiles, left_memory);
    std::cout << (goals_met ? "goals met" : "GOALS MISSED") << "\n";

    gtk_window_close(GTK_WINDOW(state->window.get()));
    state.reset();
    spin_until([] { return false; }, 500ms);
    settings.reset();
    g_object_unref(application);
    std::filesystem::remove_all(data_home);
    close(server_in);
    int status = 0;
    waitpid(server_pid, &status, 0);
    g_spawn_close_pid(server_pid);
    return goals_met ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    if (argc >= 2 && std::string(argv[1]) == "server")
        return serve();
    if (!g_getenv("DISPLAY") && !g_getenv("WAYLAND_DISPLAY")) {
        // Again, under a display of its own (no accessibility bus there).
        g_setenv("GTK_A11Y", "none", TRUE);
        execl(TESSIVO_WITH_DISPLAY, TESSIVO_WITH_DISPLAY, argv[0], nullptr);
        std::perror("running under " TESSIVO_WITH_DISPLAY);
        return 1;
    }
    return run_wall(argv[0]);
}
