// The host machine's interrupts: entered by its delivery thread only while the run
// has them enabled, never nested in a running routine, and a halt that ends when one
// has been entered or at the BIOS clock's next tick.

#include "pc/host/host_machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/process_watch.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using pc::host::HostMachine;

// Counts its entries on vector 09h, where Ctrl+Break arrives as a key press and release.
class CountingRoutine final : public pc::InterruptRoutine {
public:
    void enter(pc::InterruptFrame&) override {
        if (++depth_ > 1) nested = true;
        entered_on = std::this_thread::get_id();
        if (on_entry) on_entry();
        ++entries;
        --depth_;
    }
    std::atomic<int> entries{0};
    std::atomic<bool> nested{false};
    std::thread::id entered_on;
    std::function<void()> on_entry;

private:
    std::atomic<int> depth_{0};
};

class HostMachineInterrupts : public ::testing::Test {
protected:
    HostMachineInterrupts() : bios_keyboard(machine.bus().vector(pc::vector::keyboard)) {
        exchange_keyboard_vector(&routine);
    }
    ~HostMachineInterrupts() override { exchange_keyboard_vector(bios_keyboard); }

    // As the system exchanges a vector: through the bus, with interrupts disabled.
    void exchange_keyboard_vector(pc::InterruptRoutine* next) { machine.bus().exchange_vector(pc::vector::keyboard, next); }

    ::testing::AssertionResult entered_within(int count, std::chrono::milliseconds limit) {
        return test_support::wait_until([&] { return routine.entries.load() >= count; }, limit,
                                        std::to_string(count) + " entries");
    }

    HostMachine machine{" IN.TXT", {}};
    pc::InterruptRoutine* bios_keyboard;
    CountingRoutine routine;
};

TEST_F(HostMachineInterrupts, AreEnteredOnTheDeliveryThreadOnlyWhileEnabled) {
    machine.bus().disable_interrupts();
    machine.post_interrupt_request(HostMachine::InterruptRequest::ctrl_break);
    // The run halts twice with interrupts disabled, each halt to the clock's tick:
    // the request stays pending through both.
    machine.bus().halt();
    machine.bus().halt();
    EXPECT_EQ(routine.entries.load(), 0) << "entered while the run had interrupts disabled";
    machine.bus().enable_interrupts();
    ASSERT_TRUE(entered_within(2, 5s)) << "the press and the release";
    EXPECT_NE(routine.entered_on, std::this_thread::get_id());
}

TEST_F(HostMachineInterrupts, ARoutineThatDisablesAndEnablesIsNotInterruptedByTheNext) {
    // The routine exchanges state as the system's handlers do, with a CLI/STI pair of
    // its own: the lock is taken again on the same thread, and the next interrupt
    // waits until the routine has returned. All three requests are due before the
    // first routine runs, so each STI inside a routine has the next one waiting.
    routine.on_entry = [this] {
        machine.bus().disable_interrupts();
        machine.bus().enable_interrupts();
    };
    machine.bus().disable_interrupts();
    for (int i = 0; i < 3; ++i) machine.post_interrupt_request(HostMachine::InterruptRequest::ctrl_break);
    machine.bus().enable_interrupts();
    ASSERT_TRUE(entered_within(6, 5s));
    EXPECT_FALSE(routine.nested.load());
}

// The BIOS clock's count, which a halt with nothing due waits to see move on.
uint32_t ticks(HostMachine& machine) { return machine.bios().time_of_day_ticks(); }

TEST_F(HostMachineInterrupts, HaltEndsAtTheNextTickWithNothingDue) {
    // Each halt lasts until the clock has ticked; at least one of a few ends on the
    // very next tick however loaded the machine, so no halt waits for more.
    int on_the_next_tick = 0;
    for (int i = 0; i < 5; ++i) {
        const uint32_t before = ticks(machine);
        machine.bus().halt();
        const uint32_t after = ticks(machine);
        EXPECT_GE(after, before + 1) << "the halt ended before the tick";
        if (after <= before + 1) ++on_the_next_tick;
    }
    EXPECT_GE(on_the_next_tick, 1);
}

TEST_F(HostMachineInterrupts, HaltEndsOnceAnInterruptHasBeenEntered) {
    // The request comes once the run sits in its halt; the halt ends with it, before
    // the tick, in at least one of a few trials however loaded the machine.
    const pid_t run_thread = static_cast<pid_t>(gettid());
    int woken_early = 0;
    for (int trial = 0; trial < 5 && woken_early == 0; ++trial) {
        const int before = routine.entries.load();
        machine.bus().halt();  // start at a tick's beginning
        std::thread requester([&] {
            EXPECT_TRUE(test_support::wait_until(
                [&] { return test_support::system_call(getpid(), run_thread) == "futex"; }, 5s, "the halt"));
            machine.post_interrupt_request(HostMachine::InterruptRequest::ctrl_break);
        });
        const uint32_t start = ticks(machine);
        machine.bus().halt();
        const uint32_t end = ticks(machine);
        requester.join();
        ASSERT_TRUE(entered_within(before + 2, 5s));
        if (end == start && routine.entries.load() > before) ++woken_early;
    }
    EXPECT_EQ(woken_early, 1);
}

}  // namespace
