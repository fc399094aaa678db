// The real binary against names that reach its own descriptors (the wake-up event and
// pipe), and runs started with standard input, output or error closed: a missing file
// or a clean run, never a wait for good, never the screen in a file of the run's.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/process_watch.h"
#include "support/pseudo_terminal.h"
#include "support/test_support.h"

namespace {

using test_support::read_bytes;
using test_support::record;
using test_support::run_numlines;
using test_support::RunOptions;
using test_support::RunResult;
using test_support::ScratchDir;
using test_support::write_bytes;

const std::string missing_input = "Error 53  at pgm-ctr: 153 \n";

// Each of these runs ends at once; one that waits on the run's own pipe waits for good.
constexpr std::chrono::seconds hang_limit{10};

RunResult run_in(const ScratchDir& dir, const std::string& name, const std::string& closing = "") {
    RunOptions options;
    options.directory = dir.path();
    options.arguments = {name};
    if (!closing.empty()) options.launcher = {"/bin/sh", "-c", "exec \"$@\" " + closing, "sh"};
    options.limit = hang_limit;
    return run_numlines(options);
}

// Started with only the standard descriptors, the run's own event and pipe take the
// next three; the numbers after them are not open at all. Each one named as the input
// is a missing file, by any of the names Linux gives it.
TEST(OwnDescriptors, NamedAsTheInputAreAMissingFile) {
    ScratchDir dir;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        for (int descriptor = 3; descriptor <= 7; ++descriptor) {
            const std::string name = std::string(prefix) + std::to_string(descriptor);
            SCOPED_TRACE(name);
            const RunResult result = run_in(dir, name);
            EXPECT_EQ(result.exit_status, 53);
            EXPECT_EQ(result.err, missing_input);
            EXPECT_FALSE(std::filesystem::exists(dir / "outfile.txt"));
        }
    }
    // A link of the user's that leads there is the same name.
    std::filesystem::create_symlink("/dev/fd/4", dir / "pipe.txt");
    const RunResult result = run_in(dir, "pipe.txt");
    EXPECT_EQ(result.exit_status, 53);
    EXPECT_EQ(result.err, missing_input);
}

// At a terminal the screen has descriptors of its own too (its signal pipe, its
// thread's stop event): a first run waiting on a FIFO shows which they are, and each
// one named as the input of the next runs is a missing file. The terminal itself
// (/dev/tty) is left out: reading it is reading the terminal, by whatever name.
TEST(OwnDescriptors, AtATerminalNamedAsTheInputAreAMissingFile) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "feed").c_str(), 0600), 0);
    test_support::PseudoTerminal terminal;
    const auto at_the_terminal = [&](const std::string& name) {
        test_support::ChildOptions options;
        options.directory = dir.path();
        options.arguments = {name};
        options.terminal = terminal.name();
        options.only_standard_descriptors = true;
        return options;
    };
    std::vector<std::string> own;
    {
        test_support::Child waiting(at_the_terminal("feed"));
        ASSERT_TRUE(test_support::wait_until_in_system_call(waiting.pid(), {"poll"}, std::chrono::seconds(60)));
        const std::filesystem::path descriptors = "/proc/" + std::to_string(waiting.pid()) + "/fd";
        for (const auto& entry : std::filesystem::directory_iterator(descriptors)) {
            const int number = std::stoi(entry.path().filename().string());
            const std::string target = std::filesystem::read_symlink(entry.path()).string();
            if (number > 2 && (target.rfind("pipe:", 0) == 0 || target.rfind("anon_inode:", 0) == 0)) {
                own.push_back("/dev/fd/" + std::to_string(number));
            }
        }
        waiting.send(SIGTERM);
        ASSERT_TRUE(waiting.wait(hang_limit));
    }
    // The wake-up event and pipe, the screen's signal pipe and its thread's stop.
    EXPECT_EQ(own.size(), 6u);
    for (const std::string& name : own) {
        SCOPED_TRACE(name);
        test_support::Child run(at_the_terminal(name));
        const std::optional<test_support::ChildEnd> end = run.wait(hang_limit);
        ASSERT_TRUE(end) << "the run waits on its own descriptor";
        EXPECT_EQ(end->shell_status(), 53);
        EXPECT_FALSE(std::filesystem::exists(dir / "outfile.txt"));
    }
}

// An outfile.txt that leads to one of them is held open by the run, as the input is.
TEST(OwnDescriptors, AsTheOutputAreAFileHeldOpen) {
    ScratchDir dir;
    write_bytes(dir / "in.txt", "a\r\n");
    for (int descriptor = 3; descriptor <= 5; ++descriptor) {
        SCOPED_TRACE(descriptor);
        std::filesystem::remove(dir / "outfile.txt");
        std::filesystem::create_symlink("/dev/fd/" + std::to_string(descriptor), dir / "outfile.txt");
        const RunResult result = run_in(dir, "in.txt");
        EXPECT_EQ(result.exit_status, 75);
        EXPECT_EQ(result.err, "Error 75  at pgm-ctr: 178 \n");
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "outfile.txt"));
    }
}

struct ClosedCase {
    const char* name;
    std::string closing;  // the shell's redirections
    std::string input;    // the input name
    int status;           // 0: a clean run over in.txt's or an empty input's lines
    std::string output;   // what outfile.txt holds; absent when the input was missing
    std::string screen;   // standard error, when it is open
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class ClosedStandardDescriptor : public ::testing::TestWithParam<ClosedCase> {};

// The run's standard input is an empty pipe, its output and error are pipes the test
// reads; the shell closes some before it starts numlines.
TEST_P(ClosedStandardDescriptor, StaysClosedForTheRun) {
    const ClosedCase& c = GetParam();
    ScratchDir dir;
    write_bytes(dir / "in.txt", "a\r\nb\r\n");
    const RunResult result = run_in(dir, c.input, c.closing);
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    EXPECT_EQ(result.err, c.screen);
    if (c.status == 53) {
        EXPECT_FALSE(std::filesystem::exists(dir / "outfile.txt"));
    } else {
        EXPECT_EQ(read_bytes(dir / "outfile.txt"), c.output);
    }
}

const std::string two_records = record(1, "a") + record(2, "b");

INSTANTIATE_TEST_SUITE_P(
    Closings, ClosedStandardDescriptor,
    ::testing::Values(
        ClosedCase{"input_closed_file", "<&-", "in.txt", 0, two_records, "002\n"},
        ClosedCase{"input_closed_named", "<&-", "/dev/stdin", 53, "", missing_input},
        ClosedCase{"output_closed_file", ">&-", "in.txt", 0, two_records, "002\n"},
        ClosedCase{"output_closed_named", ">&-", "/dev/stdout", 53, "", missing_input},
        // The screen has nowhere to go, and goes nowhere else: not into outfile.txt.
        ClosedCase{"error_closed_file", "2>&-", "in.txt", 0, two_records, ""},
        ClosedCase{"error_closed_named", "2>&-", "/dev/fd/2", 53, "", ""},
        // Standard input still open: its empty pipe is numbered, zero lines.
        ClosedCase{"error_closed_input_open", "2>&-", "/dev/stdin", 0, "", ""},
        ClosedCase{"all_closed_file", "<&- >&- 2>&-", "in.txt", 0, two_records, ""},
        ClosedCase{"all_closed_own_pipe", "<&- >&- 2>&-", "/dev/fd/4", 53, "", ""},
        ClosedCase{"all_closed_named", "<&- >&- 2>&-", "/dev/stdin", 53, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
