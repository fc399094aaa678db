#pragma once
// What the process's signals mean to the stand-in PC.
//
// SIGINT, SIGTERM and SIGHUP are the Ctrl+Break key: each writes the byte given to
// the descriptor given, and the interrupt-delivery thread makes the keystroke of it.
// That thread is started when the run first needs it, so each break is also heard
// of by the run's thread at the end of its next screen work or DOS call, where the
// action given starts the thread if it is not running yet.
// SIGXFSZ and SIGPIPE are ignored: a write beyond the file size limit comes back short,
// as a full disk does on DOS, and one to a closed pipe fails. Every other signal that
// ends the process and can be caught runs the fatal-end action given first (which
// flushes DOS's write-behind and puts the serial devices' own settings back), so that
// the screen's last state, shown next, is one the files stand behind, then takes its
// default action; that end runs once, and holds off every other fatal signal before
// it starts. A signal that was ignored when
// the process started stays ignored.
//
// Which signals these are comes from one table of every signal number's default
// action: each that ends the process and can be caught is a break or a fatal signal,
// the real-time ones included, unless ignored above.
//
// The handlers run on the run's thread, but for a fault of a helper thread's own code
// (pc/host/process/threads.h says what each thread touches). Each end goes out
// through end_host_process.

#include <poll.h>
#include <signal.h>

#include <cstdint>
#include <functional>
#include <thread>

#include "pc/host/screen/host_screen.h"

namespace pc::host {

// Where a Ctrl+Break signal goes: the byte written and the descriptor it goes to.
struct CtrlBreakRequest {
    int descriptor;
    uint8_t byte;
};

// What the run's thread does when it hears of a break, at the end of its screen work
// and outside any handler: true once the break is on its way; false keeps the news
// for the next end of screen work.
struct BreakHeardAction {
    bool (*action)(void* context) noexcept;
    void* context;
};

// What a fatal signal runs before its screen is shown and the process ends; only
// async-signal-safe calls.
struct FatalEndAction {
    void (*action)(void* context) noexcept;
    void* context;
};

// Sets the signal actions; once per process, before the terminal is touched.
void route_signals(CtrlBreakRequest ctrl_break, FatalEndAction fatal_end);
// From when the action may run on (null: none); a break heard of before waits for it.
void hear_breaks_by(BreakHeardAction action);
// Hands a break heard of on now, as the end of screen work does: for the run's thread
// at its DOS calls, outside screen work and any handler. One load when none came.
void hand_on_heard_break() noexcept;
// The screen a fatal signal shows, and the video memory behind it, once they exist.
void show_on_fatal_signal(HostScreen& screen, const VideoMemory& video);
// Starts a helper thread with every signal blocked but the faults of its own code,
// which reach their handler on it: the mask is set around its creation, so no signal
// lands on it before its first step. Named, so that a look at the process's threads
// tells which is which.
std::thread start_helper_thread(const char* name, std::function<void()> body);

// SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT and SIGWINCH concern the terminal the screen is
// shown on: each writes its own number as a byte to the descriptor, for the screen to
// act on. A descriptor below 0 gives them their default actions back.
void route_terminal_signals(int descriptor);
// Stops the process by the stop signal given, on the calling thread, as its default
// action would; routes it to the screen again once the process goes on.
void stop_by(int number);

// True for the one caller that is to show the screen's last state: the end of the
// process or a fatal signal, whichever comes first.
bool claim_final_screen() noexcept;
// The process closes down, interrupts off for good: from now on a break only bounds the
// terminal's waits of the last screen.
void note_closing_down() noexcept;

// The Ctrl+Break signal that came last; SIGINT when none came.
int last_ctrl_break_signal() noexcept;

// A fatal signal came during screen work and waits for it to end: a wait on the
// terminal inside it gives up, so the process ends.
bool fatal_signal_waiting() noexcept;
// poll(2) on one descriptor that gives up, -1 with EINTR, once a fatal signal waits.
// The fatal signals are held off from the look at the waiting one until the poll
// starts, so none can come in between and leave the poll waiting for good.
int poll_unless_fatal_signal_waits(pollfd& descriptor, int timeout_ms) noexcept;

// While one lives, the run's thread is inside the screen's code. A fatal signal that
// another process sent meanwhile waits until the last one goes, so the screen it shows
// is never half changed; a break heard of is handed on when the last one goes.
class ScreenWork {
public:
    ScreenWork() noexcept;
    ~ScreenWork();
    ScreenWork(const ScreenWork&) = delete;
    ScreenWork& operator=(const ScreenWork&) = delete;
};

}  // namespace pc::host
