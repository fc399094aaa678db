// The parts the terminal screen is made of, each on its own: the modes a run applies
// and restores, the terminal's signals as events, the hold the run and the screen's
// thread share, that thread's ticks, and standard error as the screen of last resort.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "pc/host/screen/screen_hold.h"
#include "pc/host/screen/screen_thread.h"
#include "pc/host/screen/standard_error_screen.h"
#include "pc/host/screen/terminal_job_control.h"
#include "pc/host/screen/terminal_modes.h"
#include "pc/video_memory.h"
#include "support/pseudo_terminal.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using pc::host::ScreenHold;
using pc::host::ScreenThread;
using pc::host::TerminalEvents;
using pc::host::TerminalModes;
using pc::host::TerminalSignals;
using test_support::wait_until;

// A pseudo-terminal in a shell's cooked modes.
class CookedTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        termios cooked = terminal.settings();
        cooked.c_lflag |= ECHO | ICANON | ISIG;
        cooked.c_iflag |= IXON;
        // Apply is expected to bring VMIN to 0, so starting from 1 makes both the change and its
        // restoration visible.
        cooked.c_cc[VMIN] = 1;
        ASSERT_EQ(tcsetattr(terminal.slave(), TCSANOW, &cooked), 0);
        // Read back instead of copied from cooked, because tcsetattr reports success even when
        // only part of the request took effect.
        before = terminal.settings();
    }
    test_support::PseudoTerminal terminal;
    termios before{};
};

TEST_F(CookedTerminal, ModesAppliedReadKeysAtOnceWithoutEchoAndAreRestoredAsFound) {
    TerminalModes modes(terminal.slave(), before);
    ASSERT_TRUE(modes.apply());
    EXPECT_TRUE(modes.ours());
    const termios applied = terminal.settings();
    EXPECT_EQ(applied.c_lflag & (ECHO | ICANON), 0U);
    EXPECT_NE(applied.c_lflag & ISIG, 0U) << "Ctrl+C still interrupts";
    // With ICANON off, a VMIN of 0 lets a read return without waiting for a first byte, so polling
    // for keys does not block on an idle terminal.
    EXPECT_EQ(applied.c_cc[VMIN], 0);
    modes.restore();
    EXPECT_FALSE(modes.ours());
    const termios after = terminal.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

TEST_F(CookedTerminal, ModesAreReadAgainWhenAppliedSoWhatTheTerminalHasThenIsRestored) {
    TerminalModes modes(terminal.slave(), before);
    termios changed = before;
    changed.c_iflag &= static_cast<tcflag_t>(~IXON);
    // This change falls between construction and apply(). Restoring from the settings given to the
    // constructor would turn IXON back on and fail the check below.
    ASSERT_EQ(tcsetattr(terminal.slave(), TCSANOW, &changed), 0);
    ASSERT_TRUE(modes.apply());
    modes.restore();
    EXPECT_EQ(terminal.settings().c_iflag & IXON, 0U);
}

// Another program changes the terminal during the run: what it set stays, and what
// the run set and nobody touched goes back.
TEST_F(CookedTerminal, ModesAreRestoredFlagByFlagLeavingWhatAnotherProgramSet) {
    TerminalModes modes(terminal.slave(), before);
    ASSERT_TRUE(modes.apply());
    // Starts from the applied settings, so ECHO, ICANON and VMIN still hold the run's values and
    // only IXON and VTIME count as the other program's.
    termios foreign = terminal.settings();
    foreign.c_iflag &= static_cast<tcflag_t>(~IXON);  // stty -ixon
    foreign.c_cc[VTIME] = 7;                          // one the run set, set again by them
    ASSERT_EQ(tcsetattr(terminal.slave(), TCSANOW, &foreign), 0);
    modes.restore();
    const termios after = terminal.settings();
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON), before.c_lflag & (ECHO | ICANON));
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_iflag & IXON, 0U) << "their flag kept";
    EXPECT_EQ(after.c_cc[VTIME], 7) << "their value kept";
}

// A second run applies its modes over the ones the first one set: it set nothing itself, so whichever
// ends first, the terminal ends as the first run found it.
TEST_F(CookedTerminal, OverlappingRunsEndWithTheModesTheFirstOneFound) {
    for (const bool first_ends_first : {true, false}) {
        TerminalModes first(terminal.slave(), before);
        ASSERT_TRUE(first.apply());
        // The second run is handed settings that already have the first one's modes. If the first
        // ends first, VMIN goes from 0 back to 1, and the second's restore must leave that 1 alone
        // instead of putting back the 0 it found.
        TerminalModes second(terminal.slave(), terminal.settings());
        ASSERT_TRUE(second.apply());
        (first_ends_first ? first : second).restore();
        (first_ends_first ? second : first).restore();
        const termios after = terminal.settings();
        EXPECT_EQ(after.c_lflag, before.c_lflag) << first_ends_first;
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]) << first_ends_first;
        EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]) << first_ends_first;
    }
}

TEST(TerminalSignals, EachSignalIsAnEventUntilTakenAndTheDefaultsComeBackAfter) {
    {
        TerminalSignals signals;
        ASSERT_TRUE(signals.routed());
        // raise() returns only after a handler in this thread has run, so no wait is needed before
        // collect(). Routing is asserted first because the default action of SIGTTOU would stop
        // the test process.
        ASSERT_EQ(raise(SIGWINCH), 0);
        ASSERT_EQ(raise(SIGTTOU), 0);
        signals.collect();
        const TerminalEvents events = signals.take_events();
        EXPECT_TRUE(events.has(TerminalEvents::resize));
        EXPECT_TRUE(events.has(TerminalEvents::stop));
        EXPECT_FALSE(events.has(TerminalEvents::go_on));
        // The stop event is the same bit whichever signal caused it; the signal number is kept
        // apart and can still be read after the events are taken.
        EXPECT_EQ(signals.stop_signal(), SIGTTOU);
        EXPECT_EQ(signals.take_events().bits, 0) << "taken once";
        ASSERT_EQ(raise(SIGCONT), 0);
        signals.collect();
        EXPECT_TRUE(signals.take_events().has(TerminalEvents::go_on));
    }
    // Checked outside the block, once the TerminalSignals object is destroyed. A null new action
    // makes sigaction only report the current one.
    for (const int number : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH}) {
        struct sigaction now {};
        ASSERT_EQ(sigaction(number, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << number;
    }
}

TEST(ScreenHold, TheThreadAcquiresItOnlyWhileTheRunWaitsAndTheRunGetsItAsItIsReleased) {
    ScreenHold hold;
    EXPECT_FALSE(hold.try_acquire_for_thread()) << "the run holds it from the start";
    hold.release();
    ASSERT_TRUE(hold.try_acquire_for_thread());
    EXPECT_FALSE(hold.try_acquire_for_thread());
    EXPECT_FALSE(hold.acquire_within(20ms)) << "the thread had it all that time";

    std::atomic<bool> taken{false};
    // The wait may begin before or after the release below, and either order must end with the run
    // holding it. The 60 seconds are only reached on failure.
    std::thread run([&] { taken.store(hold.acquire_within(60s)); });
    hold.release_from_thread();
    run.join();
    EXPECT_TRUE(taken.load());
    EXPECT_FALSE(hold.try_acquire_for_thread());
    // The hold was acquired on the helper thread, yet this thread acquires it again with no time
    // to wait: it belongs to the run's side, not to one particular thread.
    EXPECT_TRUE(hold.acquire_within(0ms)) << "the run's own hold is acquired again at once";
}

TEST(ScreenThread, TicksWhenTheDescriptorIsReadableAndOnItsOwnWithNoSignalTaken) {
    int wake[2];
    // Ticks that come from the interval find the pipe empty. Without O_NONBLOCK the first such
    // read would block and the tick count would never reach three.
    ASSERT_EQ(pipe2(wake, O_CLOEXEC | O_NONBLOCK), 0);
    std::atomic<int> ticks{0};
    std::atomic<bool> woken{false};
    // Starts true and is only ever lowered, so a single tick with either signal unblocked shows at
    // the end.
    std::atomic<bool> signals_blocked{true};
    {
        ScreenThread thread(wake[0], 10ms, [&] {
            char byte = 0;
            if (read(wake[0], &byte, 1) == 1) woken.store(true);
            sigset_t mask{};
            // With a null set the first argument is ignored and the mask is only read.
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            if (sigismember(&mask, SIGINT) != 1 || sigismember(&mask, SIGWINCH) != 1) signals_blocked.store(false);
            ticks.fetch_add(1);
        });
        // Nothing has been written to the pipe yet, so these ticks can only come from the 10 ms
        // interval.
        EXPECT_TRUE(wait_until([&] { return ticks.load() >= 3; }, 20s, "three ticks with nothing to read"));
        ASSERT_EQ(write(wake[1], "x", 1), 1);
        EXPECT_TRUE(wait_until([&] { return woken.load(); }, 20s, "the tick for the readable descriptor"));
    }
    EXPECT_TRUE(signals_blocked.load());
    close(wake[0]);
    close(wake[1]);
}

TEST(StandardErrorFallback, ShowsTheRowsTheRunWrote) {
    pc::VideoMemory video;
    const uint16_t segment = pc::VideoMemory::colour_segment;
    video.store(segment, 0, 0x0700 | 'A');
    // Each cell takes two bytes, attribute high and character low, so row 2, column 3 is cell 163
    // at offset 326.
    video.store(segment, 2 * (80 * 2 + 3), 0x0700 | 'B');
    std::FILE* captured = std::tmpfile();
    ASSERT_NE(captured, nullptr);
    // Descriptor 2 itself is swapped, and this duplicate is the only way back to the real standard
    // error. Keep assertions out of the stretch until it is restored, or their output would land
    // in the captured file.
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(captured), STDERR_FILENO);
    pc::host::show_screen_on_standard_error(video);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // Duplicated descriptors share one file offset, which the writing left at the end.
    std::rewind(captured);
    std::string text(256, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), captured));
    std::fclose(captured);
    // Row 1 was never written and gives no line, blanks after the last character are dropped, and
    // the three before B keep its column.
    EXPECT_EQ(text, "A\n   B\n");
}

}  // namespace
