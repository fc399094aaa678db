/*
 * Ends the process by a signal's default action or by _exit, which skips atexit handlers and
 * static destructors.
 */
#include "pc/host/process/process_end.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace pc::host {

namespace {

[[noreturn]] void end_by_default_action(int number) noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, number);
    ::raise(number);
    // Inside a handler the signal stays blocked until this unblocks it.
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Reached only when the signal did not end the process: 128 plus the number, as shells report
    // it, so SIGTERM (15) gives 143.
    _exit(128 + number);
}

}  // namespace

void end_host_process(ProcessEnd how, int status_or_signal) noexcept {
    switch (how) {
    case ProcessEnd::after_break:
    case ProcessEnd::fatal:
        end_by_default_action(status_or_signal);
    case ProcessEnd::normal:
    case ProcessEnd::lost_data:
        break;
    }
    _exit(status_or_signal);
}

}  // namespace pc::host
