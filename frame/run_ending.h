#pragma once

namespace numlines {

struct System;

// The frame's way out of the run for the work that may end it on a break (the screen
// write, the wait for a line), which sees nothing else of the run's state.
class RunEnding {
public:
    explicit RunEnding(System& system) : system_(&system) {}
    // The user stopped the run: end_run, then DOS's Ctrl+Break exit.
    [[noreturn]] void stopped_by_break() const;

private:
    System* system_;
};

}  // namespace numlines
