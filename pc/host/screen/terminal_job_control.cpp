/*
 * Turns the terminal's signals into event bits by way of a pipe: collect() reads signal numbers
 * from it and note() sets the matching bits, which the screen later takes. Bits merge, so several
 * resizes between two looks count as one. JobControl remembers a stop until the terminal can be
 * resumed.
 */
#include "pc/host/screen/terminal_job_control.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>

#include "pc/host/process/host_signals.h"
#include "pc/host/process/own_descriptors.h"

namespace pc::host {

TerminalSignals::TerminalSignals() : stop_signal_(SIGTSTP) {
    if (pipe2(pipe_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_ = {-1, -1};
        return;
    }
    try {
        for (const int end : pipe_) note_own_descriptor(end, "the terminal signals' pipe");
    } catch (const std::system_error&) {
        for (const int end : pipe_) {
            forget_own_descriptor(end);
            close(end);
        }
        throw;
    }
    route_terminal_signals(pipe_[1]);
}

TerminalSignals::~TerminalSignals() {
    // The routing ends before the pipe is closed, so no signal is sent to a descriptor number that
    // may since belong to something else.
    route_terminal_signals(-1);
    for (const int end : pipe_) {
        if (end < 0) continue;
        forget_own_descriptor(end);
        close(end);
    }
}

void TerminalSignals::collect() {
    if (!routed()) return;
    std::array<uint8_t, 64> signals{};
    // The pipe does not block, so the loop ends once it is empty.
    for (ssize_t n; (n = ::read(pipe_[0], signals.data(), signals.size())) > 0;) {
        for (ssize_t i = 0; i < n; ++i) note(signals[static_cast<size_t>(i)]);
    }
}

void TerminalSignals::note(uint8_t number) {
    switch (number) {
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
        // Stored before the event bit, so whoever sees the stop bit also finds the signal that
        // caused it.
        stop_signal_.store(number);
        events_.fetch_or(TerminalEvents::stop);
        break;
    case SIGCONT:
        events_.fetch_or(TerminalEvents::go_on);
        break;
    case SIGWINCH:
        events_.fetch_or(TerminalEvents::resize);
        break;
    default:
        break;
    }
}

bool in_foreground(int terminal) { return tcgetpgrp(terminal) == getpgrp(); }

void JobControl::stop(int number) {
    // Set before the process stops, so the first look after it goes on already finds it.
    released_at_stop_ = true;
    stop_by(number);
}

bool JobControl::resume_due(TerminalEvents events, bool run_has_terminal) {
    if (!events.has(TerminalEvents::go_on) && !released_at_stop_) return false;
    // Returning here leaves the flag set: a run continued in the background is asked again at each
    // look, and resumes once it is in the foreground.
    if (run_has_terminal || !in_foreground(terminal_)) return false;
    released_at_stop_ = false;
    return true;
}

}  // namespace pc::host
