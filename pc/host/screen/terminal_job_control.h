#pragma once
// Job control on the run's terminal: the terminal's signals (Ctrl+Z and its kind, the
// continue after it, a resize) as events for the screen, whether the run's process
// group has the terminal, and the run's answers to a stop and to going on.

#include <array>
#include <atomic>
#include <cstdint>

namespace pc::host {

// What the terminal's signals asked for since the last look, as bits.
struct TerminalEvents {
    static constexpr uint8_t stop = 1;
    static constexpr uint8_t go_on = 2;
    static constexpr uint8_t resize = 4;
    uint8_t bits = 0;
    bool has(uint8_t event) const { return (bits & event) != 0; }
};

class TerminalSignals {
public:
    // Routes SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT and SIGWINCH here; without a pipe for
    // them they keep their default actions.
    TerminalSignals();
    // Gives them their default actions back.
    ~TerminalSignals();
    TerminalSignals(const TerminalSignals&) = delete;
    TerminalSignals& operator=(const TerminalSignals&) = delete;

    bool routed() const { return pipe_[0] >= 0; }
    // Readable once a signal has come and not yet been collected.
    int descriptor() const { return pipe_[0]; }
    // Reads what the handlers wrote; safe on any thread.
    void collect();
    // The events collected since the last call.
    TerminalEvents take_events() { return {events_.exchange(0)}; }
    // Takes a resize collected since the last look, and only that event.
    bool take_resize() {
        return (events_.fetch_and(static_cast<uint8_t>(~TerminalEvents::resize)) & TerminalEvents::resize) != 0;
    }
    // A stop has been collected and not yet taken as an event.
    bool stop_asked() const { return (events_.load() & TerminalEvents::stop) != 0; }
    // The signal that asked for the last stop.
    int stop_signal() const { return stop_signal_.load(); }

private:
    void note(uint8_t number);

    std::array<int, 2> pipe_{-1, -1};
    std::atomic<uint8_t> events_{0};
    std::atomic<int> stop_signal_;
};

// The process group of the run is the terminal's foreground group.
bool in_foreground(int terminal);

// The run's answers to job control. At a stop (Ctrl+Z and its kind) the screen first
// releases the terminal as the run found it, then the process stops; going on, the
// screen resumes on the terminal once the run is in its foreground, and leaves it alone
// until then.
// Context: on whichever thread has acquired the screen hold.
class JobControl {
public:
    explicit JobControl(int terminal) : terminal_(terminal) {}

    // Stops the process by the stop signal given, as its default action would; the
    // terminal has been released before.
    void stop(int number);
    // True once the screen is to resume on the terminal: after a continue, or on any
    // look while the terminal released at a stop is not resumed yet, since a shell's fg
    // of a run that goes on in the background sends no continue. Never while the run
    // has the terminal (or has lost it), nor while the run is in the background.
    bool resume_due(TerminalEvents events, bool run_has_terminal);

private:
    int terminal_;
    bool released_at_stop_ = false;  // and not resumed yet
};

}  // namespace pc::host
