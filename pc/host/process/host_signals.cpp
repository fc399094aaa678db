#include "pc/host/process/host_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "pc/host/process/process_end.h"

namespace pc::host {

namespace {

constexpr std::array<int, 3> ctrl_break_signals = {SIGINT, SIGTERM, SIGHUP};
constexpr std::array<int, 17> fatal_signals = {SIGQUIT, SIGILL,   SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
                                               SIGSEGV, SIGPIPE,  SIGALRM, SIGUSR1,   SIGUSR2, SIGSTKFLT,
                                               SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL,  SIGSYS};

std::atomic<int> ctrl_break_descriptor{-1};
std::atomic<uint8_t> ctrl_break_byte{0};
std::atomic<int> ctrl_break_signal{SIGINT};
std::atomic<HostScreen*> final_screen{nullptr};
std::atomic<const VideoMemory*> final_video{nullptr};
std::atomic<void (*)(void*) noexcept> fatal_end_action{nullptr};
std::atomic<void*> fatal_end_context{nullptr};
std::atomic<bool> final_screen_claimed{false};
constexpr std::array<int, 5> terminal_signals = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH};
std::atomic<int> terminal_event_descriptor{-1};
// Only the run's thread takes signals, so these two are that thread's alone.
std::atomic<int> screen_work_depth{0};
std::atomic<int> waiting_fatal_signal{0};

void on_ctrl_break_signal(int number) {
    const int saved_errno = errno;
    ctrl_break_signal.store(number);
    const uint8_t request = ctrl_break_byte.load();
    // A full pipe already holds a break, so a lost byte loses nothing.
    [[maybe_unused]] const ssize_t ignored = ::write(ctrl_break_descriptor.load(), &request, 1);
    errno = saved_errno;
}

void on_terminal_signal(int number) {
    const int saved_errno = errno;
    const auto byte = static_cast<uint8_t>(number);
    // A full pipe holds events enough; the screen looks at all of them at once.
    [[maybe_unused]] const ssize_t ignored = ::write(terminal_event_descriptor.load(), &byte, 1);
    errno = saved_errno;
}

[[noreturn]] void fatal_end(int number) {
    HostScreen* const screen = final_screen.load();
    if (screen != nullptr && claim_final_screen()) screen->finish_at_fatal_signal();
    if (const auto action = fatal_end_action.load()) action(fatal_end_context.load());
    end_host_process(ProcessEnd::fatal, number);
}

// A signal another process sent can wait for the screen to be whole again; a fault of
// the code itself cannot, since it would only come back.
void on_fatal_signal(int number, siginfo_t* info, void*) {
    const bool sent = info == nullptr || info->si_code <= 0;
    const VideoMemory* const video = final_video.load();
    if (sent && (screen_work_depth.load() > 0 || (video != nullptr && video->changing()))) {
        waiting_fatal_signal.store(number);
        return;
    }
    fatal_end(number);
}

bool ignored_at_start(int number) {
    struct sigaction current {};
    return sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void set_action(int number, void (*handler)(int), int flags) {
    if (ignored_at_start(number)) return;
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

void set_fatal_action(int number) {
    if (ignored_at_start(number)) return;
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO;
    // One fatal end at a time: the others wait until the process ends.
    sigemptyset(&action.sa_mask);
    for (const int other : fatal_signals) sigaddset(&action.sa_mask, other);
    sigaction(number, &action, nullptr);
}

}  // namespace

void route_signals(CtrlBreakRequest ctrl_break, FatalEndAction fatal_end) {
    fatal_end_context.store(fatal_end.context);
    fatal_end_action.store(fatal_end.action);
    ctrl_break_descriptor.store(ctrl_break.descriptor);
    ctrl_break_byte.store(ctrl_break.byte);
    for (const int number : ctrl_break_signals) set_action(number, on_ctrl_break_signal, SA_RESTART);
    for (const int number : fatal_signals) set_fatal_action(number);
    set_action(SIGXFSZ, SIG_IGN, 0);
}

void show_on_fatal_signal(HostScreen& screen, const VideoMemory& video) {
    final_video.store(&video);
    final_screen.store(&screen);
}

void route_terminal_signals(int descriptor) {
    terminal_event_descriptor.store(descriptor);
    for (const int number : terminal_signals) {
        set_action(number, descriptor >= 0 ? on_terminal_signal : SIG_DFL, SA_RESTART);
    }
}

void stop_by(int number) {
    set_action(number, SIG_DFL, 0);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, number);
    sigset_t saved{};
    pthread_sigmask(SIG_UNBLOCK, &only, &saved);
    // Sent to this thread, so the stop happens before the call returns; the process
    // goes on from here when it is continued.
    ::raise(number);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    set_action(number, on_terminal_signal, SA_RESTART);
}

bool claim_final_screen() noexcept { return !final_screen_claimed.exchange(true); }

int last_ctrl_break_signal() noexcept { return ctrl_break_signal.load(); }

bool fatal_signal_waiting() noexcept { return waiting_fatal_signal.load(std::memory_order_relaxed) != 0; }

int poll_unless_fatal_signal_waits(pollfd& descriptor, int timeout_ms) noexcept {
    sigset_t fatal{};
    sigemptyset(&fatal);
    for (const int number : fatal_signals) sigaddset(&fatal, number);
    sigset_t before{};
    pthread_sigmask(SIG_BLOCK, &fatal, &before);
    int result = -1;
    if (fatal_signal_waiting()) {
        errno = EINTR;
    } else {
        const timespec limit{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000};
        // The mask before comes back for the poll alone: a fatal signal held off since
        // the look is taken now and ends the poll.
        result = ppoll(&descriptor, 1, timeout_ms < 0 ? nullptr : &limit, &before);
    }
    const int saved_errno = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = saved_errno;
    return result;
}

// Plain loads and stores: a handler on the same thread sees each one whole, and no
// locked instruction lands on the per-line path.
ScreenWork::ScreenWork() noexcept {
    screen_work_depth.store(screen_work_depth.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

ScreenWork::~ScreenWork() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const int depth = screen_work_depth.load(std::memory_order_relaxed) - 1;
    screen_work_depth.store(depth, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (depth != 0 || waiting_fatal_signal.load(std::memory_order_relaxed) == 0) return;
    // Taken first: the fatal end's own screen work must not start it again.
    fatal_end(waiting_fatal_signal.exchange(0));
}

}  // namespace pc::host
