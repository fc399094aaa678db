// How a run that is stopped ends, through the real binary: the status a shell sees, a
// break while the run waits on a pipe or on a FIFO's open, a fatal signal's screen,
// and signals in the first moments.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/process_watch.h"
#include "support/pseudo_terminal.h"
#include "support/test_support.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using test_support::Child;
using test_support::ChildEnd;
using test_support::ScratchDir;
using test_support::read_bytes;
using test_support::record;

constexpr auto time_limit = std::chrono::seconds(60);
constexpr std::array<int, 3> break_signals = {SIGINT, SIGTERM, SIGHUP};

ChildEnd end_of(Child& child) {
    const std::optional<ChildEnd> end = child.wait(time_limit);
    if (!end) ADD_FAILURE() << "the run did not end in time";
    return end.value_or(ChildEnd{});
}

// The complete records of the output; records are "NNN<TAB>text<CR><LF>".
int whole_records(const std::string& output) {
    int count = 0;
    for (size_t at = output.find("\r\n"); at != std::string::npos; at = output.find("\r\n", at + 2)) ++count;
    return count;
}

// A pipe whose reading end the run gets as /dev/fd/N and whose writing end the test
// holds, so the run waits for more until the test lets go.
class Feed {
public:
    Feed() {
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        read_end_ = ends[0];
        write_end_ = ends[1];
        fcntl(read_end_, F_SETFD, 0);  // inherited by the run
    }
    ~Feed() {
        close_reading_end();
        if (write_end_ >= 0) close(write_end_);
    }
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    std::string name() const { return "/dev/fd/" + std::to_string(read_end_); }
    void close_reading_end() {
        if (read_end_ >= 0) close(read_end_);
        read_end_ = -1;
    }
    void send(const std::string& bytes) const {
        ASSERT_EQ(write(write_end_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    int write_end() const { return write_end_; }
    // Until the run has read everything sent.
    ::testing::AssertionResult drained(std::chrono::milliseconds limit = time_limit) const {
        return test_support::wait_until(
            [this] {
                int unread = 1;
                return ioctl(write_end_, FIONREAD, &unread) == 0 && unread == 0;
            },
            limit, "the run's read of every byte sent");
    }

private:
    int read_end_ = -1;
    int write_end_ = -1;
};

test_support::ChildOptions run_in(const ScratchDir& dir, const std::string& input_name) {
    test_support::ChildOptions options;
    options.directory = dir.path();
    options.arguments = {input_name};
    options.error_file = dir / "screen.txt";
    return options;
}

std::string lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\r\n";
    return text;
}

std::string records(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += record(static_cast<uint32_t>(i), "line " + std::to_string(i));
    return text;
}

struct PipeCase {
    const char* name;
    std::string feed;      // what the pipe holds when the break comes
    std::string expected;  // outfile.txt afterwards
    std::string screen;    // the number shown: the one before the last record
};

class BreakOnAPipe : public ::testing::TestWithParam<PipeCase> {};

// Every byte that had arrived is numbered, a last partial line included; the run then
// ends as a break does, by the signal, without showing the last record's number.
TEST_P(BreakOnAPipe, NumbersEveryLineThatHadArrivedAndEndsByTheSignal) {
    const PipeCase& c = GetParam();
    for (const int number : break_signals) {
        SCOPED_TRACE("signal " + std::to_string(number));
        ScratchDir dir;
        Feed feed;
        Child child(run_in(dir, feed.name()));
        feed.close_reading_end();
        feed.send(c.feed);
        ASSERT_TRUE(feed.drained());
        child.send(number);
        const ChildEnd end = end_of(child);
        EXPECT_FALSE(end.exited);
        EXPECT_EQ(end.status, number);
        EXPECT_EQ(read_bytes(dir / "outfile.txt"), c.expected);
        EXPECT_EQ(read_bytes(dir / "screen.txt"), c.screen);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, BreakOnAPipe,
    ::testing::Values(PipeCase{"four_lines", lines(4), records(4), "003\n"},
                      PipeCase{"ten_lines", lines(10), records(10), "009\n"},
                      PipeCase{"forty_lines_and_a_partial_one", lines(40) + "part", records(40) + record(41, "part"),
                               "040\n"},
                      // 128 bytes: the break ends a read that had nothing yet.
                      PipeCase{"one_whole_block", std::string(63, 'x') + "\r\n" + std::string(61, 'y') + "\r\n",
                               record(1, std::string(63, 'x')) + record(2, std::string(61, 'y')), "001\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EarlyBreakCase {
    const char* name;
    int lines;
};

class BreakBeforeTheDeliveryThread : public ::testing::TestWithParam<EarlyBreakCase> {};

// A run that has not waited for anything has no interrupt-delivery thread yet. A break
// that comes then (the run held at its first read of the input) still ends it as one
// that comes later does: by the signal, after a whole record, with the number before
// the last record shown; a tiny file included, which is over in a moment.
TEST_P(BreakBeforeTheDeliveryThread, EndsTheRunByTheSignalAfterAWholeRecord) {
    const EarlyBreakCase& c = GetParam();
    for (const int number : break_signals) {
        SCOPED_TRACE("signal " + std::to_string(number));
        ScratchDir dir;
        test_support::write_bytes(dir / "in.txt", lines(c.lines));
        test_support::ChildOptions options = run_in(dir, "in.txt");
        options.traced = true;
        Child child(options);
        ASSERT_TRUE(test_support::hold_at_first_read(child.pid(), dir / "in.txt", time_limit));
        const std::vector<std::string> threads = test_support::thread_names(child.pid());
        EXPECT_EQ(std::count(threads.begin(), threads.end(), "numlines-irq"), 0) << "started before any need";
        child.send(number);
        test_support::release_held(child.pid());
        const ChildEnd end = end_of(child);
        EXPECT_FALSE(end.exited);
        EXPECT_EQ(end.status, number);
        const std::string output = read_bytes(dir / "outfile.txt");
        const int shown = whole_records(output);
        EXPECT_GE(shown, 1);
        EXPECT_EQ(output, records(shown));
        // The run stops at its first break check after the break, long before the end
        // of a longer file.
        if (c.lines > 2) {
            EXPECT_LT(shown, c.lines);
        }
        const std::string before_last = shown > 1 ? test_support::number_text(shown - 1) + "\n" : "";
        EXPECT_EQ(read_bytes(dir / "screen.txt"), before_last);
    }
}

// A break in the start-up, once its handler is in place and before any thread is
// started, is forgotten, as one pressed that early is on DOS: the run numbers its file.
TEST(BreakBeforeTheDeliveryThread, InTheStartUpIsForgotten) {
    for (const int number : break_signals) {
        SCOPED_TRACE("signal " + std::to_string(number));
        ScratchDir dir;
        test_support::write_bytes(dir / "in.txt", lines(3));
        test_support::ChildOptions options = run_in(dir, "in.txt");
        options.traced = true;
        Child child(options);
        ASSERT_TRUE(test_support::hold_once_catching(child.pid(), number, time_limit));
        child.send(number);
        test_support::release_held(child.pid());
        const ChildEnd end = end_of(child);
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(read_bytes(dir / "outfile.txt"), records(3));
        EXPECT_EQ(read_bytes(dir / "screen.txt"), "003\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, BreakBeforeTheDeliveryThread,
                         ::testing::Values(EarlyBreakCase{"tiny", 2}, EarlyBreakCase{"thousand_lines", 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A character device that keeps the run waiting (a pseudo-terminal, bytes typed at its
// far end) is read as a pipe is: a break ends the wait, what had arrived is numbered
// and the run ends by the signal.
TEST(BreakOnADevice, EndsTheWaitOfAPseudoTerminalAndNumbersWhatHadArrived) {
    for (const int number : break_signals) {
        SCOPED_TRACE("signal " + std::to_string(number));
        ScratchDir dir;
        test_support::PseudoTerminal device;
        Child child(run_in(dir, device.name()));
        const std::string typed = lines(4);
        ASSERT_EQ(write(device.master(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        ASSERT_TRUE(child.wait_until_catching(number, time_limit));
        ASSERT_TRUE(test_support::wait_until(
            [&] {
                int unread = 1;
                return ioctl(device.slave(), FIONREAD, &unread) == 0 && unread == 0;
            },
            time_limit, "the run reads what was typed"));
        ASSERT_TRUE(test_support::wait_until_in_system_call(child.pid(), {"poll"}, time_limit));
        child.send(number);
        const ChildEnd end = end_of(child);
        EXPECT_FALSE(end.exited);
        EXPECT_EQ(end.status, number);
        EXPECT_EQ(read_bytes(dir / "outfile.txt"), records(4));
        EXPECT_EQ(read_bytes(dir / "screen.txt"), "003\n");
    }
}

// A pipe that never runs dry still stops at once: the run takes at most what is
// readable and does not number the stream to an end that never comes.
TEST(BreakOnAFullPipe, StopsAtOnce) {
    signal(SIGPIPE, SIG_IGN);
    ScratchDir dir;
    Feed feed;
    Child child(run_in(dir, feed.name()));
    feed.close_reading_end();
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        const std::string chunk = [] {
            std::string text;
            for (int i = 0; i < 4096; ++i) text += "y\r\n";
            return text;
        }();
        while (writing && write(feed.write_end(), chunk.data(), chunk.size()) > 0) {
        }
    });
    // Once the run is at work: its outfile holds records.
    ASSERT_EQ(test_support::wait_for_file_size(dir / "outfile.txt", 1, child.pid(), time_limit),
              test_support::FileGrowth::reached);
    child.send(SIGINT);
    const ChildEnd end = end_of(child);
    writing = false;
    writer.join();
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.status, SIGINT);
    const std::string out = read_bytes(dir / "outfile.txt");
    EXPECT_TRUE(out.ends_with("\ty\r\n")) << "the last record is whole";
}

// Until the process holds a descriptor on the file.
::testing::AssertionResult holds_open(pid_t pid, const std::filesystem::path& file) {
    const std::filesystem::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    const auto holds = [&] {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
            if (std::filesystem::read_symlink(entry.path(), error) == file) return true;
        }
        return false;
    };
    return test_support::wait_until(holds, time_limit, "a descriptor on " + file.filename().string());
}

class BreakWhileAFifoOpens : public ::testing::TestWithParam<int> {};

// The open of a FIFO waits for a writer that may never come: a break ends the run
// there, and an outfile.txt from before keeps its bytes.
TEST_P(BreakWhileAFifoOpens, EndsTheRunBeforeTheOutputIsTouched) {
    ScratchDir dir;
    test_support::write_bytes(dir / "outfile.txt", "kept\r\n");
    ASSERT_EQ(mkfifo((dir / "feed").c_str(), 0600), 0);
    Child child(run_in(dir, "feed"));
    ASSERT_TRUE(child.wait_until_catching(GetParam(), time_limit));
    // The run waits in the open once it holds a descriptor on the FIFO; a writer of the
    // test's own would end that wait.
    ASSERT_TRUE(holds_open(child.pid(), dir / "feed")) << "the run never opened the FIFO";
    child.send(GetParam());
    const ChildEnd end = end_of(child);
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.status, GetParam());
    EXPECT_EQ(read_bytes(dir / "outfile.txt"), "kept\r\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, BreakWhileAFifoOpens, ::testing::ValuesIn(break_signals));

// A break that came while the FIFO was being opened is not left behind to end a later
// read with nothing while data is there.
TEST(FifoFeed, ThreeLinesFromALateWriterAreNumbered) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "feed").c_str(), 0600), 0);
    Child child(run_in(dir, "feed"));
    const int writer = open((dir / "feed").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string three = lines(3);
    ASSERT_EQ(write(writer, three.data(), three.size()), static_cast<ssize_t>(three.size()));
    close(writer);
    const ChildEnd end = end_of(child);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(read_bytes(dir / "outfile.txt"), records(3));
}

// Signal numbers from a /proc status line's hexadecimal mask.
uint64_t mask_of(const std::string& status, const std::string& field) {
    const size_t at = status.find(field + ":");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
}

// Every thread but the run's blocks each signal a handler could catch, so no handler
// runs beside the run, but for the faults of the thread's own code, which only it can take.
TEST(Threads, OnlyTheRunsThreadTakesSignalsButTheFaultsOfEachThreadsOwnCode) {
    ScratchDir dir;
    Feed feed;
    Child child(run_in(dir, feed.name()));
    feed.close_reading_end();
    ASSERT_TRUE(child.wait_until_catching(SIGUSR1, time_limit));
    feed.send("a\r\n");
    ASSERT_TRUE(feed.drained());
    const std::string tasks = "/proc/" + std::to_string(child.pid()) + "/task";
    int others = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        // The program's own threads, by name: a sanitizer's runtime may add one of its own.
        const std::string name = read_bytes(task.path() / "comm");
        if (name != "numlines-irq\n" && name != "numlines-screen\n") continue;
        ++others;
        // A thread starts with every signal blocked until it first runs: once it waits
        // in its poll, its mask is its own.
        const pid_t thread = std::stoi(task.path().filename().string());
        ASSERT_TRUE(test_support::wait_until(
            [&] { return test_support::system_call(child.pid(), thread) == "poll"; }, time_limit, name + " in its poll"));
        const std::string status = read_bytes(task.path() / "status");
        const uint64_t blocked = mask_of(status, "SigBlk");
        for (int number = 1; number <= 31; ++number) {
            if (number == SIGKILL || number == SIGSTOP) continue;
            const bool fault = number == SIGSEGV || number == SIGBUS || number == SIGILL || number == SIGFPE ||
                               number == SIGTRAP || number == SIGSYS || number == SIGABRT;
            EXPECT_EQ((blocked & (uint64_t{1} << (number - 1))) != 0, !fault)
                << "signal " << number << " in " << task.path();
        }
    }
    EXPECT_GE(others, 1) << "no delivery thread";
    child.send(SIGTERM);
    EXPECT_EQ(end_of(child).status, SIGTERM);
}

// Process-directed fatal signals at random points of the output: the screen never
// shows a number ahead of the file, only that of its last complete record or the one
// before.
TEST(FatalSignal, TheScreenNeverRunsAheadOfTheFile) {
    ScratchDir dir;
    const std::string input = lines(1000000);
    test_support::write_bytes(dir / "IN.TXT", input);
    // The signal comes once outfile.txt holds a random part of the output, which is
    // longer than the input by the numbers; a run the test watches too late may have
    // ended first, and that trial says nothing.
    std::mt19937 random(20261223);
    std::uniform_int_distribution<size_t> part(1, input.size());
    int mid_run = 0;
    for (int trial = 0; trial < 24; ++trial) {
        const int number = trial % 2 == 0 ? SIGQUIT : SIGUSR1;
        SCOPED_TRACE("trial " + std::to_string(trial) + ", signal " + std::to_string(number));
        std::filesystem::remove(dir / "outfile.txt");
        test_support::ChildOptions options = run_in(dir, "IN.TXT");
        options.lowest_priority = true;  // the test's look comes before the run goes much further
        Child child(options);
        ASSERT_TRUE(child.wait_until_catching(number, time_limit));
        EXPECT_NE(test_support::wait_for_file_size(dir / "outfile.txt", part(random), child.pid(), time_limit),
                  test_support::FileGrowth::timed_out);
        child.send(number);
        const ChildEnd end = end_of(child);
        const std::string out = read_bytes(dir / "outfile.txt");
        const std::string shown = read_bytes(dir / "screen.txt");
        if (end.exited) continue;  // it had ended already
        EXPECT_EQ(end.status, number);
        if (shown.empty()) continue;  // before the first number
        ASSERT_EQ(shown.find_first_not_of("0123456789\n"), std::string::npos) << shown;
        const int complete = whole_records(out);
        const int on_screen = std::stoi(shown);
        EXPECT_TRUE(on_screen == complete || on_screen == complete - 1)
            << "screen " << on_screen << ", complete records " << complete;
        ++mid_run;
    }
    EXPECT_GT(mid_run, 0) << "no trial ended mid-run";
}

// The fatal end allocates nothing: with every allocation inside its handler waiting
// for good, a run that waits on a pipe still ends by the signal at once, its screen
// shown and its records written out.
TEST(FatalSignal, EndsWithItsScreenWhenTheAllocatorIsStuck) {
    // One whole block: the run numbers the first line and waits to see how the second
    // one's line end goes on.
    const std::string block = std::string(63, 'x') + "\r\n" + std::string(61, 'y') + "\r\n";
    for (const int number : {SIGQUIT, SIGABRT, SIGSEGV, SIGUSR1}) {
        SCOPED_TRACE("signal " + std::to_string(number));
        ScratchDir dir;
        Feed feed;
        test_support::ChildOptions options = run_in(dir, feed.name());
        options.argv = {NUMLINES_BLOCKED_ALLOCATION_BINARY, feed.name()};
        Child child(options);
        feed.close_reading_end();
        feed.send(block);
        ASSERT_TRUE(feed.drained());
        ASSERT_TRUE(test_support::wait_until_in_system_call(child.pid(), {"poll"}, time_limit));
        child.send(number);
        // The end comes at once; a handler that allocated would never end.
        const std::optional<ChildEnd> end = child.wait(10s);
        ASSERT_TRUE(end) << "the fatal end waits for the allocator";
        EXPECT_FALSE(end->exited);
        EXPECT_EQ(end->status, number);
        EXPECT_EQ(read_bytes(dir / "outfile.txt"), record(1, std::string(63, 'x')));
        EXPECT_EQ(read_bytes(dir / "screen.txt"), "001\n");
    }
}

// A child on a pseudo-terminal of its own, the terminal for its screen; the parent
// answers its cursor query as a terminal would.
class OwnTerminal {
public:
    OwnTerminal() {
        EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        tcgetattr(slave_, &before_);
    }
    ~OwnTerminal() {
        close(master_);
        close(slave_);
    }
    OwnTerminal(const OwnTerminal&) = delete;
    OwnTerminal& operator=(const OwnTerminal&) = delete;

    // The run with the terminal as its controlling terminal and standard streams.
    Child& start(const ScratchDir& dir, const std::string& input, const std::string& program = NUMLINES_BINARY) {
        test_support::ChildOptions options;
        options.directory = dir.path();
        options.argv = {program, input};
        options.inherit_environment = true;
        options.terminal = ttyname(slave_);
        return run_.emplace(options);
    }
    // Reads what the run sends, without answering, until its cursor query has come.
    ::testing::AssertionResult wait_for_query() {
        return test_support::wait_until(
            [this] {
                read_screen();
                return seen_.find("\x1b[6n") != std::string::npos;
            },
            time_limit, "the cursor query");
    }
    // Reads what the run sends and answers its cursor query, until the run ends.
    ChildEnd wait_for_end() {
        const auto answered_and_ended = [this] {
            if (const size_t at = seen_.find("\x1b[6n"); at != std::string::npos) {
                seen_.erase(0, at + 4);
                static constexpr char answer[] = "\x1b[1;1R";
                [[maybe_unused]] const ssize_t sent = write(master_, answer, sizeof answer - 1);
            }
            return !run_->running();
        };
        const ::testing::AssertionResult ended =
            test_support::wait_until(answered_and_ended, time_limit, "the run's end", [this] { read_screen(); });
        EXPECT_TRUE(ended);
        if (!ended) run_->send(SIGKILL);
        return end_of(*run_);
    }
    // Answers the cursor query that has come.
    void answer_query() {
        seen_.erase(0, seen_.find("\x1b[6n") + 4);
        static constexpr char answer[] = "\x1b[1;1R";
        [[maybe_unused]] const ssize_t sent = write(master_, answer, sizeof answer - 1);
    }
    // Ctrl+S: the terminal's output is held, as its user holds it.
    void hold_output() const {
        static constexpr char stop = '\x13';
        [[maybe_unused]] const ssize_t sent = write(master_, &stop, 1);
    }
    // Everything the run sent since its last cursor query, once it has ended.
    const std::string& received() {
        for (size_t before = 0; before != seen_.size() || seen_.empty();) {
            before = seen_.size();
            read_screen();
            if (before == seen_.size()) break;
        }
        return seen_;
    }
    bool modes_as_before() const {
        termios now{};
        tcgetattr(slave_, &now);
        return now.c_lflag == before_.c_lflag && now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag &&
               std::memcmp(now.c_cc, before_.c_cc, sizeof now.c_cc) == 0;
    }

private:
    void read_screen() {
        pollfd readable{master_, POLLIN, 0};
        if (poll(&readable, 1, 1) > 0 && (readable.revents & POLLIN) != 0) {
            char buffer[4096];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) seen_.append(buffer, static_cast<size_t>(n));
        }
    }

    int master_ = -1;
    int slave_ = -1;
    termios before_{};
    std::string seen_;
    std::optional<Child> run_;
};

// The first moments of a run, each an event the test sees.
enum class EarlyMoment { at_once, once_caught, once_the_cursor_is_asked };

// A signal in the first moments is forgotten (a break before the run proper) or ends
// the process; either way the terminal's modes are as they were.
TEST(EarlySignal, LeavesTheTerminalsModesAsTheyWere) {
    ScratchDir dir;
    test_support::write_bytes(dir / "IN.TXT", lines(3));
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        for (const EarlyMoment moment :
             {EarlyMoment::at_once, EarlyMoment::once_caught, EarlyMoment::once_the_cursor_is_asked}) {
            SCOPED_TRACE("signal " + std::to_string(number) + " at moment " + std::to_string(static_cast<int>(moment)));
            OwnTerminal terminal;
            const Child& run = terminal.start(dir, "IN.TXT");
            if (moment != EarlyMoment::at_once) {
                ASSERT_TRUE(run.wait_until_catching(number, time_limit));
            }
            if (moment == EarlyMoment::once_the_cursor_is_asked) {
                ASSERT_TRUE(terminal.wait_for_query());
            }
            run.send(number);
            const ChildEnd end = terminal.wait_for_end();
            EXPECT_TRUE(terminal.modes_as_before());
            const bool forgotten = end.exited && end.status == 0;
            const bool ended_by_it = !end.exited && end.status == number;
            EXPECT_TRUE(forgotten || ended_by_it) << "status " << end.shell_status();
        }
    }
}

// The same at a terminal: the screen's last state and the terminal's modes come
// back without an allocation, so a stuck allocator does not keep the run from ending.
TEST(FatalSignal, GivesTheTerminalBackWhenTheAllocatorIsStuck) {
    ScratchDir dir;
    Feed feed;
    OwnTerminal terminal;
    const Child& run = terminal.start(dir, feed.name(), NUMLINES_BLOCKED_ALLOCATION_BINARY);
    feed.close_reading_end();
    ASSERT_TRUE(terminal.wait_for_query());
    feed.send(std::string(63, 'x') + "\r\n" + std::string(61, 'y') + "\r\n");
    ASSERT_TRUE(feed.drained());
    ASSERT_TRUE(test_support::wait_until(
        [&] { return read_bytes(dir / "outfile.txt") == record(1, std::string(63, 'x')); }, time_limit,
        "the first record"));
    run.send(SIGQUIT);
    const ChildEnd end = terminal.wait_for_end();
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.status, SIGQUIT);
    EXPECT_TRUE(terminal.modes_as_before());
}

// Whether the signal's default action ends a process, asked of a child of the test's
// own; false for one the C library keeps for itself, which no handler can take.
bool ends_a_process_by_default(int number) {
    struct sigaction probe {};
    if (sigaction(number, nullptr, &probe) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        sigset_t none{};
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(number, SIG_DFL);
        raise(number);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return false;
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == number;
}

// Every signal the fatal end is for: each that ends a process by default and can be
// caught, but the breaks (SIGINT, SIGTERM, SIGHUP) and the ignored SIGPIPE and SIGXFSZ.
std::vector<int> fatal_signals() {
    std::vector<int> numbers;
    for (int number = 1; number <= SIGRTMAX; ++number) {
        if (number == SIGKILL || number == SIGINT || number == SIGTERM || number == SIGHUP || number == SIGPIPE ||
            number == SIGXFSZ) {
            continue;
        }
        if (ends_a_process_by_default(number)) numbers.push_back(number);
    }
    return numbers;
}

// Each such signal, the real-time ones and SIGPWR included, while the run waits on a
// pipe: the records of the lines that came are in the file, the screen shows the last
// one's number, the terminal's modes are back, and the process ends by the signal.
TEST(FatalSignal, EverySignalThatEndsAProcessByDefaultGetsTheFatalEnd) {
    const std::vector<int> numbers = fatal_signals();
    for (const int number : {SIGQUIT, SIGSEGV, SIGUSR1, SIGPWR, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX}) {
        ASSERT_NE(std::find(numbers.begin(), numbers.end(), number), numbers.end()) << "signal " << number;
    }
    const std::string block = std::string(63, 'x') + "\r\n" + std::string(61, 'y') + "\r\n";
    for (const int number : numbers) {
        for (const bool at_terminal : {false, true}) {
            SCOPED_TRACE("signal " + std::to_string(number) + (at_terminal ? " at a terminal" : ""));
            ScratchDir dir;
            Feed feed;
            std::optional<OwnTerminal> terminal;
            std::optional<Child> plain;
            const Child* run = nullptr;
            if (at_terminal) {
                run = &terminal.emplace().start(dir, feed.name());
                ASSERT_TRUE(terminal->wait_for_query());
                terminal->answer_query();
            } else {
                run = &plain.emplace(run_in(dir, feed.name()));
            }
            feed.close_reading_end();
            feed.send(block);
            ASSERT_TRUE(test_support::wait_until(
                [&] { return read_bytes(dir / "outfile.txt") == record(1, std::string(63, 'x')); }, time_limit,
                "the first record"));
            ASSERT_TRUE(run->wait_until_catching(number, time_limit));
            run->send(number);
            const ChildEnd end = at_terminal ? terminal->wait_for_end() : end_of(*plain);
            EXPECT_FALSE(end.exited);
            EXPECT_EQ(end.status, number);
            EXPECT_EQ(read_bytes(dir / "outfile.txt"), record(1, std::string(63, 'x')));
            if (at_terminal) {
                EXPECT_TRUE(terminal->modes_as_before());
                EXPECT_NE(terminal->received().find("001"), std::string::npos) << terminal->received();
            } else {
                EXPECT_EQ(read_bytes(dir / "screen.txt"), "001\n");
            }
        }
    }
}

// The signals the main thread of a process blocks, from its /proc status.
uint64_t blocked_signals(pid_t pid) {
    return mask_of(read_bytes("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status"), "SigBlk");
}

bool blocks(pid_t pid, int number) { return (blocked_signals(pid) & (uint64_t{1} << (number - 1))) != 0; }

// Output held by Ctrl+S keeps the run inside screen work, on its own thread (its input
// never makes it wait), when the first signal comes; the second comes while the end
// that waited for that work runs, itself held up by the terminal. It changes nothing.
// That end allocates nothing either: the copy of numlines whose allocations inside
// the fatal end wait for good still ends. The input is /dev/zero and outfile.txt leads
// to /dev/null, so the run is still numbering whenever its paint waits, however fast.
TEST(FatalSignal, ASecondOneDuringTheFatalEndChangesNothing) {
    ScratchDir dir;
    std::filesystem::create_symlink("/dev/null", dir / "outfile.txt");
    OwnTerminal terminal;
    const Child& run = terminal.start(dir, "/dev/zero", NUMLINES_BLOCKED_ALLOCATION_BINARY);
    ASSERT_TRUE(terminal.wait_for_query());
    terminal.hold_output();
    terminal.answer_query();
    ASSERT_TRUE(test_support::wait_until_in_system_call(run.pid(), {"ppoll"}, time_limit));
    run.send(SIGUSR1);
    ASSERT_TRUE(test_support::wait_until(
        [&] { return blocks(run.pid(), SIGQUIT) && test_support::system_call(run.pid()) == "ppoll"; }, time_limit,
        "the fatal end's own wait for the terminal, with the fatal signals held off"));
    run.send(SIGQUIT);
    const ChildEnd end = terminal.wait_for_end();
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.status, SIGUSR1);
    EXPECT_TRUE(terminal.modes_as_before());
}

// A fault of the screen's own thread: the terminal's modes come back, the records
// that came are written out, and the process ends by the fault's signal.
TEST(FatalSignal, AFaultOnTheScreensThreadStillEndsAsAFatalSignal) {
    ScratchDir dir;
    Feed feed;
    setenv("NUMLINES_TEST_FAULT_FILE", (dir / "fault").c_str(), 1);
    OwnTerminal terminal;
    const Child& run = terminal.start(dir, feed.name(), NUMLINES_SCREEN_FAULT_BINARY);
    unsetenv("NUMLINES_TEST_FAULT_FILE");
    feed.close_reading_end();
    ASSERT_TRUE(terminal.wait_for_query());
    terminal.answer_query();
    feed.send(std::string(63, 'x') + "\r\n" + std::string(61, 'y') + "\r\n");
    ASSERT_TRUE(test_support::wait_until(
        [&] { return read_bytes(dir / "outfile.txt") == record(1, std::string(63, 'x')); }, time_limit,
        "the first record"));
    ASSERT_TRUE(run.wait_until_catching(SIGSEGV, time_limit));
    test_support::write_bytes(dir / "fault", "");
    const ChildEnd end = terminal.wait_for_end();
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.status, SIGSEGV);
    EXPECT_TRUE(terminal.modes_as_before());
    EXPECT_EQ(read_bytes(dir / "outfile.txt"), record(1, std::string(63, 'x')));
}

// Whether a thread of the process waits for room on a terminal: the ppoll that only
// that wait makes.
bool waiting_to_write(pid_t pid) {
    std::error_code gone;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
        if (test_support::system_call(pid, std::stoi(task.path().filename())) == "ppoll") return true;
    }
    return false;
}

struct HeldBreak {
    friend void PrintTo(const HeldBreak& c, std::ostream* os) { *os << c.name; }
    const char* name;
    int number;
    // The run numbers a file of this many lines, never waits, and writes to the terminal
    // itself; with none it waits for lines from a pipe, and the screen's thread writes;
    // `endless_busy` numbers /dev/zero into /dev/null, so it is numbering still whenever
    // a paint waits, however fast it is.
    int busy_lines;
};

class BreakAtAHeldTerminal : public ::testing::TestWithParam<HeldBreak> {};

constexpr int endless_busy = -1;

// Output held by Ctrl+S holds off no break: the run ends by the signal after a whole
// record, with the terminal's modes back, while the output is still held. A busy run
// may have numbered its last line before a paint of its waits; the break then comes
// while its last screen waits, and that wait is bounded too: the run ends as it would
// have, or by the signal if the break reached it first.
TEST_P(BreakAtAHeldTerminal, EndsTheRunAfterAWholeRecord) {
    const HeldBreak& c = GetParam();
    const bool endless = c.busy_lines == endless_busy;
    const bool busy = c.busy_lines > 0 || endless;
    ScratchDir dir;
    Feed feed;
    std::string input = feed.name();
    if (endless) {
        std::filesystem::create_symlink("/dev/null", dir / "outfile.txt");
        input = "/dev/zero";
    } else if (busy) {
        test_support::write_repeated(dir / "IN.TXT", "line\r\n", static_cast<size_t>(c.busy_lines));
        input = "IN.TXT";
    }
    OwnTerminal terminal;
    const Child& run = terminal.start(dir, input);
    feed.close_reading_end();
    ASSERT_TRUE(terminal.wait_for_query());
    terminal.hold_output();
    terminal.answer_query();
    // Lines one at a time, each once the one before is numbered, until a paint waits.
    int sent = 0;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            if (waiting_to_write(run.pid())) return true;
            if (!busy && whole_records(read_bytes(dir / "outfile.txt")) == sent) {
                feed.send("line " + std::to_string(++sent) + "\r\n");
            }
            return false;
        },
        time_limit, "a wait to write to the held terminal"));
    ASSERT_TRUE(run.wait_until_catching(c.number, time_limit));
    run.send(c.number);
    const ChildEnd end = terminal.wait_for_end();
    EXPECT_TRUE(terminal.modes_as_before());
    if (endless) {
        EXPECT_FALSE(end.exited);
        EXPECT_EQ(end.status, c.number);
        return;
    }
    const std::string out = read_bytes(dir / "outfile.txt");
    const int count = whole_records(out);
    std::string expected;
    for (int i = 1; i <= count; ++i) {
        expected += record(static_cast<uint32_t>(i), busy ? "line" : "line " + std::to_string(i));
    }
    EXPECT_EQ(out, expected) << "not whole records of the input";
    if (busy && count == c.busy_lines && end.exited) {
        EXPECT_EQ(end.status, 0) << "a run that numbered every line before the break";
    } else {
        EXPECT_FALSE(end.exited);
        EXPECT_EQ(end.status, c.number);
    }
    EXPECT_GE(count, busy ? 1 : sent - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, BreakAtAHeldTerminal,
    ::testing::Values(HeldBreak{"sigterm_endless", SIGTERM, endless_busy}, HeldBreak{"sigint_endless", SIGINT, endless_busy},
                      HeldBreak{"sighup_endless", SIGHUP, endless_busy}, HeldBreak{"sigterm_busy", SIGTERM, 10'000'000}, HeldBreak{"sigint_busy", SIGINT, 10'000'000},
                      HeldBreak{"sighup_busy", SIGHUP, 10'000'000}, HeldBreak{"sigterm_busy_short", SIGTERM, 1000},
                      HeldBreak{"sigint_busy_short", SIGINT, 1000}, HeldBreak{"sigterm_waiting", SIGTERM, 0},
                      HeldBreak{"sigint_waiting", SIGINT, 0}, HeldBreak{"sighup_waiting", SIGHUP, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
