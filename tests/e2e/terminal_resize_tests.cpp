// The number follows its line: bursts of resizes while the run draws, at three sizes,
// under tmux and under GNU screen, and another program writing to the terminal during
// the run. Each leaves one whole number on the line below the shell's last text, the
// shell's text as it was, and what comes after the run on the line below the number.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tmux_terminal.h"
#include "support/test_support.h"

namespace {

using test_support::screen_limit;
using test_support::wait_until;
using test_support::quoted;
using test_support::read_bytes;
using test_support::ScratchDir;
using test_support::Terminal;
using test_support::tmux_available;

// Lines written to a FIFO as fast as the run takes them, by a thread of its own, until
// stopped; each write is whole lines of fewer bytes than a pipe takes at once, so the
// run never sees half a line.
class Feeder {
public:
    explicit Feeder(const std::filesystem::path& fifo) : fifo_(fifo) {
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        signal(SIGPIPE, SIG_IGN);  // a run that ended closes the reading end
    }
    ~Feeder() {
        stop();
        if (fd_ >= 0) close(fd_);
    }
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    // Once the run has opened its end.
    bool start() {
        if (fd_ < 0 && !wait_until(
                           [this] {
                               fd_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                               return fd_ >= 0;
                           },
                           screen_limit, "the run opening the feed")) {
            return false;
        }
        stopping_.store(false);
        thread_ = std::thread([this] { feed(); });
        return true;
    }
    void stop() {
        stopping_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    // The input ends: the run numbers what it has and ends.
    void end() {
        stop();
        close(fd_);
        fd_ = -1;
    }
    int lines() const { return lines_.load(); }

private:
    static constexpr int lines_at_once = 16;

    void feed() {
        std::string block;
        for (int i = 0; i < lines_at_once; ++i) block += "line\r\n";
        while (!stopping_.load()) {
            pollfd writable{fd_, POLLOUT, 0};
            if (poll(&writable, 1, 10) <= 0) continue;
            const ssize_t n = write(fd_, block.data(), block.size());
            if (n == static_cast<ssize_t>(block.size())) {
                lines_.fetch_add(lines_at_once);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            }
        }
    }

    std::filesystem::path fifo_;
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> lines_{0};
    std::thread thread_;
};

std::string number_text(int n) { return test_support::number_text(static_cast<uint32_t>(n)); }
using test_support::records_in;

bool all_digits(const std::string& row) {
    return !row.empty() && row.find_first_not_of("0123456789") == std::string::npos;
}

// The shell's lines ("shell text k", k up to 40) the terminal may show above the
// number, in order: all of them but those the run's own scrolls took off the screen,
// as the first picture shows them (gaps in its run of lines).
std::vector<int> shell_lines_after_the_start(const std::vector<std::string>& rows) {
    std::vector<int> shown;
    for (const std::string& row : rows) {
        if (row.rfind("shell text ", 0) == 0) shown.push_back(std::stoi(row.substr(11)));
    }
    std::vector<int> lines;
    for (int k = 1; k <= 40; ++k) {
        const bool in_gap = !shown.empty() && k > shown.front() && std::find(shown.begin(), shown.end(), k) == shown.end();
        if (!in_gap) lines.push_back(k);
    }
    return lines;
}

// One number, whole (the given one, if any), on the row below "shell text 40"; above it
// the shell's lines, the last ones of those given, in order up to the top row; below it
// the line after the run if expected, and nothing else.
testing::AssertionResult one_number_below_the_shell_text(const std::vector<std::string>& rows,
                                                         const std::vector<int>& shell_lines,
                                                         std::optional<int> number, bool after_the_run) {
    const auto failure = [&](const std::string& why) {
        std::string screen;
        for (const std::string& row : rows) screen += row + "\n";
        return testing::AssertionFailure() << why << "\n" << screen;
    };
    std::vector<size_t> numbers;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (all_digits(rows[i])) numbers.push_back(i);
    }
    if (numbers.size() != 1) return failure(std::to_string(numbers.size()) + " numbers");
    const size_t at = numbers[0];
    if (number && rows[at] != number_text(*number)) return failure("not the number " + number_text(*number));
    if (at == 0) return failure("the shell's last line is gone");
    if (at > shell_lines.size()) return failure("more rows above the number than shell lines");
    for (size_t i = 0; i < at; ++i) {
        if (rows[i] != "shell text " + std::to_string(shell_lines[shell_lines.size() - at + i])) {
            return failure("the shell's text changed");
        }
    }
    size_t below = at + 1;
    if (after_the_run) {
        if (below >= rows.size() || rows[below] != "after the run") return failure("the next line is not below the number");
        ++below;
    }
    for (; below < rows.size(); ++below) {
        if (!rows[below].empty()) return failure("text below the number");
    }
    return testing::AssertionSuccess();
}

struct Burst {
    const char* name;
    int columns, rows;
    std::vector<int> heights;  // resized to each in turn with no pause
};

class BurstOfResizes : public ::testing::TestWithParam<Burst> {
protected:
    void SetUp() override {
        if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
    }
    std::string run_script() const {
        return "clear; seq -f 'shell text %g' 1 40; " + numlines + " feed; echo 'after the run'";
    }
    // While the feed goes on: the burst, then one number below the shell's text; the
    // feed ended: the number of every line fed, and the line after the run below it.
    // burst_done waits, where the test can see it, until the run has asked where the
    // cursor is after the burst and drawn after the answer.
    void resize_while_drawing(Terminal& terminal, const std::function<std::vector<std::string>()>& rows,
                              const std::function<bool()>& ended, const std::function<void()>& before_burst,
                              const std::function<void()>& burst_done) {
        ASSERT_TRUE(feeder.start());
        std::vector<int> shell_lines;
        ASSERT_TRUE(wait_until(
            [&] {
                shell_lines = shell_lines_after_the_start(rows());
                return feeder.lines() > 0 && one_number_below_the_shell_text(rows(), shell_lines, {}, false);
            },
            screen_limit, "a number below the shell's text"))
            << one_number_below_the_shell_text(rows(), shell_lines, {}, false).message();
        before_burst();
        for (const int height : GetParam().heights) terminal.resize(height, GetParam().columns);
        burst_done();
        ASSERT_TRUE(wait_until([&] { return one_number_below_the_shell_text(rows(), shell_lines, {}, false); },
                               screen_limit, "one number below the shell's text after the burst"))
            << one_number_below_the_shell_text(rows(), shell_lines, {}, false).message();
        feeder.end();
        ASSERT_TRUE(wait_until(ended, screen_limit, "the line after the run"));
        EXPECT_TRUE(one_number_below_the_shell_text(rows(), shell_lines, feeder.lines(), true));
        EXPECT_EQ(records_in(dir / "outfile.txt"), feeder.lines()) << "every line numbered";
    }

    ScratchDir dir;
    Feeder feeder{dir / "feed"};
    const std::string numlines = quoted(NUMLINES_BINARY);
};

TEST_P(BurstOfResizes, UnderTmux) {
    Terminal terminal(dir, GetParam().rows, GetParam().columns);
    terminal.start(run_script(), true);
    const auto questions = [&] {
        const std::string bytes = terminal.bytes_so_far();
        size_t count = 0;
        for (size_t at = bytes.find("\x1b[6n"); at != std::string::npos; at = bytes.find("\x1b[6n", at + 1)) ++count;
        return count;
    };
    size_t asked_before = 0;
    resize_while_drawing(
        terminal, [&] { return terminal.rows(); },
        [&] {
            const std::vector<std::string> rows = terminal.rows();
            return std::find(rows.begin(), rows.end(), "after the run") != rows.end();
        },
        [&] { asked_before = questions(); },
        [&] {
            ASSERT_TRUE(wait_until(
                [&] {
                    const std::string bytes = terminal.bytes_so_far();
                    const size_t last = bytes.rfind("\x1b[6n");
                    return questions() > asked_before && bytes.find_first_of("0123456789", last) != std::string::npos;
                },
                screen_limit, "a number drawn after a question that followed the burst"));
        });
    terminal.wait_until_done();
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BurstOfResizes,
    ::testing::Values(Burst{"shrink_80x25", 80, 25, {25, 24, 23, 22, 21, 20, 19, 18, 17, 16}},
                      Burst{"grow_80x25", 80, 25, {26, 27, 28, 29, 30, 31, 32, 33, 34, 35}},
                      Burst{"both_80x25", 80, 25, {20, 21, 22, 23, 24, 16, 18, 30, 24, 25}},
                      Burst{"back_to_back_80x25", 80, 25, {11, 20}},
                      Burst{"shrink_120x40", 120, 40, {39, 38, 37, 36, 35, 34, 33, 32, 31, 30}},
                      Burst{"grow_120x40", 120, 40, {41, 42, 43, 44, 45, 46, 47, 48, 49, 50}},
                      Burst{"both_120x40", 120, 40, {30, 45, 32, 38, 20, 44, 26, 39, 35, 40}},
                      Burst{"shrink_80x10", 80, 10, {9, 8, 7, 7, 6, 6, 5, 5, 4, 4}},
                      Burst{"grow_80x10", 80, 10, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
                      Burst{"both_80x10", 80, 10, {5, 12, 6, 9, 4, 15, 7, 11, 8, 10}}),
    [](const auto& info) { return std::string(info.param.name); });

// GNU screen inside tmux: screen moves its own window's rows on a resize and tells the
// run with timing of its own.
class BurstOfResizesUnderScreen : public BurstOfResizes {};

TEST_P(BurstOfResizesUnderScreen, UnderGnuScreen) {
    if (std::system("command -v screen >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU screen is not installed";
    const std::filesystem::path screens = dir / "screens";
    std::filesystem::create_directory(screens);
    std::filesystem::permissions(screens, std::filesystem::perms::owner_all);
    test_support::write_bytes(dir / "inner.sh", run_script() + "\nsleep 600\n");
    test_support::write_bytes(dir / "screenrc", "startup_message off\n");
    Terminal terminal(dir, GetParam().rows, GetParam().columns);
    terminal.start("SCREENDIR=" + quoted(screens.string()) + " screen -c screenrc bash --norc --noprofile inner.sh");
    // Screen's window may end above the terminal's last row: empty rows there do not count.
    const auto rows = [&] {
        std::vector<std::string> shown = terminal.rows();
        while (!shown.empty() && shown.back().empty()) shown.pop_back();
        return shown;
    };
    // Screen answers the run's questions itself: nothing shows when it did.
    resize_while_drawing(
        terminal, rows,
        [&] {
            const std::vector<std::string> shown = rows();
            return !shown.empty() && shown.back() == "after the run";
        },
        [] {}, [] {});
}

INSTANTIATE_TEST_SUITE_P(Sizes, BurstOfResizesUnderScreen,
                         ::testing::Values(Burst{"both_80x25", 80, 25, {20, 21, 22, 23, 24, 16, 18, 30, 24, 25}},
                                           Burst{"back_to_back_80x25", 80, 25, {11, 20}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another program writes lines to the terminal while the run draws, then Ctrl+C: the
// final number stands whole on a row of its own, its last update going to the row's
// start, and the shell goes on below it.
TEST(OtherOutput, AWriterMidRunThenCtrlCLeavesTheFinalNumberWhole) {
    if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
    ScratchDir dir;
    Feeder feeder(dir / "feed");
    Terminal terminal(dir, 25, 80);
    terminal.start("trap true INT; clear; seq -f 'shell text %g' 1 40; " + quoted(NUMLINES_BINARY) +
                   " feed; echo 'after the run'");
    ASSERT_TRUE(feeder.start());
    ASSERT_TRUE(wait_until(
        [&] {
            const std::vector<std::string> rows = terminal.rows();
            return feeder.lines() > 0 &&
                   one_number_below_the_shell_text(rows, shell_lines_after_the_start(rows), {}, false);
        },
        screen_limit, "a number below the shell's text"));
    feeder.stop();
    {
        const int tty = open(terminal.tty().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(tty, 0);
        const std::string lines = "writer line 1\nwriter line 2\nwriter line 3\n";
        ASSERT_EQ(write(tty, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        close(tty);
    }
    ASSERT_TRUE(feeder.start());
    const int before = feeder.lines();
    ASSERT_TRUE(wait_until([&] { return feeder.lines() > before + 100; }, screen_limit, "lines fed after the writer"));
    terminal.send_keys("C-c");
    feeder.stop();
    terminal.wait_until_done();
    const std::vector<std::string> rows = terminal.rows();
    const auto final_number = std::find_if(rows.begin(), rows.end(), all_digits);
    ASSERT_NE(final_number, rows.end()) << terminal.screen_text();
    EXPECT_EQ(std::find_if(final_number + 1, rows.end(), all_digits), rows.end()) << terminal.screen_text();
    // The record Ctrl+C came during is finished, but no number shows it.
    const int records = records_in(dir / "outfile.txt");
    EXPECT_TRUE(*final_number == number_text(records) || *final_number == number_text(records - 1))
        << records << "\n" << terminal.screen_text();
    ASSERT_NE(final_number + 1, rows.end());
    EXPECT_EQ(*(final_number + 1), "after the run") << terminal.screen_text();
    // Every other row with a digit is the shell's or the writer's, the writer's first
    // one after the number it found on the cursor's row: no number in pieces.
    const auto expected_row = [](const std::string& row) {
        if (row.rfind("shell text ", 0) == 0) return all_digits(row.substr(11));
        const size_t writer = row.find("writer line ");
        return writer != std::string::npos && (writer == 0 || all_digits(row.substr(0, writer))) &&
               row.size() == writer + 13 && row.back() >= '1' && row.back() <= '3';
    };
    for (auto row = rows.begin(); row != rows.end(); ++row) {
        if (row == final_number || row->find_first_of("0123456789") == std::string::npos) continue;
        EXPECT_TRUE(expected_row(*row)) << *row << "\n" << terminal.screen_text();
    }
}

}  // namespace
