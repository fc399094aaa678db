#pragma once
// Where the host shows the PC's screen: the controlling terminal, or with none, standard
// error at the end. The host machine passes it the BIOS video calls and every change of
// video memory; at the end of the process it shows the final state.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace pc::host {

class HostScreen : public VideoObserver {
public:
    // Chooses the screen for this process, by the environment given as NAME=value
    // strings; nothing is shown or changed before start().
    static std::unique_ptr<HostScreen> open(VideoMemory& video, const std::vector<std::string>& environment);
    virtual ~HostScreen() = default;

    // Takes the display over: on a terminal, its modes and where its cursor stands.
    virtual void start() {}

    virtual void set_cursor_shape(uint16_t shape) = 0;
    virtual void set_cursor_position(uint8_t row, uint8_t column) = 0;
    virtual CursorInfo cursor() const = 0;
    // From any thread, an interrupt routine's included: the bell is rung by whoever
    // holds the screen when it next shows a change.
    virtual void bell() = 0;
    // The keys typed on the screen's keyboard that wait to be read (BIOS 16h/01h, 16h/00h).
    virtual bool key_waiting() = 0;
    virtual uint16_t read_key() = 0;
    // Brings the display up to date, e.g. before the process waits.
    virtual void flush() = 0;
    // The run is about to wait (for input, in a halt) and touches neither video memory
    // nor the screen until run_resumes(): meanwhile the screen may keep the terminal up
    // to date on its own.
    virtual void run_waits() {}
    virtual void run_resumes() {}
    // Run on the run's thread before a refresh shows its work.
    virtual void set_before_refresh(std::function<void()> action) { static_cast<void>(action); }
    // The last state, once, as the process ends; idempotent. The prompt that follows
    // starts at the beginning of the line below the last text written.
    virtual void finish() = 0;
    // The same from a fatal signal, which may have come before the screen heard of the
    // last change of video memory. Async-signal-safe: it allocates nothing and waits
    // on the terminal no longer than the fatal end's bound.
    virtual void finish_at_fatal_signal() { finish(); }
    // The terminal's modes as they were, from a fault on any thread: async-signal-safe,
    // and whatever the other threads are doing with the screen.
    virtual void give_modes_back_at_fault() noexcept {}
    // Whether the run's screen work may wait on a terminal for as long as the terminal
    // holds its output (Ctrl+S), a wait that only end_coming() cuts short.
    virtual bool waits_on_terminal() const { return false; }
    // A break is on its way to end the run: from now on no wait on the terminal lasts
    // longer than a fatal end's, so output held by Ctrl+S cannot hold the end off.
    // From any thread, and async-signal-safe.
    virtual void end_coming() noexcept {}
};

}  // namespace pc::host
