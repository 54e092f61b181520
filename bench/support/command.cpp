// Whole commands run by the benchmarks as child processes, and what they cost.
#include "command.h"

#include <cerrno>
#include <chrono>
#include <iostream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a child with posix_spawnp, drains its standard output through a pipe until end of file,
// and then reaps it with wait4, which also hands back its resource usage. The measured time runs
// from just before the spawn to just after the reap. Separate helpers format a command as text and
// block on standard input.
extern char** environ;

namespace tessivo::bench {

std::optional<CommandRun> run_command(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    int output[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copy that dup2 puts on
    // descriptor 1 does not inherit that flag.
    if (pipe2(output, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without this the parent would itself hold a write end open, and the read loop would never
    // reach end of file.
    close(output[1]);
    if (failed != 0) {
        close(output[0]);
        return std::nullopt;
    }
    CommandRun run;
    char buffer[65536];
    for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0)
            run.printed_bytes += static_cast<std::size_t>(got);
        else if (errno != EINTR)
            break;
    }
    close(output[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux reports ru_maxrss in kibibytes: 2048 becomes 2097152 bytes.
    run.peak_bytes = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string shell_words(const std::vector<std::string>& command)
{
    std::string line;
    for (const std::string& word : command)
        line += (line.empty() ? "" : " ") + ("'" + word + "'");
    return line;
}

void wait_for_standard_input_to_close()
{
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
}

} // namespace tessivo::bench
