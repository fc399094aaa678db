// The real binary on a terminal it shares: stopped and continued by the shell,
// resized, run beside itself, fed slowly, on a dumb terminal, and asked for its cursor
// over a slow link.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/tmux_terminal.h"
#include "support/child_process.h"
#include "support/process_watch.h"
#include "support/pseudo_terminal.h"
#include "support/test_support.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildEnd;
using test_support::quoted;
using test_support::read_bytes;
using test_support::ScratchDir;
using test_support::screen_limit;
using test_support::Terminal;
using test_support::tmux_available;
using test_support::wait_until;
using test_support::write_bytes;
using Clock = std::chrono::steady_clock;

// The lines a run reads from a FIFO, sent one at a time. The run reads its input in
// blocks of 128 bytes, so each block sent completes one line: the rest of line k, CR
// LF, and the start of line k+1.
class Feed {
public:
    static constexpr size_t block_bytes = 128;

    explicit Feed(const std::filesystem::path& fifo) : fifo_(fifo) { EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0); }
    ~Feed() { close_without_end(); }
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    // Once the run has opened its end.
    ::testing::AssertionResult connect() {
        ::testing::AssertionResult connected = wait_until(
            [this] {
                fd_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return fd_ >= 0;
            },
            screen_limit, "the run's end of the FIFO");
        if (connected) ::fcntl(fd_, F_SETFL, 0);
        return connected;
    }
    void send_line() {
        const std::string block = tail() + "\r\n" + head();
        ASSERT_EQ(::write(fd_, block.data(), block.size()), static_cast<ssize_t>(block_bytes));
        ++lines_;
    }
    // The last line ends and the data with it.
    void end() {
        const std::string last = tail() + "\r\n";
        ASSERT_EQ(::write(fd_, last.data(), last.size()), static_cast<ssize_t>(last.size()));
        close_without_end();
    }
    void close_without_end() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int lines() const { return lines_; }  // complete lines sent

private:
    static std::string tail() { return std::string(60, 'a'); }
    static std::string head() { return std::string(block_bytes - 62, 'b'); }

    std::filesystem::path fifo_;
    int fd_ = -1;
    int lines_ = 0;
};

std::string number_text(int n) { return test_support::number_text(static_cast<uint32_t>(n)); }
using test_support::records_in;

// The 1-based rows that show nothing but a progress number.
std::vector<int> number_rows(const std::vector<std::string>& rows) {
    std::vector<int> found;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& row = rows[i];
        if (row.size() >= 3 && row.find_first_not_of("0123456789") == std::string::npos) {
            found.push_back(static_cast<int>(i) + 1);
        }
    }
    return found;
}

class SharedTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
    }
    // The run has shown this number, and no other, somewhere on the screen.
    bool shows_only(const Terminal& terminal, int n) const {
        const std::vector<std::string> rows = terminal.rows();
        const std::vector<int> found = number_rows(rows);
        return found.size() == 1 && rows[static_cast<size_t>(found[0] - 1)] == number_text(n);
    }
    static int row_of(const Terminal& terminal, int n) {
        const std::vector<std::string> rows = terminal.rows();
        const auto at = std::find(rows.begin(), rows.end(), number_text(n));
        return at == rows.end() ? 0 : static_cast<int>(at - rows.begin()) + 1;
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir / name); }

    ScratchDir dir;
    const std::string numlines = quoted(NUMLINES_BINARY);
};

struct ForegroundCase {
    const char* name;
    bool clear_while_stopped;
};

class StopThenForeground : public SharedTerminal, public ::testing::WithParamInterface<ForegroundCase> {};

TEST_P(StopThenForeground, GivesTheTerminalBackAndGoesOnBelowTheShellsLine) {
    Feed feed(dir / "feed");
    Terminal terminal(dir, 25, 80);
    terminal.start("clear; stty -g > before; set -m; " + numlines + " feed\nstty -g > stopped; touch stopped.marker; " +
                   terminal.wait_step("go") + (GetParam().clear_while_stopped ? "; clear" : "") + "\nfg\nstty -g > after");
    ASSERT_TRUE(feed.connect());
    for (int i = 0; i < 5; ++i) feed.send_line();
    ASSERT_TRUE(wait_until([&] { return row_of(terminal, 5) != 0; }, screen_limit, "number 5"))
        << terminal.screen_text();
    const int number_row = row_of(terminal, 5);
    ASSERT_EQ(number_row, 24);

    terminal.send_keys("C-z");
    ASSERT_TRUE(wait_until([&] { return exists("stopped.marker"); }, screen_limit, "the stop's marker"))
        << terminal.screen_text();
    EXPECT_EQ(read_bytes(dir / "stopped"), read_bytes(dir / "before"));
    EXPECT_TRUE(terminal.cursor_shows());
    // The shell went on below the number, which may have scrolled up meanwhile.
    const int kept_row = row_of(terminal, 5);
    EXPECT_NE(kept_row, 0) << terminal.screen_text();
    EXPECT_LE(kept_row, number_row);
    EXPECT_GT(terminal.cursor_row(), kept_row);

    terminal.signal_step("go");
    // fg names the job on a line of its own; the run goes on on the line below it.
    ASSERT_TRUE(wait_until([&] { return terminal.screen_text().rfind("feed\n") != std::string::npos; }, screen_limit,
                           "fg's line naming the job"));
    for (int i = 0; i < 995; ++i) feed.send_line();
    ASSERT_TRUE(wait_until([&] { return row_of(terminal, 1000) != 0; }, screen_limit, "number 1000"))
        << terminal.screen_text();
    const std::vector<std::string> rows = terminal.rows();
    const int shown = row_of(terminal, 1000);
    ASSERT_GT(shown, 1);
    EXPECT_NE(rows[static_cast<size_t>(shown - 2)].find("feed"), std::string::npos) << terminal.screen_text();
    if (GetParam().clear_while_stopped) {
        EXPECT_EQ(shown, 2) << terminal.screen_text();
    }

    feed.end();
    terminal.wait_until_done();
    EXPECT_EQ(read_bytes(dir / "after"), read_bytes(dir / "before"));
    EXPECT_TRUE(terminal.cursor_shows());
    EXPECT_EQ(terminal.cursor_row(), row_of(terminal, 1001) + 1);
    EXPECT_EQ(records_in(dir / "outfile.txt"), 1001);
}

INSTANTIATE_TEST_SUITE_P(Cases, StopThenForeground,
                         ::testing::Values(ForegroundCase{"shell_text_kept", false},
                                           ForegroundCase{"screen_cleared", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SharedTerminal, RunContinuedInTheBackgroundLeavesTheTerminalAloneAndEndsOnStandardError) {
    Feed feed(dir / "feed");
    Terminal terminal(dir, 25, 80);
    terminal.start("stty -g > before; set -m; " + numlines + " feed 2> err.txt\ntouch stopped.marker; " +
                   terminal.wait_step("go") + "\nbg\nwait\nstty -g > after");
    ASSERT_TRUE(feed.connect());
    for (int i = 0; i < 3; ++i) feed.send_line();
    ASSERT_TRUE(wait_until([&] { return row_of(terminal, 3) != 0; }, screen_limit, "number 3"))
        << terminal.screen_text();
    terminal.send_keys("C-z");
    ASSERT_TRUE(wait_until([&] { return exists("stopped.marker"); }, screen_limit, "the stop's marker"))
        << terminal.screen_text();
    terminal.signal_step("go");
    ASSERT_TRUE(wait_until([&] { return terminal.screen_text().find("&\n") != std::string::npos; }, screen_limit,
                           "bg's line naming the job"));
    for (int i = 0; i < 4; ++i) feed.send_line();
    feed.end();
    terminal.wait_until_done();
    EXPECT_EQ(read_bytes(dir / "err.txt"), "008\n");
    EXPECT_EQ(read_bytes(dir / "after"), read_bytes(dir / "before"));
    EXPECT_EQ(row_of(terminal, 8), 0) << "drawn in the background:\n" << terminal.screen_text();
    EXPECT_TRUE(terminal.cursor_shows());
    EXPECT_EQ(records_in(dir / "outfile.txt"), 8);
}

TEST_F(SharedTerminal, RunKilledWhileStoppedLeavesTheModesAsTheShellHasThem) {
    Feed feed(dir / "feed");
    Terminal terminal(dir, 25, 80);
    terminal.start("stty -g > before; set -m; " + numlines + " feed 2> err.txt\ntouch stopped.marker; " +
                   terminal.wait_step("go") + "\nkill %1\nwait\nstty -g > after");
    ASSERT_TRUE(feed.connect());
    for (int i = 0; i < 2; ++i) feed.send_line();
    ASSERT_TRUE(wait_until([&] { return row_of(terminal, 2) != 0; }, screen_limit, "number 2"))
        << terminal.screen_text();
    terminal.send_keys("C-z");
    ASSERT_TRUE(wait_until([&] { return exists("stopped.marker"); }, screen_limit, "the stop's marker"))
        << terminal.screen_text();
    terminal.signal_step("go");
    terminal.wait_until_done();
    EXPECT_EQ(read_bytes(dir / "after"), read_bytes(dir / "before"));
    EXPECT_TRUE(terminal.cursor_shows());
    EXPECT_EQ(records_in(dir / "outfile.txt"), 3);  // the start of line 3 had arrived: it is numbered too
}

TEST_F(SharedTerminal, OverlappingRunsPutBackOnlyTheModesTheyFound) {
    std::string input;
    for (int i = 0; i < 200000; ++i) input += "line\r\n";
    write_bytes(dir / "big.txt", input);
    write_bytes(dir / "one.sh", "mkdir -p \"d$1\" && cd \"d$1\" && exec " + numlines + " ../big.txt\n");
    Terminal terminal(dir, 25, 80);
    terminal.run("stty -g > before; for round in 1 2 3 4 5; do seq 4 | xargs -P4 -n1 bash one.sh; done; "
                 "stty -g > after");
    EXPECT_FALSE(read_bytes(dir / "before").empty());
    EXPECT_EQ(read_bytes(dir / "after"), read_bytes(dir / "before"));
    EXPECT_TRUE(terminal.cursor_shows());
    EXPECT_EQ(records_in(dir / "d4" / "outfile.txt"), 200000);
}

TEST_F(SharedTerminal, ResizedTerminalShowsTheNumberOnceOnTheCursorsRow) {
    Feed feed(dir / "feed");
    Terminal terminal(dir, 25, 80);
    terminal.start("clear; for i in $(seq 1 60); do echo \"shell $i\"; done; " + numlines + " feed", true);
    ASSERT_TRUE(feed.connect());
    for (int i = 0; i < 3; ++i) feed.send_line();
    ASSERT_TRUE(wait_until([&] { return shows_only(terminal, 3); }, screen_limit, "number 3 alone"))
        << terminal.screen_text();
    const auto questions = [&] {
        const std::string bytes = terminal.bytes_so_far();
        size_t count = 0;
        for (size_t at = bytes.find("\x1b[6n"); at != std::string::npos; at = bytes.find("\x1b[6n", at + 1)) ++count;
        return count;
    };
    for (const int rows : {40, 10, 25}) {
        const size_t asked = questions();
        terminal.resize(rows, 80);
        // The run acts on the new size before the next line comes: it asks where the
        // cursor is and draws again once it has the answer.
        ASSERT_TRUE(wait_until(
            [&] {
                const std::string bytes = terminal.bytes_so_far();
                return questions() > asked && !bytes.ends_with("\x1b[6n");
            },
            screen_limit, "the question after the resize"))
            << rows << " rows";
        feed.send_line();
        const int n = feed.lines();
        ASSERT_TRUE(wait_until([&] { return shows_only(terminal, n) && row_of(terminal, n) == terminal.cursor_row(); },
                               screen_limit, "number " + std::to_string(n) + " alone, on the cursor's row"))
            << rows << " rows:\n"
            << terminal.screen_text();
        // The shell's last line stays right above the number.
        EXPECT_EQ(terminal.row(row_of(terminal, n) - 1), "shell 60") << terminal.screen_text();
    }
    feed.end();
    terminal.wait_until_done();
    EXPECT_TRUE(shows_only(terminal, feed.lines() + 1)) << terminal.screen_text();
}

TEST_F(SharedTerminal, DumbTerminalGetsNoEscapeSequenceAndAFewRewritesASecond) {
    write_bytes(dir / "in.txt", "one\r\ntwo\r\nthree\r\n");
    std::string input;
    for (int i = 0; i < 1000000; ++i) input += "l\r\n";
    write_bytes(dir / "big.txt", input);
    Terminal terminal(dir, 25, 80, "dumb");
    terminal.run(numlines + " in.txt; echo \"status $?\"; " + numlines + " nosuch.txt; echo \"status $?\"; " +
                     "start=$(date +%s%N); " + numlines + " big.txt; end=$(date +%s%N); " +
                     "echo $(( (end - start) / 1000000 )) > ms",
                 true);
    const std::vector<std::string> rows = terminal.rows();
    EXPECT_EQ(rows[0], "003");
    EXPECT_EQ(rows[1], "status 0");
    EXPECT_EQ(rows[2], "Error 53  at pgm-ctr: 153");
    EXPECT_EQ(rows[3], "status 53");
    EXPECT_EQ(rows[4], "1000000");
    EXPECT_EQ(terminal.cursor_row(), 6);
    const std::string bytes = terminal.bytes_received();
    EXPECT_EQ(bytes.find('\x1b'), std::string::npos);
    const double seconds = std::stod(read_bytes(dir / "ms")) / 1000.0;
    const std::string big_run = bytes.substr(bytes.find("status 53"));
    const auto rewrites = std::count(big_run.begin(), big_run.end(), '\r');
    EXPECT_LE(static_cast<double>(rewrites), 25.0 * seconds + 5) << seconds << " s";
}

// A feed of one line at a time, each while the run waits for it: each number shows
// while the run waits for the next line, not only once more comes, and outfile.txt
// already holds its record when it does.
TEST(TerminalPace, EachNumberShowsWhileTheRunWaitsAndAfterItsRecord) {
    if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
    ScratchDir dir;
    Feed feed(dir / "feed");
    Terminal terminal(dir, 25, 80);
    terminal.start("clear; " + quoted(NUMLINES_BINARY) + " feed");
    ASSERT_TRUE(feed.connect());
    const pid_t run = terminal.foreground_process();
    ASSERT_NE(run, 0);
    for (int n = 1; n <= 8; ++n) {
        // Each line comes while the run waits for it, its last number long shown.
        ASSERT_TRUE(test_support::wait_until_in_system_call(run, {"poll", "ppoll"}, 10s));
        feed.send_line();
        ASSERT_TRUE(test_support::wait_until([&] { return terminal.row(24) == number_text(n); }, 10s,
                                             "number " + number_text(n) + " with no more input"));
        EXPECT_EQ(records_in(dir / "outfile.txt"), n) << "the screen is ahead of the file";
    }
    feed.end();
    terminal.wait_until_done();
}

// The controlling terminal of the run is a pseudo-terminal whose far end the test
// plays, answering the cursor question at once or only once the run has given up
// waiting and drawn its screen without the answer.
class CursorReportOverASlowLink : public ::testing::TestWithParam<bool> {};

TEST_P(CursorReportOverASlowLink, IsTakenOffTheTerminalAndTheKeysWithItGoBack) {
    const bool answer_late = GetParam();
    ScratchDir dir;
    write_bytes(dir / "in.txt", "one\r\ntwo\r\nthree\r\n");
    test_support::PseudoTerminal terminal;
    const termios before = terminal.settings();
    test_support::ChildOptions options;
    options.directory = dir.path();
    options.arguments = {"in.txt"};
    options.environment = {{"TERM", "xterm"}};
    options.terminal = terminal.name();  // standard input only; the others go nowhere
    options.terminal_output = false;
    options.terminal_error = false;
    test_support::Child child(options);
    std::string screen;
    const auto screen_shows = [&](const std::string& text, size_t from) {
        return test_support::wait_until(
            [&] {
                pollfd readable{terminal.master(), POLLIN, 0};
                if (poll(&readable, 1, 10) > 0) {
                    char buffer[4096];
                    const ssize_t n = ::read(terminal.master(), buffer, sizeof buffer);
                    if (n > 0) screen.append(buffer, static_cast<size_t>(n));
                }
                return screen.find(text, from) != std::string::npos;
            },
            10s, "the screen's " + quoted(text));
    };
    ASSERT_TRUE(screen_shows("\x1b[6n", 0));
    const auto asked = Clock::now();
    // Given up: the run draws its numbers without the answer.
    if (answer_late) {
        ASSERT_TRUE(screen_shows("003", screen.find("\x1b[6n")));
    }
    const std::string answer = "ab\x1b[24;1R";
    ASSERT_EQ(::write(terminal.master(), answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    const std::optional<ChildEnd> end = child.wait(60s);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->exited && end->status == 0);
    // A run that waited for a late answer after having had one would end only once the
    // window for it had passed, a second and a half after the question.
    if (!answer_late) {
        EXPECT_LT(Clock::now() - asked, 1500ms) << "an answer in time costs no wait for a late one";
    }

    // What the shell would read next: the keys, never the answer.
    ::fcntl(terminal.slave(), F_SETFL, O_NONBLOCK);
    std::string left;
    char buffer[64];
    for (ssize_t n; (n = ::read(terminal.slave(), buffer, sizeof buffer)) > 0;) left.append(buffer, static_cast<size_t>(n));
    // Kernels without the setting always push keys back.
    const std::string pushing = read_bytes("/proc/sys/dev/tty/legacy_tiocsti");
    const bool keys_go_back = pushing.empty() || pushing[0] == '1';
    EXPECT_EQ(left, keys_go_back ? "ab" : "");
    const termios after = terminal.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

INSTANTIATE_TEST_SUITE_P(Answers, CursorReportOverASlowLink, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "after_the_timeout" : "in_time"; });

// bg then fg sends no continue to a run that already goes on: the run still takes the
// terminal back, draws below the shell's fg line, and keeps typed keys from echoing.
TEST_F(SharedTerminal, RunContinuedInTheBackgroundThenBroughtToTheForegroundTakesTheTerminalBack) {
    Feed feed(dir / "feed");
    Terminal terminal(dir, 25, 80);
    terminal.start("stty -g > before; set -m; " + numlines + " feed 2> err.txt\ntouch stopped.marker; " +
                   terminal.wait_step("go") + "\nbg\ntouch bg.marker; " + terminal.wait_step("go2") +
                   "\nfg\nstty -g > after");
    ASSERT_TRUE(feed.connect());
    for (int i = 0; i < 3; ++i) feed.send_line();
    ASSERT_TRUE(wait_until([&] { return row_of(terminal, 3) != 0; }, screen_limit, "number 3"))
        << terminal.screen_text();
    terminal.send_keys("C-z");
    ASSERT_TRUE(wait_until([&] { return exists("stopped.marker"); }, screen_limit, "the stop's marker"))
        << terminal.screen_text();
    terminal.signal_step("go");
    ASSERT_TRUE(wait_until([&] { return exists("bg.marker"); }, screen_limit, "the bg's marker"))
        << terminal.screen_text();
    feed.send_line();
    terminal.signal_step("go2");
    // fg names the job on a line of its own; the run goes on on the line below it.
    ASSERT_TRUE(wait_until([&] { return terminal.screen_text().rfind("err.txt\n") != std::string::npos; }, screen_limit,
                           "fg's line naming the job"));
    feed.send_line();
    ASSERT_TRUE(wait_until([&] { return row_of(terminal, 5) != 0; }, screen_limit, "number 5"))
        << terminal.screen_text();
    const int shown = row_of(terminal, 5);
    ASSERT_GT(shown, 1);
    EXPECT_NE(terminal.row(shown - 1).find("err.txt"), std::string::npos) << terminal.screen_text();
    terminal.send_keys("xyz");
    feed.send_line();
    ASSERT_TRUE(wait_until([&] { return row_of(terminal, 6) != 0; }, screen_limit, "number 6"))
        << terminal.screen_text();
    EXPECT_EQ(terminal.screen_text().find("xyz"), std::string::npos) << "typed keys echoed:\n"
                                                                       << terminal.screen_text();
    feed.end();
    terminal.wait_until_done();
    EXPECT_EQ(read_bytes(dir / "err.txt"), "") << "the screen went to standard error";
    EXPECT_EQ(read_bytes(dir / "after"), read_bytes(dir / "before"));
    EXPECT_TRUE(terminal.cursor_shows());
    EXPECT_EQ(records_in(dir / "outfile.txt"), 7);
}

TEST_F(SharedTerminal, BurstOfResizesLeavesOneNumberOnTheCursorsRow) {
    Feed feed(dir / "feed");
    Terminal terminal(dir, 25, 80);
    terminal.start("clear; for i in $(seq 1 60); do echo \"shell $i\"; done; " + numlines + " feed");
    ASSERT_TRUE(feed.connect());
    for (int i = 0; i < 3; ++i) feed.send_line();
    ASSERT_TRUE(wait_until([&] { return shows_only(terminal, 3); }, screen_limit, "number 3 alone"))
        << terminal.screen_text();
    for (const int rows : {40, 12, 30, 10, 35, 15, 45, 20, 33, 25}) terminal.resize(rows, 80);
    ASSERT_TRUE(wait_until([&] { return shows_only(terminal, 3) && row_of(terminal, 3) == terminal.cursor_row(); },
                           screen_limit, "number 3 alone, on the cursor's row"))
        << terminal.screen_text();
    feed.send_line();
    ASSERT_TRUE(wait_until([&] { return shows_only(terminal, 4) && row_of(terminal, 4) == terminal.cursor_row(); },
                           screen_limit, "number 4 alone, on the cursor's row"))
        << terminal.screen_text();
    EXPECT_EQ(terminal.row(row_of(terminal, 4) - 1), "shell 60") << terminal.screen_text();
    feed.end();
    terminal.wait_until_done();
    EXPECT_TRUE(shows_only(terminal, 5)) << terminal.screen_text();
}

// A dumb terminal and a full disk after some progress: the final number, which is the
// count of records in the file, stands on the line above the error report.
TEST_F(SharedTerminal, DumbTerminalShowsTheFinalNumberAboveAnErrorReport) {
    std::string input;
    for (int i = 0; i < 20000; ++i) input += "a line of some length\r\n";
    write_bytes(dir / "big.txt", input);
    Terminal terminal(dir, 25, 80, "dumb");
    terminal.run("(ulimit -f 16; " + numlines + " big.txt); echo \"status $?\"");
    const std::vector<std::string> rows = terminal.rows();
    const auto report = std::find_if(rows.begin(), rows.end(),
                                     [](const std::string& row) { return row.rfind("Error 61  at pgm-ctr:", 0) == 0; });
    ASSERT_NE(report, rows.end()) << terminal.screen_text();
    ASSERT_NE(report, rows.begin());
    EXPECT_EQ(*(report - 1), number_text(records_in(dir / "outfile.txt"))) << terminal.screen_text();
    EXPECT_EQ(*(report + 1), "status 61") << terminal.screen_text();
}

// A pseudo-terminal in a shell's cooked modes as the run's controlling terminal, whose
// far end the test plays: it reads what the run draws and answers the cursor question
// or not.
class PlayedTerminal : public ::testing::Test {
protected:
    const std::string numlines = quoted(NUMLINES_BINARY);

    void SetUp() override {
        termios cooked = terminal.settings();
        cooked.c_lflag |= ECHO | ICANON | ISIG;
        cooked.c_iflag |= IXON | ICRNL;
        cooked.c_oflag |= OPOST | ONLCR;
        cooked.c_cc[VMIN] = 1;
        cooked.c_cc[VSUSP] = 0x1a;
        ASSERT_EQ(tcsetattr(terminal.slave(), TCSANOW, &cooked), 0);
        winsize size{25, 80, 0, 0};
        ASSERT_EQ(ioctl(terminal.slave(), TIOCSWINSZ, &size), 0);
        before = terminal.settings();
    }
    // The run under a job-control shell, the terminal's session leader, as a shell's
    // job is: a stop from the terminal then stops it, and the script goes on.
    std::unique_ptr<test_support::Child> start_run(const std::string& script) {
        test_support::ChildOptions options;
        options.directory = dir.path();
        options.argv = {"/bin/bash", "--norc", "--noprofile", "-c", "set -m; " + script};
        options.environment = {{"TERM", "xterm"}};
        options.terminal = terminal.name();
        options.terminal_output = false;
        options.terminal_error = true;  // where the shell finds the terminal for its jobs
        return std::make_unique<test_support::Child>(options);
    }
    // Reads what the run drew until the text shows up after the given position.
    ::testing::AssertionResult read_until(const std::string& text, size_t from = 0) {
        const auto read_some = [this] {
            pollfd readable{terminal.master(), POLLIN, 0};
            if (poll(&readable, 1, 10) <= 0) return;
            char buffer[4096];
            const ssize_t n = ::read(terminal.master(), buffer, sizeof buffer);
            if (n > 0) drawn.append(buffer, static_cast<size_t>(n));
        };
        return wait_until([&] { return drawn.find(text, from) != std::string::npos; }, 20s,
                          "the drawing of " + testing::PrintToString(text), read_some);
    }
    void type(const std::string& keys) const {
        ASSERT_EQ(::write(terminal.master(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    ScratchDir dir;
    test_support::PseudoTerminal terminal;
    termios before{};
    std::string drawn;
};

// The terminal never answers: Ctrl+Z while a late answer may still come stops the run,
// and after fg the number is drawn again on the row the cursor is taken to stand on,
// the bottom one, below the shell's line.
TEST_F(PlayedTerminal, NoAnswerThenStopAndForegroundDrawsOnTheBottomRow) {
    Feed feed(dir / "feed");
    const std::unique_ptr<test_support::Child> run = start_run(numlines + " feed; fg");
    ASSERT_TRUE(read_until("\x1b[6n"));
    ASSERT_TRUE(feed.connect());
    feed.send_line();
    ASSERT_TRUE(read_until("001"));
    type("\x1a");
    ASSERT_TRUE(read_until("\x1b[6n", drawn.find("001"))) << "asked again after fg";
    const size_t continued_at = drawn.rfind("\x1b[6n");
    ASSERT_TRUE(read_until("001", continued_at)) << testing::PrintToString(drawn);
    const size_t number_at = drawn.find("001", continued_at);
    const size_t placed_at = drawn.rfind("H", number_at);
    ASSERT_NE(placed_at, std::string::npos);
    EXPECT_EQ(drawn.substr(placed_at - 6, 7), "\x1b[25;1H")
        << testing::PrintToString(drawn.substr(continued_at));
    feed.end();
    const std::optional<ChildEnd> end = run->wait(20s);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->exited && end->status == 0);
    EXPECT_EQ(terminal.settings().c_lflag, before.c_lflag);
}

// stty -ixon from another program during the run: it stays, and echo and canonical
// input come back.
TEST_F(PlayedTerminal, FlagChangedByAnotherProgramStaysAndTheRunsOwnComeBack) {
    Feed feed(dir / "feed");
    const std::unique_ptr<test_support::Child> run = start_run(numlines + " feed");
    ASSERT_TRUE(read_until("\x1b[6n"));
    type("\x1b[24;1R");
    ASSERT_TRUE(feed.connect());
    feed.send_line();
    ASSERT_TRUE(read_until("001"));
    ASSERT_EQ(terminal.settings().c_lflag & (ECHO | ICANON), 0U) << "the run's modes";
    termios foreign = terminal.settings();
    foreign.c_iflag &= static_cast<tcflag_t>(~IXON);
    ASSERT_EQ(tcsetattr(terminal.slave(), TCSANOW, &foreign), 0);
    feed.end();
    const std::optional<ChildEnd> end = run->wait(20s);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->exited && end->status == 0);
    const termios after = terminal.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    EXPECT_EQ(after.c_iflag & IXON, 0U);
}

}  // namespace
