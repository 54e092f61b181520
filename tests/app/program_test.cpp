// The built tessivo program itself: an autoplayed camera records on its own, and the window closes cleanly.
//
// Runs under a display of its own. This process serves the camera's stream
// (a real RTSP server on 127.0.0.1) while the program runs as a child with a
// home, data and settings of its own; the window is closed the way a window
// manager's close button does it, with WM_DELETE_WINDOW, or by a signal.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>
#include <gst/gst.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cameras/camera_file.h"
#include "fake_camera.h"
#include "recording_check.h"
#include "rtsp_server.h"

using namespace tessivo;
using namespace tessivo::test;
using namespace std::chrono_literals;

namespace {

std::filesystem::path fresh_home()
{
    // g_mkdtemp overwrites the six X's inside `pattern` itself and returns a pointer into it, so
    // the string must be writable; the returned path is a copy that outlives it.
    std::string pattern = (std::filesystem::temp_directory_path() / "tessivo-program-XXXXXX").string();
    return g_mkdtemp(pattern.data());
}

void write_text(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the child is started.
    std::ofstream(path) << text;
}

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::filesystem::path> recordings_in(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> found;
    // With an error code instead of an exception, a folder the program has not created yet simply
    // gives an empty list, which lets the caller poll.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".mkv")
            found.push_back(entry.path());
    }
    return found;
}

// Asks every mapped top-level window of `pid` to close, as a window manager
// does; the number of windows asked.
int close_windows_of(pid_t pid)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    // With True the atom is looked up, not created: if no client has ever used it, the result is
    // None, every window is skipped below and 0 is returned.
    Atom wm_pid = XInternAtom(display, "_NET_WM_PID", True);
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root = DefaultRootWindow(display);
    Window parent_return = 0, root_return = 0;
    Window* children = nullptr;
    unsigned count = 0;
    int asked = 0;
    // Only direct children of the root are listed, so a window that a window manager had
    // reparented into a frame would not be matched by its own properties.
    XQueryTree(display, root, &root_return, &parent_return, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (wm_pid == None
            || XGetWindowProperty(display, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                   &after, &data) != Success
            || !data)
            continue;
        // Xlib hands back format 32 items as C longs, 8 bytes each on 64-bit Linux, hence the cast
        // to unsigned long and not to a 32-bit type. A property of another type leaves `items` at
        // 0 and does not match.
        bool ours = items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
        XFree(data);
        if (!ours)
            continue;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = children[i];
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(delete_window);
        event.xclient.data.l[1] = CurrentTime;
        // An empty event mask delivers the event to the client that created the window, whatever
        // events it selected.
        XSendEvent(display, children[i], False, NoEventMask, &event);
        ++asked;
    }
    if (children)
        XFree(children);
    XFlush(display);
    XCloseDisplay(display);
    return asked;
}

// The child's exit status once it has ended within `limit`, else nothing yet.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The body runs before the deadline is tested, so a limit of 0 ms still checks once, at the
    // cost of one 50 ms sleep. A status is returned only once: waitpid has then reaped the child,
    // and the pid must not be used again.
    do {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// The program as a child with a home, data and settings of its own; its one
// camera plays `stream` at start and records it from 4 s to 9 s.
struct Launched {
    std::filesystem::path home;
    std::filesystem::path log;
    std::filesystem::path folder; // the recordings
    GPid pid = 0;

    ~Launched()
    {
        if (pid) {
            if (!wait_exit(pid, 0ms)) {
                kill(pid, SIGKILL);
                wait_exit(pid, 5s);
            }
            g_spawn_close_pid(pid);
        }
        if (!home.empty())
            std::filesystem::remove_all(home);
    }
};

void launch(const std::string& stream, Launched& run)
{
    const char* program = g_getenv("TESSIVO_EXE");
    ASSERT_NE(program, nullptr);

    run.home = fresh_home();
    const auto& home = run.home;
    write_text(home / "config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
    Camera camera;
    camera.id = "c-1";
    camera.name = "Ingresso";
    camera.host = "127.0.0.1";
    // Nothing answers ONVIF there: the page plays the stored stream alone.
    camera.onvif_port = static_cast<std::uint16_t>(closed_port());
    camera.rtsp_uri = stream;
    write_text(home / "data" / "tessivo" / "cameras.json", write_camera_file(std::vector<Camera>{camera}));
    run.folder = home / "Videos" / "Tessivo";

    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "HOME", home.c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_DATA_HOME", (home / "data").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CONFIG_HOME", (home / "config").c_str(), TRUE);
    env = g_environ_setenv(env, "TESSIVO_AUTOPLAY", "0", TRUE);
    env = g_environ_setenv(env, "TESSIVO_AUTORECORD", "", TRUE);
    env = g_environ_unsetenv(env, "TESSIVO_TAB");
    env = g_environ_unsetenv(env, "GSETTINGS_SCHEMA_DIR");
    run.log = home / "tessivo.log";
    int log_fd = open(run.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(log_fd, 0);
    const gchar* argv[] = {program, nullptr};
    GError* error = nullptr;
    gboolean spawned = g_spawn_async_with_fds(nullptr, const_cast<gchar**>(argv), env,
        G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &run.pid, -1, log_fd, log_fd, &error);
    g_strfreev(env);
    close(log_fd);
    ASSERT_TRUE(spawned) << (error ? error->message : "");
}

// The child's exit status, reaped: the holder no longer waits for it.
std::optional<int> reap(Launched& run, std::chrono::milliseconds limit)
{
    auto ended = wait_exit(run.pid, limit);
    if (ended) {
        g_spawn_close_pid(run.pid);
        run.pid = 0;
    }
    return ended;
}

TEST(Program, AutoplayedCameraRecordsOnItsOwnAndClosesCleanly)
{
    gst_init(nullptr, nullptr);
    RtspServer server;
    Launched run;
    ASSERT_NO_FATAL_FAILURE(launch(server.url(RtspServer::h264), run));
    const auto& folder = run.folder;
    const auto& log = run.log;
    const GPid pid = run.pid;

    // Recording from 4 s to 9 s after the page was built; then the file is finished.
    const auto started = std::chrono::steady_clock::now();
    std::string faults = "no recording";
    std::optional<int> ended;
    std::this_thread::sleep_until(started + 9500ms);
    while (std::chrono::steady_clock::now() < started + 30s) {
        ended = reap(run, 0ms);
        if (ended)
            break;
        auto found = recordings_in(folder);
        if (found.size() == 1) {
            faults = recording_faults(found[0].string(), 5.0);
            if (faults.empty())
                break;
        }
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_FALSE(ended.has_value()) << "the program ended early:\n" << read_text(log);
    EXPECT_EQ(faults, "") << read_text(log);
    EXPECT_EQ(recordings_in(folder).size(), 1u);

    if (!ended) {
        EXPECT_GE(close_windows_of(pid), 1);
        ended = reap(run, 20s);
        if (!ended)
            ADD_FAILURE() << "the program did not end after its window was closed:\n" << read_text(log);
    }
    if (ended) {
        EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "status " << *ended << "\n" << read_text(log);
    }
}

// The recording's file once the timed test recording has begun.
std::optional<std::filesystem::path> recording_begun(const Launched& run)
{
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto found = recordings_in(run.folder); !found.empty())
            return found.front();
        if (wait_exit(run.pid, 0ms))
            return std::nullopt;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// A session that ends (or a Ctrl-C) while the camera records: the window
// closes as by its close button, the file is finished, and the program ends.
TEST(Program, ATerminationSignalFinishesTheRecordingAndEnds)
{
    gst_init(nullptr, nullptr);
    RtspServer server;
    Launched run;
    ASSERT_NO_FATAL_FAILURE(launch(server.url(RtspServer::h264), run));
    auto path = recording_begun(run);
    ASSERT_TRUE(path) << read_text(run.log);
    auto begun = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2500ms);

    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    auto ended = reap(run, 20s);
    ASSERT_TRUE(ended) << "the program did not end on SIGTERM:\n" << read_text(run.log);
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "status " << *ended << "\n" << read_text(run.log);
    EXPECT_EQ(recording_faults(path->string(), seconds), "") << read_text(run.log);
}

// A second signal does not wait for what the first one began: here a
// recording that waits for a key frame the camera does not send.
TEST(Program, ASecondSignalEndsItAtOnce)
{
    gst_init(nullptr, nullptr);
    RtspServer server;
    Launched run;
    ASSERT_NO_FATAL_FAILURE(launch(server.url(RtspServer::h264_first_key_frame_only), run));
    ASSERT_TRUE(recording_begun(run)) << read_text(run.log);
    std::this_thread::sleep_for(500ms);

    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (read_text(run.log).find("closing Tessivo on a signal") == std::string::npos
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_NE(read_text(run.log).find("closing Tessivo on a signal"), std::string::npos) << read_text(run.log);
    // Still finishing the recording: it waits up to 5 s for a key frame.
    EXPECT_FALSE(wait_exit(run.pid, 500ms)) << read_text(run.log);

    ASSERT_EQ(kill(run.pid, SIGINT), 0);
    auto ended = reap(run, 2s);
    ASSERT_TRUE(ended) << "the program did not end on a second signal:\n" << read_text(run.log);
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 128 + SIGINT) << "status " << *ended;
    // The recording held nothing yet: no empty file is left behind.
    EXPECT_TRUE(recordings_in(run.folder).empty()) << read_text(run.log);
}

// The headless commands keep the default action of a signal: it ends them.
TEST(Program, TheCommandLineEndsOnASignal)
{
    const char* program = g_getenv("TESSIVO_EXE");
    ASSERT_NE(program, nullptr);
    // A camera that takes the connection and never answers.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string port = std::to_string(ntohs(address.sin_port));

    const gchar* argv[] = {program, "info", "127.0.0.1", port.c_str(), "user", "pass", nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr, &pid, &error))
        << (error ? error->message : "");
    std::this_thread::sleep_for(1000ms);
    EXPECT_FALSE(wait_exit(pid, 0ms));
    kill(pid, SIGINT);
    auto ended = wait_exit(pid, 5s);
    if (!ended) {
        kill(pid, SIGKILL);
        wait_exit(pid, 5s);
    }
    g_spawn_close_pid(pid);
    close(listener);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGINT) << "status " << *ended;
}

} // namespace
