#pragma once
// The terminal descriptor's reads and writes for the screen: output written in full
// without ever blocking, typed keys read into the input, the question where the cursor
// stands and its answer, answers that come after their timeout, and the wait until the
// terminal is writable again. Context: on whichever thread has acquired the screen
// hold; limit_waits() alone may be called without it.

#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>

#include "pc/host/process/threads.h"
#include "pc/host/screen/terminal_input.h"

namespace pc::host {

class TerminalSignals;

class TerminalLink {
public:
    using Clock = std::chrono::steady_clock;

    // Owns the descriptor from here on, and sets it non-blocking: a wait for the
    // terminal to become writable is a poll that a fatal signal can end, so output
    // suspended by Ctrl+S cannot keep the process from ending.
    explicit TerminalLink(int fd);
    ~TerminalLink();
    TerminalLink(const TerminalLink&) = delete;
    TerminalLink& operator=(const TerminalLink&) = delete;

    int descriptor() const { return fd_; }
    // A stop asked for while the link waits for the terminal ends that wait; without
    // signals (nullptr) only the terminal is watched. The signals outlive their use here.
    void watch_signals(TerminalSignals* signals) { signals_ = signals; }
    // From the moment this is called, on any thread, no wait on the terminal lasts past
    // the deadline, and reads take only what the input buffers without allocating.
    void limit_waits(Clock::time_point deadline) noexcept {
        deadline_.store(deadline.time_since_epoch().count(), std::memory_order_relaxed);
    }
    // The same, unless the waits are limited already.
    void limit_waits_unless_limited(Clock::time_point deadline) noexcept {
        Clock::rep none = 0;
        deadline_.compare_exchange_strong(none, deadline.time_since_epoch().count(), std::memory_order_relaxed);
    }
    // The terminal hung up, or stayed unwritable past the deadline: nothing more is sent.
    bool lost() const { return lost_; }

    // Writes all of the bytes, waiting until the terminal is writable as often as it
    // takes; gives up once a fatal signal waits or the terminal is lost.
    void send(std::string_view bytes);
    // Reads the keys waiting in the terminal into the input, waiting up to wait_ms for
    // them. False when a stop was asked for meanwhile, or a limited wait's input has no
    // capacity left.
    bool read_terminal(int wait_ms);
    // Asks where the cursor stands; no answer (row 0) after the timeout, and an answer
    // that comes later is awaited by the input so that it never passes for keys.
    CursorReport ask_cursor();
    // Waits for an answer that missed its timeout, until it comes or the limit passes.
    void drop_late_report();
    // What has come of a late answer is dropped without waiting, and no more is awaited.
    void forget_late_report();
    // Pushes the keys typed during the run back for the shell to read; where the kernel
    // refuses that, they are dropped. The input is empty after.
    void return_keys_to_shell();

    TerminalInput& input() { return input_; }

private:
    std::optional<Clock::time_point> deadline() const;
    bool wait_until_writable() const;

    int fd_;
    TerminalInput input_;
    TerminalSignals* signals_ = nullptr;
    bool lost_ = false;
    // Set at a fatal end on the run's thread, or for a break on the delivery thread,
    // while the screen's may be writing: the deadline in the clock's ticks, 0 for none.
    std::atomic<Clock::rep> deadline_{0};
};

}  // namespace pc::host
