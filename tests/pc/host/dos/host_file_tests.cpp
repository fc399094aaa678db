// The host disk cache through the real binary: a full disk met inside the write-behind
// stops at the exact byte and write call, and a pipe named as input is read to its end.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_support.h"

namespace {

using test_support::read_bytes;
using test_support::record;
using test_support::run_numlines;
using test_support::RunOptions;
using test_support::ScratchDir;
using test_support::write_bytes;

struct LimitedRun {
    int exit_status = -1;
    std::string screen;  // standard error: the screen without a terminal
};

// Runs the binary in `directory` on input.txt with the file size limit at `limit`
// bytes, which the host DOS meets as a full disk. The screen goes to a file in `spool`.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the run's directory, then the screen's
LimitedRun run_with_file_size_limit(const ScratchDir& directory, const ScratchDir& spool, rlim_t limit) {
    test_support::ChildOptions options;
    options.directory = directory.path();
    options.arguments = {"input.txt"};
    options.file_size_limit = limit;
    options.ignored_signals = {SIGXFSZ};
    options.error_file = spool / "screen";
    test_support::Child child(options);
    const std::optional<test_support::ChildEnd> end = child.wait(std::chrono::seconds(120));
    if (!end) ADD_FAILURE() << "the run did not end in time";
    return {end ? end->shell_status() : -1, read_bytes(spool / "screen")};
}

struct FullDiskCase {
    const char* name;
    int offset_in_record;  // where in record `target_record` the disk fills; below 0: from its end
    int pgm_ctr;              // the write call that meets it
};

class FullDiskInWriteBehind : public ::testing::TestWithParam<FullDiskCase> {};

// Well past the first cache block, so that earlier records sit in the write-behind
// when the disk fills.
constexpr uint32_t line_total = 20000;
constexpr uint32_t target_record = 15001;

TEST_P(FullDiskInWriteBehind, StopsAtTheExactByteAndCall) {
    ScratchDir dir;
    ScratchDir spool;
    std::string input, expected;
    size_t record_start = 0;
    size_t record_length = 0;
    for (uint32_t i = 1; i <= line_total; ++i) {
        const std::string line = "line " + std::to_string(i * 7919 % 100000) + std::string(i % 23, '.');
        input += line + "\r\n";
        if (i == target_record) {
            record_start = expected.size();
            record_length = record(i, line).size();
        }
        expected += record(i, line);
    }
    write_bytes(dir / "input.txt", input);
    const int offset = GetParam().offset_in_record;
    const size_t limit = record_start + (offset >= 0 ? static_cast<size_t>(offset) : record_length - static_cast<size_t>(-offset));

    const LimitedRun run = run_with_file_size_limit(dir, spool, limit);
    EXPECT_EQ(run.exit_status, 61);  // the code of the report, as after any run-time error
    const std::string report = "Error 61  at pgm-ctr: " + std::to_string(GetParam().pgm_ctr);
    EXPECT_NE(run.screen.find(report), std::string::npos) << run.screen;
    const std::string written = read_bytes(dir / "outfile.txt");
    EXPECT_EQ(written.size(), limit);
    EXPECT_TRUE(written == expected.substr(0, limit)) << "the bytes before the full disk differ";
}

// Record 15001 is "15001", TAB, the line, CR LF.
INSTANTIATE_TEST_SUITE_P(
    Calls, FullDiskInWriteBehind,
    ::testing::Values(FullDiskCase{"record_boundary", 0, 304}, FullDiskCase{"inside_the_number", 2, 304},
                      FullDiskCase{"at_the_tab", 5, 311}, FullDiskCase{"inside_the_line", 9, 318},
                      FullDiskCase{"between_cr_and_lf", -1, 320}),
    [](const auto& info) { return std::string(info.param.name); });

struct PipeCase {
    const char* name;
    std::string feed;
};

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): how many lines, then how long
std::string lines_of(size_t count, size_t length) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += std::string(length, static_cast<char>('a' + i % 26)) + "\r\n";
    return text;
}

class NumbersAPipe : public ::testing::TestWithParam<PipeCase> {};

// The feed goes in pieces as the pipe takes them, so reads meet it empty and waiting.
TEST_P(NumbersAPipe, ReadsDevStdinToItsEnd) {
    ScratchDir dir;
    RunOptions options;
    options.directory = dir.path();
    options.arguments = {"/dev/stdin"};
    options.input = GetParam().feed;
    const auto result = run_numlines(options);
    EXPECT_EQ(result.exit_status, 0) << result.err;

    std::string expected;
    uint32_t count = 0;
    for (size_t start = 0; start < options.input.size();) {
        const size_t end = options.input.find("\r\n", start);
        expected += record(++count, options.input.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_TRUE(read_bytes(dir / "outfile.txt") == expected) << "the numbered pipe differs";
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, NumbersAPipe,
    ::testing::Values(PipeCase{"two_lines", "abc\r\nde\r\n"}, PipeCase{"empty", ""},
                      PipeCase{"one_block", lines_of(1, 126)},
                      PipeCase{"ten_blocks", lines_of(10, 126)},
                      PipeCase{"multiple_of_128_in_short_lines", lines_of(64, 30)},
                      PipeCase{"several_cache_blocks", lines_of(30000, 40)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
