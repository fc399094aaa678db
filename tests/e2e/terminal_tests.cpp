// The real binary on a real terminal: a detached tmux session of its own socket.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/tmux_terminal.h"
#include "support/child_process.h"
#include "support/process_watch.h"
#include "support/test_support.h"
#include "support/wait_until.h"

namespace {

using test_support::ScratchDir;
using test_support::Terminal;
using test_support::quoted;
using test_support::read_bytes;
using test_support::tmux_available;
using test_support::write_bytes;

class TerminalScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
        write_bytes(dir / "in.txt", "one\r\ntwo\r\nthree\r\n");
    }
    // Shell lines that fill rows 1 to `rows` with "row N" and leave the cursor after the last.
    static std::string fill_rows(int rows, bool line_end_after_last) {
        return "clear; for i in $(seq 1 " + std::to_string(rows - 1) + "); do echo \"row $i\"; done; printf 'row " +
               std::to_string(rows) + (line_end_after_last ? "\\n'" : "'");
    }
    ScratchDir dir;
    const std::string numlines = quoted(NUMLINES_BINARY);
};

TEST_F(TerminalScreen, ProgressStandsAtRow24AndTheCursorShowsOnTheNextLineAfterTheRun) {
    Terminal terminal(dir, 25, 80);
    terminal.run("clear; echo first; " + numlines + " in.txt");
    EXPECT_EQ(terminal.row(1), "first");
    EXPECT_EQ(terminal.row(24), "003");
    EXPECT_EQ(terminal.cursor_row(), 25);
    EXPECT_EQ(terminal.cursor_column(), 1);
    EXPECT_TRUE(terminal.cursor_shows());
    EXPECT_EQ(read_bytes(dir / "outfile.txt"), "001\tone\r\n002\ttwo\r\n003\tthree\r\n");
}

struct StartRow {
    const char* name;
    bool line_end_after_row_24;  // false: the cursor stands on row 24; true: on row 25
};

class StartOnTheLastRows : public TerminalScreen, public ::testing::WithParamInterface<StartRow> {};

TEST_P(StartOnTheLastRows, FirstNewLineScrollsRows2To24AndKeepsRow25) {
    Terminal terminal(dir, 25, 80);
    const bool on_row_25 = GetParam().line_end_after_row_24;
    terminal.run(fill_rows(24, on_row_25) + (on_row_25 ? "; printf 'row 25'" : "") + "; " + numlines +
                 " in.txt");
    const std::vector<std::string> rows = terminal.rows();
    for (int row = 1; row <= 22; ++row) EXPECT_EQ(rows[row - 1], "row " + std::to_string(row + 1)) << row;
    EXPECT_EQ(rows[22], "row 24");
    EXPECT_EQ(rows[23], "003");
    EXPECT_EQ(rows[24], on_row_25 ? "row 25" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, StartOnTheLastRows,
                         ::testing::Values(StartRow{"cursor_on_row_24", false}, StartRow{"cursor_on_row_25", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalScreen, MissingInputFileIsReportedOnTheRowBelowTheCursor) {
    Terminal terminal(dir, 25, 80);
    terminal.run("clear; printf 'hello\\n\\nhere'; " + numlines + " nosuch.txt; echo \"status $?\"");
    EXPECT_EQ(terminal.row(1), "hello");
    EXPECT_EQ(terminal.row(3), "here");
    EXPECT_EQ(terminal.row(4), "Error 53  at pgm-ctr: 153");
    EXPECT_EQ(terminal.row(5), "status 53");  // the shell went on on a line of its own
    EXPECT_FALSE(std::filesystem::exists(dir / "outfile.txt"));
}

TEST_F(TerminalScreen, RedirectedOutputChangesNothingOnTheScreen) {
    Terminal terminal(dir, 25, 80);
    terminal.run("clear; echo first; " + numlines + " in.txt > out.txt 2> err.txt");
    EXPECT_EQ(terminal.row(1), "first");
    EXPECT_EQ(terminal.row(24), "003");
    EXPECT_EQ(read_bytes(dir / "out.txt"), "");
    EXPECT_EQ(read_bytes(dir / "err.txt"), "");
}

TEST_F(TerminalScreen, EveryTerminalModeIsRestored) {
    Terminal terminal(dir, 25, 80);
    terminal.run("stty -g > before; " + numlines + " in.txt; stty -g > after; " + numlines +
                 " nosuch.txt; stty -g > after_error");
    EXPECT_EQ(read_bytes(dir / "after"), read_bytes(dir / "before"));
    EXPECT_EQ(read_bytes(dir / "after_error"), read_bytes(dir / "before"));
    EXPECT_FALSE(read_bytes(dir / "before").empty());
}

TEST_F(TerminalScreen, BackgroundJobLeavesTheTerminalAloneAndShowsTheScreenOnStandardError) {
    Terminal terminal(dir, 25, 80);
    terminal.run("clear; echo first; set -m; " + numlines + " in.txt 2> err.txt & wait $!; echo \"status $?\"");
    EXPECT_EQ(terminal.row(1), "first");
    EXPECT_EQ(terminal.row(2), "status 0");  // not stopped: it ran to its end
    EXPECT_EQ(terminal.row(24), "");
    EXPECT_EQ(read_bytes(dir / "err.txt"), "003\n");
}

struct TallCase {
    const char* name;
    int terminal_rows;
    int cursor_row;    // where the script leaves the cursor, 1-based
    int progress_row;  // the terminal row that shows PC row 24
};

class TerminalSize : public TerminalScreen, public ::testing::WithParamInterface<TallCase> {};

TEST_P(TerminalSize, PlacesThe25RowsAroundTheStartUpCursor) {
    const TallCase& c = GetParam();
    Terminal terminal(dir, c.terminal_rows, 80);
    terminal.run("clear; tput cup " + std::to_string(c.cursor_row - 1) + " 0; " + numlines + " in.txt");
    EXPECT_EQ(terminal.row(c.progress_row), "003");
    for (int row = 1; row <= c.terminal_rows; ++row) {
        if (row != c.progress_row) {
            EXPECT_EQ(terminal.row(row), "") << row;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalSize,
                         ::testing::Values(TallCase{"tall_cursor_in_top_25", 40, 10, 24},
                                           TallCase{"tall_cursor_below", 40, 38, 37},
                                           TallCase{"short_terminal", 15, 3, 14}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalScreen, LongRunSendsABoundedNumberOfRefreshes) {
    std::string input;
    constexpr int lines = 1000000;
    input.reserve(static_cast<size_t>(lines) * 10);
    for (int i = 1; i <= lines; ++i) input += "l\r\n";
    write_bytes(dir / "big.txt", input);
    Terminal terminal(dir, 25, 80);
    terminal.run("start=$(date +%s%N); " + numlines + " big.txt; end=$(date +%s%N); echo $(( (end - start) / 1000000 )) > ms",
                 true);
    EXPECT_EQ(terminal.row(24), "1000000");
    const std::string bytes = terminal.bytes_received();
    const double seconds = std::stod(read_bytes(dir / "ms")) / 1000.0;
    // Each refresh goes back to the number's start and writes it whole.
    size_t refreshes = 0;
    for (size_t at = bytes.find('\r'); at != std::string::npos; at = bytes.find('\r', at + 1)) {
        if (at + 1 < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[at + 1])) != 0 ||
                                      bytes.compare(at + 1, 4, "\x1b[0m") == 0)) {
            ++refreshes;
        }
    }
    EXPECT_GE(refreshes, 1u);
    EXPECT_LE(static_cast<double>(refreshes), 25.0 * seconds + 3) << seconds << " s";
    EXPECT_LT(bytes.size(), 100 * refreshes + 200);
}

// A FIFO that the script's run reads as its standard input, written by the test, so
// the test knows when the run has taken every byte and waits for more.
class FifoFeed {
public:
    explicit FifoFeed(const std::filesystem::path& path) : path_(path) { EXPECT_EQ(mkfifo(path.c_str(), 0600), 0); }
    ~FifoFeed() {
        if (descriptor_ >= 0) close(descriptor_);
    }
    FifoFeed(const FifoFeed&) = delete;
    FifoFeed& operator=(const FifoFeed&) = delete;

    // Once the script has opened it: the bytes, then until the run has read them all.
    ::testing::AssertionResult send(const std::string& bytes) {
        if (descriptor_ < 0) {
            ::testing::AssertionResult opened = test_support::wait_until(
                [this] {
                    descriptor_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    return descriptor_ >= 0;
                },
                std::chrono::seconds(60), "the script's opening of the FIFO");
            if (!opened) return opened;
        }
        if (write(descriptor_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            return ::testing::AssertionFailure() << "the FIFO took only part of " << bytes.size() << " bytes";
        }
        return test_support::wait_until(
            [this] {
                int unread = 1;
                return ioctl(descriptor_, FIONREAD, &unread) == 0 && unread == 0;
            },
            std::chrono::seconds(60), "the run's read of every byte sent");
    }
    // More bytes, once send has opened it, without waiting for the run to read them.
    bool post(const std::string& bytes) const {
        return descriptor_ >= 0 && write(descriptor_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

private:
    std::filesystem::path path_;
    int descriptor_ = -1;
};

bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Ctrl+C while the run waits on its input: the lines that had arrived are numbered,
// the run ends by SIGINT, so the shell's loop stops and `&&` does not go on, and the
// shell goes on on the line below the number.
TEST_F(TerminalScreen, CtrlCStopsTheShellLoopAndThePromptComesBelowTheNumber) {
    FifoFeed feed(dir / "feed");
    Terminal terminal(dir, 25, 80);
    terminal.start("trap true INT; clear; bash -c 'for f in 1 2; do " + numlines +
                   " /dev/stdin < feed && echo \"went on $f\"; done'; echo \"loop status $?\"");
    ASSERT_TRUE(feed.send("l1\r\nl2\r\n"));
    terminal.send_keys("C-c");
    terminal.wait_until_done();
    EXPECT_EQ(read_bytes(dir / "outfile.txt"), "001\tl1\r\n002\tl2\r\n");
    // The shell's line ended on row 25 and scrolled the number up to row 23.
    EXPECT_EQ(terminal.row(23), "001");
    EXPECT_EQ(terminal.row(24), "loop status 130");
}

struct KilledRun {
    const char* name;
    int signal;
};

class KilledAtATerminal : public TerminalScreen, public ::testing::WithParamInterface<KilledRun> {};

// A run stopped or ended by a signal from elsewhere leaves the number standing and the
// cursor at the start of the line below it, the cursor shown.
TEST_P(KilledAtATerminal, ThePromptComesOnTheLineBelowTheNumber) {
    const int number = GetParam().signal;
    const bool stop = number != SIGUSR1;
    FifoFeed feed(dir / "feed");
    Terminal terminal(dir, 25, 80);
    // Without job control a background run is in the foreground group and has the
    // terminal; its status comes from wait.
    terminal.start("clear; " + numlines + " /dev/stdin < feed & echo $! > pid; wait $! 2>/dev/null; echo \"status $?\"");
    // Some blocks' worth, so that a fatal end has numbers to show.
    std::string lines;
    for (int i = 1; i <= (stop ? 3 : 60); ++i) lines += "l" + std::to_string(i) + "\r\n";
    ASSERT_TRUE(feed.send(lines));
    ASSERT_TRUE(test_support::wait_until([&] { return !read_bytes(dir / "pid").empty(); }, std::chrono::seconds(60),
                                         "the run's pid"));
    // The signal comes once the run catches it; a fatal one once the run has numbered
    // the full blocks of the feed and waits for the rest, its records written.
    const pid_t run = std::stoi(read_bytes(dir / "pid"));
    ASSERT_TRUE(test_support::wait_until_process_catches(run, number, std::chrono::seconds(60)));
    if (!stop) {
        ASSERT_TRUE(test_support::wait_until([&] { return !read_bytes(dir / "outfile.txt").empty(); },
                                             std::chrono::seconds(60), "the first records"));
    }
    kill(run, number);
    terminal.wait_until_done();
    const std::string status = "status " + std::to_string(128 + number);
    // The shell's line ended on row 25 and scrolled the number up to row 23.
    if (stop) {
        EXPECT_EQ(read_bytes(dir / "outfile.txt"), "001\tl1\r\n002\tl2\r\n003\tl3\r\n");
        EXPECT_EQ(terminal.row(23), "002");
    } else {
        EXPECT_TRUE(all_digits(terminal.row(23))) << terminal.row(23);
    }
    EXPECT_EQ(terminal.row(24), status);
    EXPECT_TRUE(terminal.cursor_shows());
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledAtATerminal,
                         ::testing::Values(KilledRun{"sigterm", SIGTERM}, KilledRun{"sighup", SIGHUP},
                                           KilledRun{"sigusr1", SIGUSR1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether a thread of the process waits to write to its terminal, which with output
// held by Ctrl+S does not end: in a write to it, or in the ppoll for room that only
// that wait makes (its descriptor is behind a pointer, so the call alone tells).
bool waiting_to_write_to_terminal(pid_t pid) {
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    std::error_code gone;
    for (const auto& task : std::filesystem::directory_iterator(process / "task", gone)) {
        long number = -1, descriptor = -1;
        if (std::sscanf(read_bytes(task.path() / "syscall").c_str(), "%ld %lx", &number, &descriptor) != 2) continue;
        if (number == SYS_ppoll) return true;
        if (number != SYS_write) continue;
        const std::filesystem::path target =
            std::filesystem::read_symlink(process / "fd" / std::to_string(descriptor), gone);
        if (target == "/dev/tty" || target.string().rfind("/dev/pts/", 0) == 0) return true;
    }
    return false;
}

bool process_gone(pid_t pid) {
    const std::string status = read_bytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t state = status.rfind(')');
    return status.empty() || (state != std::string::npos && status.compare(state + 1, 3, " Z ") == 0);
}

struct HeldCase {
    friend void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    bool busy;  // the run never waits for input; else it waits on a FIFO
};

class HeldOutput : public TerminalScreen, public ::testing::WithParamInterface<HeldCase> {};

// Ctrl+S holds the terminal's output while the run writes to it, on its own thread
// (a run that never waits) or on the screen's (a run that waits for input). A fatal
// signal then still ends the process within its bound; once the output goes on, the
// shell's prompt comes with the terminal's modes as they were and the cursor shown.
TEST_P(HeldOutput, AFatalSignalStillEndsTheRun) {
    const HeldCase& c = GetParam();
    FifoFeed feed(dir / "feed");
    Terminal terminal(dir, 25, 80);
    const std::string input = c.busy ? "yes \"$(printf 'l\\r')\" | " + numlines + " /dev/stdin"
                                     : numlines + " /dev/stdin < feed";
    terminal.start("clear; stty -g > before; " + input +
                   " & echo $! > pid; wait $! 2>/dev/null; echo \"status $?\"; stty -g > after");
    if (!c.busy) {
        ASSERT_TRUE(feed.send("l1\r\nl2\r\n"));
    }
    ASSERT_TRUE(test_support::wait_until([&] { return !read_bytes(dir / "pid").empty(); }, std::chrono::seconds(60),
                                         "the run's pid"));
    const pid_t run = std::stoi(read_bytes(dir / "pid"));
    ASSERT_TRUE(test_support::wait_until_process_catches(run, SIGUSR1, std::chrono::seconds(60)));
    terminal.send_keys("C-s");
    // Something new to show, which the held terminal does not take. The pause comes
    // only once the terminal has taken the key, which a loaded machine may delay past
    // the paint of one new line: a line at a time, each once the one before is in the
    // file, until a paint waits.
    int sent = 2;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            if (waiting_to_write_to_terminal(run)) return true;
            const std::string out = c.busy ? std::string() : read_bytes(dir / "outfile.txt");
            if (!c.busy && std::count(out.begin(), out.end(), '\n') == sent) {
                EXPECT_TRUE(feed.post("l" + std::to_string(++sent) + "\r\n"));
            }
            return false;
        },
        std::chrono::seconds(60), "a wait to write to the held terminal"));
    kill(run, SIGUSR1);
    // The end waits for the held terminal for a few seconds; the deadline is only for
    // an end that waits on it for good.
    EXPECT_TRUE(test_support::wait_until([&] { return process_gone(run); }, std::chrono::seconds(60),
                                         "the end of the run"));
    terminal.send_keys("C-q");
    terminal.wait_until_done();
    EXPECT_EQ(read_bytes(dir / "after"), read_bytes(dir / "before"));
    EXPECT_NE(terminal.screen_text().find("status " + std::to_string(128 + SIGUSR1)), std::string::npos)
        << terminal.screen_text();
    EXPECT_TRUE(terminal.cursor_shows());
}

INSTANTIATE_TEST_SUITE_P(Writers, HeldOutput,
                         ::testing::Values(HeldCase{"run_thread", true}, HeldCase{"screen_thread", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
