// Page benchmark: what a hostile camera or network host costs the window, against an ordinary camera's page.
//
//   bench-page               runs every case, each in a process of its own; exits 1 when a goal is missed
//   bench-page case NAME     runs one case and prints its figures
//
// Needs a display; without one it runs itself again under the tests' display
// wrapper (its own Xvfb and session bus). Each case opens the real main window
// on a throw-away camera file, opens the page of an ordinary camera (the fake
// camera's own replies) and then what the case names: a camera whose every
// text is 32 KiB long, one listing 200,000 profiles, one listing 250,001
// services, one listing 100,000 presets, a camera file holding a stream address
// of 1 MiB, "Risolvi stream" against a camera that names one of 5 MiB, the
// results of a discovery of 1,000 devices with names of 8,000 letters, and a
// camera whose PTZ service address is 10 MiB of U+0001, its pad (when the page
// has one) pressed and released three times. The fake cameras answer from
// threads of their own, outside the main loop.
//
// Main-loop time: the time the main thread spent outside its poll, from the
// click until what the case waits for has come and been drawn (1.5 s later);
// the median of three rounds. Longest stall: the longest time between two
// polls, the longest the window did not answer (the longest of the rounds).
// Memory: the peak resident memory over the first round, less that at its
// start. Goals: every case costs at most 1 s more main-loop time and 150 MiB
// more memory than the ordinary page of the same process, and no stall is
// longer than half a second. The thousand results are measured against a
// thousand results of ordinary names: what a thousand rows cost whatever they
// hold is the list's own, about a second on a quiet machine.
#include <adwaita.h>
#include <gst/gst.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <format>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "app/discovery_dialog.h"
#include "app/main_window.h"
#include "app/names.h"
#include "cameras/camera_file.h"
#include "common/logging.h"
#include "fake_camera.h"
#include "hostile_replies.h"
#include "ui_support.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tessivo::Camera;
using tessivo::test::FakeCamera;
using tessivo::test::find_controller;
using tessivo::test::find_named;
using tessivo::test::find_toplevel;
using tessivo::test::label_texts;
using tessivo::test::spin_until;
namespace hostile = tessivo::test::hostile;
namespace widget = tessivo::app::widget;

namespace {

constexpr double goal_seconds = 1.0;
constexpr double goal_mib = 150.0;
constexpr double goal_stall_seconds = 0.5;
constexpr auto settle = 1500ms;

double resident_mib()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Watches the default main context through its poll: the time spent polling
// is the time the window waited for something to do.
struct LoopWatch {
    GPollFunc poll = nullptr;
    Clock::duration polled{};
    Clock::duration longest_busy{};
    Clock::time_point last_return = Clock::now();
    Clock::time_point last_sample{};
    double peak_mib = 0;

    static LoopWatch& get()
    {
        static LoopWatch watch;
        return watch;
    }

    static gint watched_poll(GPollFD* fds, guint count, gint timeout)
    {
        LoopWatch& watch = get();
        auto start = Clock::now();
        watch.longest_busy = std::max(watch.longest_busy, start - watch.last_return);
        if (start - watch.last_sample > 10ms) {
            watch.peak_mib = std::max(watch.peak_mib, resident_mib());
            watch.last_sample = start;
        }
        gint ready = watch.poll(fds, count, timeout);
        watch.last_return = Clock::now();
        watch.polled += watch.last_return - start;
        return ready;
    }

    void install()
    {
        poll = g_main_context_get_poll_func(nullptr);
        g_main_context_set_poll_func(nullptr, watched_poll);
    }

    void reset()
    {
        polled = {};
        longest_busy = {};
        last_return = Clock::now();
        peak_mib = resident_mib();
    }
};

void spin_for(std::chrono::milliseconds length)
{
    tessivo::test::spin_until([] { return false; }, length);
}

// What one case cost the window.
struct Cost {
    double busy_seconds = 0;
    double longest_stall_seconds = 0;
    double memory_mib = 0;
    bool done = false;
};

// Runs `start`, then the main loop until `done` holds (at most 60 s) and for
// the settling time after it.
Cost measure(const std::function<void()>& start, const std::function<bool()>& done)
{
    LoopWatch& watch = LoopWatch::get();
    spin_for(500ms);
    const double before = resident_mib();
    watch.reset();
    auto begin = Clock::now();
    start();
    Cost cost;
    cost.done = spin_until(done, 60s);
    spin_for(settle);
    auto elapsed = Clock::now() - begin;
    cost.busy_seconds = std::chrono::duration<double>(elapsed - watch.polled).count();
    cost.longest_stall_seconds = std::chrono::duration<double>(watch.longest_busy).count();
    cost.memory_mib = std::max(0.0, std::max(watch.peak_mib, resident_mib()) - before);
    return cost;
}

// Counts the PTZ panel's failure lines as they are logged, and the longest.
class PtzFailures : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::size_t count() const { return count_; }
    std::size_t longest() const { return longest_; }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        const std::string_view text(message.payload.data(), message.payload.size());
        if (!text.starts_with("PTZ "))
            return;
        ++count_;
        longest_ = std::max<std::size_t>(longest_, text.size());
    }
    void flush_() override {}

private:
    std::atomic<std::size_t> count_ = 0;
    std::atomic<std::size_t> longest_ = 0;
};

Camera camera_of(const FakeCamera& peer, std::string id, std::string name)
{
    Camera camera;
    camera.id = std::move(id);
    camera.name = std::move(name);
    camera.host = "127.0.0.1";
    camera.onvif_port = static_cast<std::uint16_t>(peer.port());
    camera.username = "admin";
    camera.password = "secret";
    return camera;
}

struct Case {
    const char* name;
    const char* what;
};

constexpr Case cases[] = {
    {"long-text", "every device field, scope, address, profile and preset name 32 KiB long"},
    {"profiles", "200,000 profiles (8 MiB)"},
    {"services", "250,001 services (9 MiB)"},
    {"presets", "100,000 presets (6 MiB)"},
    {"stored-address", "a stream address of 1 MiB in the camera file"},
    {"resolved-address", "\"Risolvi stream\" against a stream address of 5 MiB"},
    {"discovery", "discovery results: 1,000 devices with names of 8,000 letters"},
    {"ptz-address", "a PTZ service address of 10 MiB of U+0001, the pad pressed and released three times"},
};

// As much of 10 MiB as a GetServices reply can give one address.
constexpr std::size_t ptz_address_bytes = (10 << 20) - 2048;
constexpr int pad_presses = 3;

int run_case(std::string_view name)
{
    char data_template[] = "/tmp/tessivo-bench-page-XXXXXX";
    std::filesystem::path data_home = g_mkdtemp(data_template);
    g_setenv("XDG_DATA_HOME", data_home.c_str(), TRUE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);

    FakeCamera ordinary;
    FakeCamera hostile_camera;
    Camera reference = camera_of(ordinary, "ordinary", "Ingresso");
    Camera subject = camera_of(hostile_camera, "hostile", "Ostile");
    if (name == "long-text") {
        const std::string text = hostile::letters(32 * 1024);
        hostile::serve_long_text(hostile_camera, text, 4096);
        subject.name = text;
    } else if (name == "profiles") {
        hostile_camera.set_reply("GetProfiles", hostile::profiles(200'000));
    } else if (name == "services") {
        hostile_camera.set_reply("GetServices", hostile::services("", 250'001 - 3));
    } else if (name == "presets") {
        hostile_camera.set_reply("GetPresets", hostile::presets(100'000, "p"));
    } else if (name == "stored-address") {
        subject.rtsp_uri = "rtsp://127.0.0.1/" + hostile::letters(1 << 20);
    } else if (name == "resolved-address") {
        hostile_camera.set_reply("GetStreamUri", hostile::stream_uri("rtsp://127.0.0.1/" + hostile::letters(5 << 20)));
    } else if (name == "ptz-address") {
        hostile_camera.set_reply("GetServices",
            hostile::services_with_ptz("http://127.0.0.1/" + std::string(ptz_address_bytes - 17, '\x01')));
    }
    auto ptz_failures = std::make_shared<PtzFailures>();
    tessivo::log::app().sinks().push_back(ptz_failures);
    std::filesystem::create_directories(data_home / "tessivo");
    std::ofstream(data_home / "tessivo" / "cameras.json") << tessivo::write_camera_file(std::vector{reference, subject});

    AdwApplication* application = adw_application_new("ai.orvalen.Tessivo.BenchPage", G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(application), nullptr, nullptr);
    LoopWatch::get().install();
    auto state = tessivo::app::build_main_window(application);
    adw_view_stack_set_visible_child_name(state->view_stack.get(), tessivo::app::page::devices);
    spin_for(1s);

    auto page = [&] { return adw_bin_get_child(state->detail_bin.get()); };
    auto open_row = [&](int index) {
        return [&, index] {
            (index == 0 ? ordinary : hostile_camera).clear_requests();
            GtkListBoxRow* row = gtk_list_box_get_row_at_index(state->camera_list.get(), index);
            g_signal_emit_by_name(state->camera_list.get(), "row-activated", row);
        };
    };
    auto metadata_shown = [&] {
        GtkWidget* shown = page();
        GtkWidget* metadata = shown ? find_named(shown, widget::metadata_container) : nullptr;
        return metadata && std::ranges::contains(label_texts(metadata), "Dispositivo");
    };
    // The page is complete once its metadata and, with a PTZ panel, the presets have come.
    auto page_complete = [&](const FakeCamera& peer) {
        return [&] { return metadata_shown() && !peer.requests_for("GetPresets").empty(); };
    };
    // Presses and releases the pad's up button as a person's taps would, a
    // few tenths of a second apart; how often it did, none without a pad.
    std::size_t pad_failures_expected = 0;
    auto tap_pad = [&] {
        GtkWidget* up = find_named(page(), widget::ptz_up);
        GtkEventController* gesture = up ? find_controller(up, widget::ptz_pad_gesture) : nullptr;
        if (!gesture)
            return;
        for (int i = 0; i < pad_presses; ++i) {
            g_signal_emit_by_name(gesture, "pressed", 1, 10.0, 10.0);
            spin_for(300ms);
            g_signal_emit_by_name(gesture, "released", 1, 10.0, 10.0);
            spin_for(300ms);
        }
        pad_failures_expected += 2 * pad_presses;
    };

    // A thousand answers, with names of 8,000 letters and with ordinary names.
    auto flood = [](std::size_t letters) {
        std::vector<tessivo::onvif::DiscoveredDevice> devices;
        for (int i = 0; i < 1000; ++i) {
            std::string host = std::format("192.0.2.{}", i % 250 + 1);
            std::uint16_t port = static_cast<std::uint16_t>(10000 + i);
            devices.push_back({std::format("http://{}:{}/onvif/device_service", host, port), host,
                std::format("Camera {} {}", i, hostile::letters(letters)), port});
        }
        return devices;
    };
    const auto long_names = flood(8000);
    const auto ordinary_names = flood(0);
    auto show_results = [&](const std::vector<tessivo::onvif::DiscoveredDevice>& devices) {
        Cost cost = measure([&] { tessivo::app::show_discovery_results(state, devices); },
            [&] {
                GtkWindow* results = find_toplevel(widget::discovery_window);
                GtkWidget* list = results ? find_named(GTK_WIDGET(results), widget::discovery_list) : nullptr;
                std::size_t rows = 0;
                for (GtkWidget* row = list ? gtk_widget_get_first_child(list) : nullptr; row;
                     row = gtk_widget_get_next_sibling(row))
                    ++rows;
                return results && gtk_widget_get_mapped(GTK_WIDGET(results)) && rows == devices.size();
            });
        if (GtkWindow* results = find_toplevel(widget::discovery_window))
            gtk_window_destroy(results);
        return cost;
    };
    auto run_subject = [&] {
        if (name == "resolved-address") {
            return measure(
                [&] {
                    open_row(1)();
                    spin_until(page_complete(hostile_camera), 30s);
                    g_signal_emit_by_name(find_named(page(), widget::resolve_button), "clicked");
                },
                [&] {
                    return !hostile_camera.requests_for("GetStreamUri").empty()
                        && gtk_widget_get_sensitive(find_named(page(), widget::resolve_button));
                });
        }
        if (name == "discovery")
            return show_results(long_names);
        if (name == "ptz-address") {
            return measure(
                [&] {
                    open_row(1)();
                    spin_until(metadata_shown, 30s);
                    tap_pad();
                },
                [&] { return metadata_shown() && ptz_failures->count() >= pad_failures_expected; });
        }
        return measure(open_row(1), page_complete(hostile_camera));
    };

    // Once unmeasured: the first page of a window also loads icons and styles.
    // Then three rounds of both, for the median time; memory counts the first,
    // which grows the heap that the later ones reuse.
    measure(open_row(0), page_complete(ordinary));
    std::vector<Cost> ordinary_costs, costs, ordinary_results_costs;
    for (int round = 0; round < 3; ++round) {
        ordinary_costs.push_back(measure(open_row(0), page_complete(ordinary)));
        if (name == "discovery")
            ordinary_results_costs.push_back(show_results(ordinary_names));
        costs.push_back(run_subject());
    }
    auto summary = [](std::vector<Cost> rounds) {
        Cost total = rounds.front();
        std::ranges::sort(rounds, {}, &Cost::busy_seconds);
        total.busy_seconds = rounds[1].busy_seconds;
        total.longest_stall_seconds = 0;
        for (const Cost& c : rounds) {
            total.longest_stall_seconds = std::max(total.longest_stall_seconds, c.longest_stall_seconds);
            total.done = total.done && c.done;
        }
        return total;
    };
    const Cost ordinary_cost = summary(ordinary_costs);
    const Cost cost = summary(costs);

    auto line = [](const char* label, const Cost& c) {
        return std::format("{}: main loop busy {:.2f} s (median), longest stall {:.2f} s, {:+.1f} MiB{}", label,
            c.busy_seconds, c.longest_stall_seconds, c.memory_mib, c.done ? "" : " (gave up waiting)");
    };
    std::cout << "  " << line("ordinary page", ordinary_cost) << "\n";
    // The results list: a thousand of its rows cost what they cost whatever
    // their names; what the names add is measured against ordinary ones.
    const Cost baseline = ordinary_results_costs.empty() ? ordinary_cost : summary(ordinary_results_costs);
    if (!ordinary_results_costs.empty())
        std::cout << "  " << line("1,000 results of ordinary names", baseline) << "\n";
    const double extra_seconds = cost.busy_seconds - baseline.busy_seconds;
    const double extra_mib = cost.memory_mib - ordinary_cost.memory_mib;
    const bool met = cost.done && baseline.done && extra_seconds <= goal_seconds && extra_mib <= goal_mib
        && cost.longest_stall_seconds <= goal_stall_seconds;
    std::cout << "  " << line("this case", cost) << "\n";
    if (name == "ptz-address")
        std::cout << std::format("  pad taps {}, PTZ failures logged {}, longest line {} bytes\n",
            pad_failures_expected / 2, ptz_failures->count(), ptz_failures->longest());
    if (!ordinary_results_costs.empty())
        std::cout << std::format("  over the ordinary results: {:+.2f} s (goal <= {:.1f}); over the ordinary page: {:+.2f} s\n",
            extra_seconds, goal_seconds, cost.busy_seconds - ordinary_cost.busy_seconds);
    else
        std::cout << std::format("  over the ordinary page: {:+.2f} s (goal <= {:.1f})\n", extra_seconds, goal_seconds);
    std::cout << std::format("  memory over the ordinary page {:+.1f} MiB (goal <= {:.0f}), longest stall {:.2f} s "
                             "(goal <= {:.1f}): {}\n",
        extra_mib, goal_mib, cost.longest_stall_seconds, goal_stall_seconds, met ? "met" : "MISSED");

    std::erase(tessivo::log::app().sinks(), ptz_failures);
    gtk_window_close(GTK_WINDOW(state->window.get()));
    state.reset();
    spin_for(500ms);
    g_object_unref(application);
    std::filesystem::remove_all(data_home);
    return met ? 0 : 1;
}

int run_all(const char* self)
{
    bool all_met = true;
    for (const Case& c : cases) {
        std::cout << std::format("{} — {}\n", c.name, c.what) << std::flush;
        const char* argv[] = {self, "case", c.name, nullptr};
        gint status = 0;
        GError* error = nullptr;
        if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_CHILD_INHERITS_STDIN, nullptr, nullptr,
                nullptr, nullptr, &status, &error)) {
            std::cout << "  could not run: " << error->message << "\n";
            g_error_free(error);
            all_met = false;
            continue;
        }
        all_met = all_met && g_spawn_check_wait_status(status, nullptr);
    }
    std::cout << (all_met ? "goals met" : "GOALS MISSED") << "\n";
    return all_met ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    if (!g_getenv("DISPLAY") && !g_getenv("WAYLAND_DISPLAY")) {
        // Again, under a display of its own (no accessibility bus there).
        g_setenv("GTK_A11Y", "none", TRUE);
        std::vector<char*> again{const_cast<char*>(TESSIVO_WITH_DISPLAY)};
        for (int i = 0; i < argc; ++i)
            again.push_back(argv[i]);
        again.push_back(nullptr);
        execv(TESSIVO_WITH_DISPLAY, again.data());
        std::perror("running under " TESSIVO_WITH_DISPLAY);
        return 1;
    }
    if (argc >= 3 && std::string_view(argv[1]) == "case")
        return run_case(argv[2]);
    return run_all(argv[0]);
}
