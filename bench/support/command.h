// Whole commands run by the benchmarks as child processes, and what they cost.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tessivo::bench {

struct CommandRun {
    double seconds = 0;
    // The child's peak resident memory, as the kernel accounts it.
    std::size_t peak_bytes = 0;
    std::size_t printed_bytes = 0;
    // The exit status; -1 when a signal ended it.
    int status = -1;
};

// Runs the command (searched on PATH) with its standard output counted and
// its standard error thrown away; nothing when it cannot be started.
std::optional<CommandRun> run_command(const std::vector<std::string>& command);

// The command as a shell would read it back, each word in single quotes.
std::string shell_words(const std::vector<std::string>& command);

// Blocks until standard input closes (the --serve modes: a peer stays up
// for a whole-command timer until then).
void wait_for_standard_input_to_close();

} // namespace tessivo::bench
