#pragma once
// The terminal's modes while a run shows its screen there: typed keys neither echo nor
// wait for a line end (Ctrl+C still interrupts), and at the end each flag and control
// character the run set is restored to what the run found, while the terminal still
// has the run's value: what another program changed meanwhile stays. Runs beside each
// other on one terminal apply and restore the modes one at a time under a lock on the
// terminal, so none saves the modes another one has just set as the ones it found.

#include <termios.h>

#include <atomic>

namespace pc::host {

class TerminalModes {
public:
    // The descriptor stays the caller's.
    TerminalModes(int fd, const termios& found) : fd_(fd), saved_(found) {}

    // Reads the modes again under the lock (what the terminal has now is what a restore
    // brings back) and sets the run's. False when the terminal refused them.
    bool apply();
    // Restores what the run set and nobody has changed since.
    void restore();
    // The terminal has, or may have, the run's modes.
    bool ours() const { return ours_.load(std::memory_order_relaxed); }

private:
    int fd_;
    termios saved_;     // what the terminal had when the run applied its modes
    termios quiet_{};   // what the run set, as the terminal accepted it
    // The screen's thread asks while a fatal end that could not acquire the hold may
    // restore the modes from the run's thread.
    std::atomic<bool> ours_{false};
};

}  // namespace pc::host
