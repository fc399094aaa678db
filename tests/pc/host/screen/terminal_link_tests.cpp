// The terminal link on a pseudo-terminal: the cursor question and its answer among
// typed keys, a late answer read off as no key, a stop that ends a wait for keys, and
// output suspended past a fatal end's deadline.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

#include "pc/host/screen/terminal_job_control.h"
#include "pc/host/screen/terminal_link.h"
#include "support/pseudo_terminal.h"

namespace {

using namespace std::chrono_literals;
using pc::host::CursorReport;
using pc::host::TerminalLink;

class LinkedTerminal : public ::testing::Test {
protected:
    void type(std::string_view bytes) const {
        ASSERT_EQ(write(terminal.master(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the link wrote, as far as it has reached the master.
    std::string written() const {
        std::string bytes;
        char buffer[4096];
        const int flags = fcntl(terminal.master(), F_GETFL);
        fcntl(terminal.master(), F_SETFL, flags | O_NONBLOCK);
        for (ssize_t n; (n = read(terminal.master(), buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
        fcntl(terminal.master(), F_SETFL, flags);
        return bytes;
    }

    test_support::PseudoTerminal terminal;
    TerminalLink link{dup(terminal.slave())};
};

// The answer comes split among keys typed before and after it; it is already queued
// when the question goes out, so nothing here waits for the timeout.
TEST_F(LinkedTerminal, TheAnswerIsTakenOutOfTheKeysAroundIt) {
    type("ab\x1b[12;34Rc");
    const CursorReport report = link.ask_cursor();
    EXPECT_EQ(written(), "\x1b[6n");
    EXPECT_EQ(report.row, 12);
    EXPECT_EQ(report.column, 34);
    EXPECT_EQ(link.input().keys_left(), "abc");
}

TEST_F(LinkedTerminal, AnAnswerAfterTheTimeoutIsNoKey) {
    const CursorReport unanswered = link.ask_cursor();
    EXPECT_EQ(unanswered.row, 0) << "no answer within the timeout";
    ASSERT_TRUE(link.input().late_answer_until());
    type("x\x1b[5;6Ry");
    link.forget_late_report();
    EXPECT_FALSE(link.input().late_answer_until());
    EXPECT_EQ(link.input().keys_left(), "xy");
}

TEST_F(LinkedTerminal, AStopEndsTheWaitForKeys) {
    pc::host::TerminalSignals signals;
    ASSERT_TRUE(signals.routed());
    link.watch_signals(&signals);
    ASSERT_EQ(raise(SIGTSTP), 0);  // routed: only noted, the process goes on
    EXPECT_FALSE(link.read_terminal(-1)) << "waiting without end, but the stop ends it";
    EXPECT_TRUE(signals.take_events().has(pc::host::TerminalEvents::stop));
    link.watch_signals(nullptr);
}

// Ctrl+S on the terminal, and a fatal end's deadline: the link gives up instead of
// waiting for good, and sends nothing more after.
TEST_F(LinkedTerminal, OutputSuspendedPastTheDeadlineLosesTheTerminal) {
    ASSERT_EQ(tcflow(terminal.slave(), TCOOFF), 0);
    link.limit_waits(TerminalLink::Clock::now() + 50ms);
    const std::string lots(size_t{1} << 20, 'x');
    link.send(lots);
    EXPECT_TRUE(link.lost());
    ASSERT_EQ(tcflow(terminal.slave(), TCOON), 0);
    const size_t reached = written().size();
    EXPECT_LT(reached, lots.size());
    link.send("more");
    EXPECT_EQ(written(), "") << "nothing is sent once the terminal is lost";
}

}  // namespace
