// Runs the built tessivo program as a child process and compares what it wrote with a transcript.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tessivo::test {

enum class Stream { out, err };

// One whole line the program should write, and where.
struct Line {
    Stream stream;
    std::string text;
};

// A line of standard output, and one of standard error.
inline Line out(std::string text) { return {Stream::out, std::move(text)}; }
inline Line err(std::string text) { return {Stream::err, std::move(text)}; }

// What one run wrote: its exit status (-1 when it did not exit normally, with
// the signal in `signal`), standard output and standard error read apart,
// and both streams in the one order they reached a shared pipe (a second run).
struct Outcome {
    int status = -1;
    int signal = 0;
    std::string out;
    std::string err;
    std::string both;
};

// The program's path, given to the test as its first argument.
const std::string& program_path();
void set_program_path(std::string path);

// Runs `program_path() arguments…` twice (streams apart, then merged) with
// `environment` added to the test's own, and without any display.
Outcome run_tessivo(const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment = {});

// The standard output, standard error and merged text a transcript stands for.
std::string text_of(const std::vector<Line>& lines, Stream stream);
std::string merged_text_of(const std::vector<Line>& lines);

} // namespace tessivo::test

// A gtest check of a whole run against its exit status and transcript.
#define EXPECT_TRANSCRIPT(outcome, expected_status, ...)                                                 \
    do {                                                                                                 \
        const ::tessivo::test::Outcome& run_ = (outcome);                                                \
        const std::vector<::tessivo::test::Line> lines_ = __VA_ARGS__;                                   \
        EXPECT_EQ(run_.signal, 0) << "the program was killed by a signal\n" << run_.err;                 \
        EXPECT_EQ(run_.status, (expected_status)) << run_.err;                                           \
        EXPECT_EQ(run_.out, ::tessivo::test::text_of(lines_, ::tessivo::test::Stream::out));             \
        EXPECT_EQ(run_.err, ::tessivo::test::text_of(lines_, ::tessivo::test::Stream::err));             \
        EXPECT_EQ(run_.both, ::tessivo::test::merged_text_of(lines_));                                   \
    } while (false)
