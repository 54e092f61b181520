// Child runs of the tessivo program for the command-line tests.
#include "child.h"

#include <gio/gio.h>

#include <stdexcept>
#include <sys/wait.h>

namespace tessivo::test {

namespace {

std::string program;

std::string bytes_text(GBytes* bytes)
{
    if (!bytes)
        return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data ? data : "", size);
    g_bytes_unref(bytes);
    return text;
}

struct Pass {
    int wait_status = 0;
    std::string out;
    std::string err;
};

Pass spawn(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
           bool merged)
{
    const auto flags = static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDOUT_PIPE | (merged ? G_SUBPROCESS_FLAGS_STDERR_MERGE : G_SUBPROCESS_FLAGS_STDERR_PIPE));
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(flags);
    // The command line needs no display: a GTK start-up would fail here.
    g_subprocess_launcher_unsetenv(launcher, "DISPLAY");
    g_subprocess_launcher_unsetenv(launcher, "WAYLAND_DISPLAY");
    for (const auto& [name, value] : environment)
        g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);

    std::vector<const char*> argv{program.c_str()};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    GError* error = nullptr;
    GSubprocess* child = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    if (!child) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot start " + program + ": " + message);
    }
    GBytes* out = nullptr;
    GBytes* err = nullptr;
    if (!g_subprocess_communicate(child, nullptr, nullptr, &out, &err, &error)) {
        std::string message = error->message;
        g_error_free(error);
        g_object_unref(child);
        throw std::runtime_error("cannot read from " + program + ": " + message);
    }
    Pass pass;
    pass.wait_status = g_subprocess_get_status(child);
    pass.out = bytes_text(out);
    pass.err = bytes_text(err);
    g_object_unref(child);
    return pass;
}

} // namespace

const std::string& program_path()
{
    return program;
}

void set_program_path(std::string path)
{
    program = std::move(path);
}

Outcome run_tessivo(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment)
{
    const Pass apart = spawn(arguments, environment, false);
    const Pass together = spawn(arguments, environment, true);
    Outcome outcome;
    if (WIFEXITED(apart.wait_status))
        outcome.status = WEXITSTATUS(apart.wait_status);
    else if (WIFSIGNALED(apart.wait_status))
        outcome.signal = WTERMSIG(apart.wait_status);
    outcome.out = apart.out;
    outcome.err = apart.err;
    outcome.both = together.out;
    return outcome;
}

std::string text_of(const std::vector<Line>& lines, Stream stream)
{
    std::string text;
    for (const Line& line : lines) {
        if (line.stream == stream)
            text += line.text + "\n";
    }
    return text;
}

std::string merged_text_of(const std::vector<Line>& lines)
{
    std::string text;
    for (const Line& line : lines)
        text += line.text + "\n";
    return text;
}

} // namespace tessivo::test
