#pragma once
// Blocks SIGTTOU and SIGTTIN while it lives: a process put into the background just
// now may still restore or write the terminal, or has its read fail, instead of being
// sent the signal again and again while the call restarts.

#include <pthread.h>
#include <signal.h>

namespace pc::host {

class TerminalStopBlocked {
public:
    TerminalStopBlocked() {
        sigset_t stop{};
        sigemptyset(&stop);
        sigaddset(&stop, SIGTTOU);
        sigaddset(&stop, SIGTTIN);
        pthread_sigmask(SIG_BLOCK, &stop, &saved_);
    }
    ~TerminalStopBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    TerminalStopBlocked(const TerminalStopBlocked&) = delete;
    TerminalStopBlocked& operator=(const TerminalStopBlocked&) = delete;

private:
    sigset_t saved_{};
};

}  // namespace pc::host
