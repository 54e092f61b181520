// Stream engine benchmarks: time to the first frame against gst-launch-1.0, the cost of recording, a 4 × 4 wall.

// GCC 14 warns, in optimised builds only, that a std::string moved out of a
// std::expected or std::variant handed to a lambda "may be used uninitialized":
// a known false positive of its inliner, silenced for this file alone.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
//
//   bench-player            runs all three, prints medians and ratios, and exits 1
//                           when a goal is missed
//
// The RTSP server runs in a process of its own (so that its encoders are not
// counted), and every measurement runs in a fresh child process. Without a
// display it runs itself again under the tests' display wrapper (its own Xvfb
// and session bus). Run it from a build without sanitizers.
#include "player/player.h"
#include "rtsp_server.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <format>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using tessivo::Player;
using tessivo::PlayerStatus;
using Clock = std::chrono::steady_clock;

namespace {

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) {
        guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        if (GSource* source = g_main_context_find_source_by_id(nullptr, tick))
            g_source_destroy(source);
    }
    return done();
}

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double resident_mib()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

bool shows_frames(const Player& player)
{
    return gdk_paintable_get_intrinsic_width(player.paintable()) > 0;
}

std::unique_ptr<Player> play(const std::string& url)
{
    auto player = Player::create(url, false, [](PlayerStatus) {});
    if (!player) {
        std::cerr << "player: " << player.error().message() << "\n";
        std::exit(1);
    }
    return std::move(*player);
}

// --- child modes ------------------------------------------------------------

int child_server()
{
    tessivo::test::RtspServer server;
    std::cout << server.url(tessivo::test::RtspServer::h264) << std::endl;
    // Serves until the parent closes our standard input.
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

int child_first_frame(const std::string& url)
{
    auto player = play(url);
    return spin_until([&] { return shows_frames(*player); }, 20s) ? 0 : 1;
}

// Prints the CPU seconds one player uses over `seconds` of playing, with or without a recording.
int child_cpu(const std::string& url, bool record, double seconds)
{
    auto player = play(url);
    if (!spin_until([&] { return shows_frames(*player); }, 20s))
        return 1;
    std::string path = std::format("{}/tessivo-bench-{}.mkv", g_get_tmp_dir(), getpid());
    if (record && !player->start_recording(path))
        return 1;
    spin_until([] { return false; }, 500ms);
    double before = cpu_seconds();
    auto begin = Clock::now();
    spin_until([] { return false; }, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    double used = cpu_seconds() - before;
    double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    if (record) {
        bool saved = false;
        player->set_on_drained([&](std::string) { saved = true; });
        player.reset();
        spin_until([&] { return saved; }, 6s);
        std::remove(path.c_str());
    }
    std::cout << used / wall << std::endl;
    return 0;
}

// Prints how many of 16 players reached Playing, their CPU share and resident memory per player.
int child_wall(const std::string& url)
{
    double base_memory = resident_mib();
    std::vector<std::unique_ptr<Player>> players;
    std::vector<int> playing(16, 0);
    for (int i = 0; i < 16; ++i) {
        auto player = Player::create(url, false, [&playing, i](PlayerStatus status) {
            if (std::holds_alternative<tessivo::player_status::Playing>(status))
                playing[i] = 1;
        });
        if (!player)
            return 1;
        players.push_back(std::move(*player));
    }
    auto all = [&] {
        return std::ranges::all_of(players, [](auto& p) { return shows_frames(*p); }) &&
            std::ranges::all_of(playing, [](int p) { return p == 1; });
    };
    spin_until(all, 30s);
    int reached = static_cast<int>(std::ranges::count(playing, 1));
    spin_until([] { return false; }, 1s);
    double before = cpu_seconds();
    auto begin = Clock::now();
    spin_until([] { return false; }, 5s);
    double share = (cpu_seconds() - before) / std::chrono::duration<double>(Clock::now() - begin).count();
    std::cout << std::format("{} {:.4f} {:.2f} {:.2f}", reached, share / 16, (resident_mib() - base_memory) / 16, resident_mib())
              << std::endl;
    return 0;
}

// --- the parent ---------------------------------------------------------------

struct Child {
    double wall_s = 0;
    int status = -1;
    std::string out;
};

Child run(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Child child;
    gchar* out = nullptr;
    GError* error = nullptr;
    auto begin = Clock::now();
    gboolean ran = g_spawn_sync(nullptr, args.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, &out, nullptr, &child.status, &error);
    child.wall_s = std::chrono::duration<double>(Clock::now() - begin).count();
    if (!ran) {
        std::cerr << error->message << "\n";
        g_error_free(error);
    }
    child.out = out ? out : "";
    g_free(out);
    return child;
}

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    std::vector<std::string> args(argv, argv + argc);
    if (args.size() >= 2 && args[1] == "server")
        return child_server();
    if (!g_getenv("DISPLAY") && !g_getenv("WAYLAND_DISPLAY")) {
        // Again, under a display of its own (no accessibility bus there).
        g_setenv("GTK_A11Y", "none", TRUE);
        execl(TESSIVO_WITH_DISPLAY, TESSIVO_WITH_DISPLAY, argv[0], nullptr);
        std::perror("running under " TESSIVO_WITH_DISPLAY);
        return 1;
    }
    if (!gtk_init_check()) {
        std::cerr << "no display: run under with-display\n";
        return 77;
    }
    if (args.size() >= 3 && args[1] == "first-frame")
        return child_first_frame(args[2]);
    if (args.size() >= 4 && args[1] == "cpu")
        return child_cpu(args[2], args[3] == "record", 5.0);
    if (args.size() >= 3 && args[1] == "wall")
        return child_wall(args[2]);

    // The server, in a child whose standard input ends it.
    const char* server_argv[] = {argv[0], "server", nullptr};
    GPid server_pid = 0;
    gint server_in = -1, server_out = -1;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(server_argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
            nullptr, &server_pid, &server_in, &server_out, nullptr, nullptr))
        return 1;
    std::string url;
    for (char c; read(server_out, &c, 1) == 1 && c != '\n';)
        url += c;
    std::cout << "server: " << url << "\n";

    const int pairs = 7;
    std::string launch = std::format("rtspsrc location={} latency=200 protocols=tcp ! tee ! queue ! decodebin ! "
                                     "videoconvert ! identity eos-after=1 ! gtk4paintablesink",
        url);
    std::vector<std::string> gst_launch{"gst-launch-1.0", "-q"};
    gchar** words = g_strsplit(launch.c_str(), " ", -1);
    for (gchar** word = words; *word; ++word)
        gst_launch.emplace_back(*word);
    g_strfreev(words);
    // A run that failed measured nothing: it misses the goals whatever its figures.
    bool all_ran = true;
    std::vector<double> ours, theirs, ratios;
    for (int i = 0; i < pairs + 1; ++i) {
        Child a = run({argv[0], "first-frame", url});
        Child c = run(gst_launch);
        all_ran = all_ran && a.status == 0 && c.status == 0;
        if (i == 0)
            continue; // warm-up
        ours.push_back(a.wall_s);
        theirs.push_back(c.wall_s);
        ratios.push_back(a.wall_s / c.wall_s);
    }
    std::cout << std::format("first frame (whole process): tessivo median {:.3f} s, gst-launch-1.0 median {:.3f} s, "
                             "ratio median {:.2f} (goal <= 1.20)\n",
        median(ours), median(theirs), median(ratios));

    std::vector<double> plain, recording, cost;
    for (int i = 0; i < 5; ++i) {
        Child plain_run = run({argv[0], "cpu", url, "plain"});
        Child recording_run = run({argv[0], "cpu", url, "record"});
        all_ran = all_ran && plain_run.status == 0 && recording_run.status == 0;
        double p = std::atof(plain_run.out.c_str());
        double r = std::atof(recording_run.out.c_str());
        plain.push_back(p);
        recording.push_back(r);
        cost.push_back(p > 0 ? r / p : 0);
    }
    std::cout << std::format("cpu of one player: plain median {:.3f} cores, recording median {:.3f} cores, "
                             "ratio median {:.3f} (goal <= 1.15)\n",
        median(plain), median(recording), median(cost));

    Child wall = run({argv[0], "wall", url});
    all_ran = all_ran && wall.status == 0;
    int reached = 0;
    double share = 0, memory = 0, total = 0;
    std::sscanf(wall.out.c_str(), "%d %lf %lf %lf", &reached, &share, &memory, &total);
    std::cout << std::format("wall of 16: {} of 16 reached Playing; per player {:.3f} cores and {:.1f} MiB resident "
                             "({:.1f} MiB for the process)\n",
        reached, share, memory, total);

    close(server_in);
    int status = 0;
    waitpid(server_pid, &status, 0);
    g_spawn_close_pid(server_pid);

    bool goals_met = all_ran && median(ratios) <= 1.20 && median(cost) <= 1.15 && reached == 16;
    std::cout << (all_ran ? "" : "a measuring run failed; ") << (goals_met ? "goals met" : "GOALS MISSED") << "\n";
    return goals_met ? 0 : 1;
}
