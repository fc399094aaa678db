// The real binary with COM1: on a pseudo-terminal, named through NUMLINES_COM1.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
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

using test_support::read_bytes;
using test_support::record;
using test_support::RunOptions;
using test_support::ScratchDir;
using namespace std::chrono_literals;

constexpr auto run_time_limit = 20s;

// The far end of the line, with what the runs need to send and to wait for.
class PseudoTerminal : public test_support::PseudoTerminal {
public:
    // Sent and arrived at the slave's side, for bytes sent before the run.
    void send(const std::string& bytes) const {
        if (bytes.empty()) return;
        ASSERT_EQ(::write(master(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        EXPECT_TRUE(arrived(bytes.size()));
    }
    // Bytes the slave holds that nobody has read yet.
    size_t waiting() const {
        int count = 0;
        return ::ioctl(slave(), FIONREAD, &count) == 0 ? static_cast<size_t>(count) : 0;
    }
    // Sent while the run is held, so that the bytes are seen at the slave's side, which
    // the kernel fills on its own time, before the run may take them.
    void send_during_run(const test_support::Child& run, const std::string& bytes) const {
        ASSERT_TRUE(run.stop()) << "the run had ended";
        ASSERT_EQ(::write(master(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        EXPECT_TRUE(arrived(bytes.size()));
        run.resume();
    }
    // Until the binary has read everything sent.
    bool drained() const {
        return test_support::wait_until([this] { return waiting() == 0; }, run_time_limit, "the read of every byte");
    }

private:
    ::testing::AssertionResult arrived(size_t count) const {
        return test_support::wait_until([&] { return waiting() >= count; }, run_time_limit,
                                        "the arrival of " + std::to_string(count) + " bytes at the slave");
    }
};

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

test_support::RunResult run_on_port(const ScratchDir& dir, const std::string& argument,
                                    const std::map<std::string, std::string>& environment) {
    RunOptions options;
    options.directory = dir.path();
    options.arguments = {argument};
    options.environment = environment;
    return test_support::run_numlines(options);
}

struct SentCase {
    const char* name;
    std::string argument;
    std::string sent;
    std::string output;
    std::string screen;
};

class LinesSentBeforeTheRun : public ::testing::TestWithParam<SentCase> {};

// Everything the line holds when the port opens is queued before the first test, so
// the run numbers all of it and ends at the first test that finds the queue empty.
TEST_P(LinesSentBeforeTheRun, AreNumberedAndTheDeviceGetsItsSettingsBack) {
    PseudoTerminal pty;
    const termios before = pty.settings();
    pty.send(GetParam().sent);
    ScratchDir dir;
    const auto result = run_on_port(dir, GetParam().argument, {{"NUMLINES_COM1", pty.name()}});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_bytes(dir / "outfile.txt"), GetParam().output);
    EXPECT_EQ(result.err, GetParam().screen);
    EXPECT_TRUE(same_settings(pty.settings(), before)) << "the device's own settings were not put back";
}

INSTANTIATE_TEST_SUITE_P(
    Options, LinesSentBeforeTheRun,
    ::testing::Values(
        SentCase{"no_handshake_8n1", "COM1:9600,N,8,1,CS0,DS0", "abc\r\ndef\r", record(1, "abc") + record(2, "\ndef"),
                 "002\n"},
        // A pseudo-terminal gives DTR and RTS back as DSR and CTS, so the handshake succeeds.
        SentCase{"defaults_strip_the_eighth_bit", "COM1:", "caf\xE9\rnext\r", record(1, "cafi") + record(2, "next"),
                 "002\n"},
        SentCase{"lower_case", "com1:9600,n,8,1,cs0,ds0", "one\r", record(1, "one"), "001\n"},
        SentCase{"every_byte_value_is_data", "COM1:9600,N,8,1,CS0,DS0", std::string("\x1A\x00\xFF\x11\x03x\r", 7),
                 record(1, std::string("\x1A\x00\xFF\x11\x03x", 6)), "001\n"},
        SentCase{"a_full_queue_is_no_overflow", "COM1:9600,N,8,1,CS0,DS0", std::string(255, 'q') + "\r",
                 record(1, std::string(255, 'q')), "001\n"},
        SentCase{"nothing_sent", "COM1:9600,N,8,1,CS0,DS0", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    std::string argument;
    std::string sent;
    std::map<std::string, std::string> environment;  // the pseudo-terminal is COM1 unless this names it
    int code;
};

class SerialFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SerialFailures, ReportTheirCode) {
    PseudoTerminal pty;
    pty.send(GetParam().sent);
    ScratchDir dir;
    std::map<std::string, std::string> environment = {{"NUMLINES_COM1", pty.name()}};
    for (const auto& [name, value] : GetParam().environment) environment[name] = value;
    const auto result = run_on_port(dir, GetParam().argument, environment);
    const std::string code = std::to_string(GetParam().code);
    EXPECT_EQ(result.exit_status, GetParam().code);
    EXPECT_EQ(result.err.rfind("Error " + code + " ", 0), 0u) << result.err;
    EXPECT_EQ(read_bytes(dir / "outfile.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialFailures,
    ::testing::Values(
        FailureCase{"speed_not_in_the_list", "COM1:19200", "a\r", {}, 64},
        FailureCase{"comma_followed_by_nothing", "COM1:1200,", "a\r", {}, 64},
        FailureCase{"missing_com1", "COM1:", "", {{"NUMLINES_COM1", "/nonexistent/ttyS9"}}, 68},
        FailureCase{"missing_com2", "COM2:", "", {{"NUMLINES_COM2", "/nonexistent/ttyS9"}}, 68},
        // All 257 bytes are queued before the first read, which raises the overflow.
        FailureCase{"overflow_before_the_first_read", "COM1:9600,N,8,1,CS0,DS0", std::string(256, 'q') + "\r", {},
                    69}),
    [](const auto& info) { return std::string(info.param.name); });

// The binary in its own session, talking to the pseudo-terminal while it runs; its
// screen goes to screen.txt.
class Child : public test_support::Child {
public:
    Child(const ScratchDir& dir, const std::string& argument, const PseudoTerminal& com1)
        : test_support::Child(options(dir, argument, com1)) {}

    // The exit status, 128 + the signal that ended the run, or -1 for a run that did
    // not end in time (it is killed).
    int exit_code() {
        const std::optional<test_support::ChildEnd> end = wait(run_time_limit);
        if (!end) return -1;
        return end->exited ? end->status : 128 + end->status;
    }

private:
    static test_support::ChildOptions options(const ScratchDir& dir, const std::string& argument,
                                              const PseudoTerminal& com1) {
        test_support::ChildOptions options;
        options.directory = dir.path();
        options.arguments = {argument};
        options.environment = {{"NUMLINES_COM1", com1.name()}};
        options.error_file = dir / "screen.txt";
        return options;
    }
};

// The run halts until the line's next byte comes: its main thread waits in futex.
::testing::AssertionResult waits_for_the_line(const Child& run) {
    return test_support::wait_until_in_system_call(run.pid(), {"futex"}, run_time_limit);
}

// A line that is never finished: each break signal ends the wait, and what came of
// the line is the last record.
TEST(SerialWait, BreakSignalWritesThePartialLineAsTheLastRecord) {
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(number));
        PseudoTerminal pty;
        pty.send("abc\rpa");
        ScratchDir dir;
        Child child(dir, "COM1:9600,N,8,1,CS0,DS0", pty);
        ASSERT_TRUE(pty.drained());
        // Bytes that come during the wait reach the line too.
        pty.send_during_run(child, "rt");
        ASSERT_TRUE(pty.drained());
        ASSERT_TRUE(waits_for_the_line(child));
        ASSERT_TRUE(child.running()) << "the run did not wait for the end of the line";
        child.send(number);
        EXPECT_EQ(child.exit_code(), 128 + number);
        EXPECT_EQ(read_bytes(dir / "outfile.txt"), record(1, "abc") + record(2, "part"));
        EXPECT_EQ(read_bytes(dir / "screen.txt"), "001\n");
    }
}

// A device that goes away in the middle of a line: the run does not wait for a carriage
// return that can never come. The line drops as a break would, so the run stops with
// 57 and the unfinished line is not written.
TEST(SerialWait, ADeviceThatGoesAwayEndsTheWaitWith57) {
    PseudoTerminal pty;
    pty.send("abc\rpa");
    ScratchDir dir;
    Child child(dir, "COM1:9600,N,8,1,CS0,DS0", pty);
    ASSERT_TRUE(pty.drained());
    ASSERT_TRUE(waits_for_the_line(child));
    ASSERT_TRUE(child.running()) << "the run did not wait for the end of the line";
    pty.hang_up();
    EXPECT_EQ(child.exit_code(), 57);
    EXPECT_EQ(read_bytes(dir / "outfile.txt"), record(1, "abc"));
    const std::string screen = read_bytes(dir / "screen.txt");
    EXPECT_NE(screen.find("Error 57 "), std::string::npos) << screen;
}

// A signal that ends the process still gives the device its own settings back.
TEST(SerialWait, FatalSignalStillRestoresTheDevice) {
    PseudoTerminal pty;
    const termios before = pty.settings();
    pty.send("abc\rpa");
    ScratchDir dir;
    Child child(dir, "COM1:1200,O,7,2,CS0,DS0", pty);
    ASSERT_TRUE(pty.drained());
    ASSERT_TRUE(waits_for_the_line(child));
    ASSERT_TRUE(child.running());
    EXPECT_FALSE(same_settings(pty.settings(), before)) << "the line was not set up";
    child.send(SIGUSR1);
    EXPECT_EQ(child.exit_code(), 128 + SIGUSR1);
    EXPECT_TRUE(same_settings(pty.settings(), before));
}

// Random bytes in bursts as fast as the line takes them: the run keeps up, ends on an
// empty queue or stops with the overflow, and a break ends what is left; it never
// hangs and never writes half a record.
TEST(SerialWait, GarbageAtFullSpeedEndsCleanly) {
    std::mt19937 random(20261223);
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // Small bursts that the run mostly keeps up with, and bursts beyond the queue.
        std::uniform_int_distribution<size_t> burst_size(1, trial % 2 == 0 ? 120 : 600);
        PseudoTerminal pty;
        std::string garbage(600, '\0');
        for (char& byte : garbage) byte = static_cast<char>(random());
        pty.send(garbage.substr(0, 200));
        ScratchDir dir;
        Child child(dir, "COM1:9600,N,8,1,CS0,DS0", pty);
        ASSERT_TRUE(pty.drained());
        ::fcntl(pty.master(), F_SETFL, ::fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
        // Three hundred bursts, each as soon as the line has room for it.
        for (int burst = 0; burst < 300 && child.running(); ++burst) {
            pollfd room{pty.master(), POLLOUT, 0};
            if (::poll(&room, 1, 10) <= 0) continue;
            [[maybe_unused]] const ssize_t sent = ::write(pty.master(), garbage.data(), burst_size(random));
        }
        child.send(SIGINT);
        const int status = child.exit_code();
        ASSERT_NE(status, -1) << "the run hung";
        // Its own end, an overrun, or stopped by the signal.
        EXPECT_TRUE(status == 0 || status == 69 || status == 128 + SIGINT) << status;
        const std::string output = read_bytes(dir / "outfile.txt");
        if (!output.empty()) {
            EXPECT_EQ(output.rfind("001\t", 0), 0u);
            EXPECT_TRUE(output.ends_with("\r\n"));
        }
        const std::string screen = read_bytes(dir / "screen.txt");
        EXPECT_EQ(screen.find("Error 69 ") != std::string::npos, status == 69) << screen;
    }
}

}  // namespace
