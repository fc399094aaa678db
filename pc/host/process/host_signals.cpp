#include "pc/host/process/host_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <utility>

#include "pc/host/process/process_end.h"
#include "pc/host/process/threads.h"

namespace pc::host {

namespace {

// What the kernel does with a signal that has no handler.
enum class DefaultAction : uint8_t { none, end, end_with_core, ignore, stop, go_on };

// Every signal number below the real-time ones; 0 is none.
constexpr std::array<DefaultAction, 32> standard_default_actions = [] {
    std::array<DefaultAction, 32> actions{};
    for (const int number : {SIGHUP, SIGINT, SIGKILL, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT,
                             SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
        actions[static_cast<size_t>(number)] = DefaultAction::end;
    }
    for (const int number : {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGXCPU, SIGXFSZ, SIGSYS}) {
        actions[static_cast<size_t>(number)] = DefaultAction::end_with_core;
    }
    for (const int number : {SIGCHLD, SIGURG, SIGWINCH}) actions[static_cast<size_t>(number)] = DefaultAction::ignore;
    for (const int number : {SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU}) {
        actions[static_cast<size_t>(number)] = DefaultAction::stop;
    }
    actions[SIGCONT] = DefaultAction::go_on;
    return actions;
}();
static_assert(std::count(standard_default_actions.begin() + 1, standard_default_actions.end(), DefaultAction::none) ==
                  0,
              "every signal from 1 to 31 has its default action");

// The real-time signals all end the process; the numbers between 31 and SIGRTMIN are
// the C library's own and are left to it.
DefaultAction default_action(int number) noexcept {
    if (number >= SIGRTMIN && number <= SIGRTMAX) return DefaultAction::end;
    if (number <= 0 || static_cast<size_t>(number) >= standard_default_actions.size()) return DefaultAction::none;
    return standard_default_actions[static_cast<size_t>(number)];
}

constexpr std::array<int, 3> ctrl_break_signals = {SIGINT, SIGTERM, SIGHUP};
// A write beyond the file size limit comes back short, as a full disk does on DOS, and
// a closed pipe is an error number.
constexpr std::array<int, 2> ignored_signals = {SIGXFSZ, SIGPIPE};
constexpr std::array<int, 5> terminal_signals = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH};
// Raised by the code on the thread it runs on: each thread takes these itself.
constexpr std::array<int, 7> fault_signals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};

template <size_t count>
constexpr bool listed(const std::array<int, count>& signals, int number) {
    return std::find(signals.begin(), signals.end(), number) != signals.end();
}

// Every signal the fatal end is for: each that ends the process by default, can be
// caught, and has no other meaning to the run.
bool ends_fatally(int number) noexcept {
    const DefaultAction action = default_action(number);
    if (action != DefaultAction::end && action != DefaultAction::end_with_core) return false;
    return number != SIGKILL && !listed(ctrl_break_signals, number) && !listed(ignored_signals, number);
}

// Written once, before any handler is set.
sigset_t fatal_signals{};

std::atomic<int> ctrl_break_descriptor{-1};
std::atomic<uint8_t> ctrl_break_byte{0};
std::atomic<int> ctrl_break_signal{SIGINT};
std::atomic<HostScreen*> final_screen{nullptr};
std::atomic<const VideoMemory*> final_video{nullptr};
std::atomic<void (*)(void*) noexcept> fatal_end_action{nullptr};
std::atomic<void*> fatal_end_context{nullptr};
std::atomic<bool> final_screen_claimed{false};
std::atomic<bool> process_closing_down{false};
std::atomic<int> terminal_event_descriptor{-1};
std::atomic<pid_t> run_thread{0};
// The signal whose fatal end is under way; 0 before one starts.
std::atomic<int> fatal_end_signal{0};
std::atomic<bool (*)(void*) noexcept> break_heard_action{nullptr};
std::atomic<void*> break_heard_context{nullptr};
// Only the run's thread takes signals sent to the process, so these two are that
// thread's alone.
std::atomic<int> screen_work_depth{0};
// What waits for the end of the run's screen work, in one word, so that the look there
// stays one load on each change of the screen: the number of a fatal signal that came
// during the work (the low byte) and a break not yet handed on (break_heard).
std::atomic<int> news_for_run{0};
constexpr int fatal_signal_bits = 0xFF;
constexpr int break_heard = 0x100;
static_assert(_NSIG - 1 <= fatal_signal_bits, "every signal number fits the low byte");
static_assert(std::atomic<int>::is_always_lock_free, "a handler may change the news");

int waiting_fatal_signal() noexcept { return news_for_run.load(std::memory_order_relaxed) & fatal_signal_bits; }

pid_t this_thread() noexcept { return static_cast<pid_t>(syscall(SYS_gettid)); }

void on_ctrl_break_signal(int number) {
    const int saved_errno = errno;
    ctrl_break_signal.store(number);
    const uint8_t request = ctrl_break_byte.load();
    // A full pipe already holds a break, so a lost byte loses nothing.
    [[maybe_unused]] const ssize_t ignored = ::write(ctrl_break_descriptor.load(), &request, 1);
    news_for_run.fetch_or(break_heard);
    // Once the process closes down no break reaches the system, and the delivery thread
    // may wait for interrupts that stay off: the break itself bounds the last screen's
    // waits, the one it has just interrupted included.
    if (process_closing_down.load()) {
        if (HostScreen* const screen = final_screen.load()) screen->end_coming();
    }
    errno = saved_errno;
}

void on_terminal_signal(int number) {
    const int saved_errno = errno;
    const auto byte = static_cast<uint8_t>(number);
    // A full pipe holds events enough; the screen looks at all of them at once.
    [[maybe_unused]] const ssize_t ignored = ::write(terminal_event_descriptor.load(), &byte, 1);
    errno = saved_errno;
}

void block_fatal_signals() noexcept { pthread_sigmask(SIG_BLOCK, &fatal_signals, nullptr); }

// Once, on the run's thread: every fatal signal is held off first, so a second one
// changes nothing and the process ends by the first. The files before the screen: the
// screen shown then is one the files stand behind.
[[noreturn]] void fatal_end(int number) {
    block_fatal_signals();
    int first = 0;
    if (!fatal_end_signal.compare_exchange_strong(first, number)) number = first;
    // Taken before the screen work below, which must not start the end again.
    news_for_run.fetch_and(~fatal_signal_bits, std::memory_order_relaxed);
    if (const auto action = fatal_end_action.load()) action(fatal_end_context.load());
    HostScreen* const screen = final_screen.load();
    if (screen != nullptr && claim_final_screen()) screen->finish_at_fatal_signal();
    end_host_process(ProcessEnd::fatal, number);
}

// A fault of a helper thread's own code: the terminal's modes go back from here, since
// the run's thread may wait on this one; that thread then writes out the accepted
// bytes and ends the process, as for a signal sent to it. Should it not end it in
// time, this thread does.
[[noreturn]] void fault_on_helper_thread(int number) {
    if (HostScreen* const screen = final_screen.load()) screen->give_modes_back_at_fault();
    syscall(SYS_tgkill, getpid(), run_thread.load(), number);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(helper_fault_wait);
    timespec left{static_cast<time_t>(seconds.count()),
                  static_cast<long>(std::chrono::nanoseconds(helper_fault_wait - seconds).count())};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    const int first = fatal_end_signal.load();
    end_host_process(ProcessEnd::fatal, first != 0 ? first : number);
}

// A signal another process sent can wait for the screen to be whole again; a fault of
// the code itself cannot, since it would only come back.
void on_fatal_signal(int number, siginfo_t* info, void*) {
    const int code = info != nullptr ? info->si_code : SI_USER;
    if (this_thread() != run_thread.load()) {
        // Sent to the process while the run's thread held it off: it is that thread's.
        if (code == SI_USER || code == SI_QUEUE) {
            syscall(SYS_tgkill, getpid(), run_thread.load(), number);
            return;
        }
        fault_on_helper_thread(number);
    }
    const bool sent = code <= 0;
    const VideoMemory* const video = final_video.load();
    if (sent && (screen_work_depth.load() > 0 || (video != nullptr && video->changing()))) {
        // The first one that waits is the one the process ends by.
        if (waiting_fatal_signal() == 0) news_for_run.fetch_or(number);
        return;
    }
    // One that came between the end of the screen work and its deferred end.
    const int waiting = waiting_fatal_signal();
    fatal_end(waiting != 0 ? waiting : number);
}

// At the end of the run's screen work, outside any handler but a fatal end's own, or
// at a DOS call.
// Out of line and cold: the look on every change of the screen stays a load and a branch.
[[gnu::cold, gnu::noinline]] void take_news(int news) {
    if ((news & fatal_signal_bits) != 0) fatal_end(news & fatal_signal_bits);
    // A fatal end does screen work inside its handler, where no break is handed on.
    if (fatal_end_signal.load() != 0) return;
    const auto action = break_heard_action.load();
    if (action == nullptr) return;
    news_for_run.fetch_and(~break_heard);
    if (!action(break_heard_context.load())) news_for_run.fetch_or(break_heard);
}

// One call that also reads the action before; a signal ignored then is ignored again.
void set_action(int number, const struct sigaction& action) {
    struct sigaction before {};
    if (sigaction(number, &action, &before) == 0 && (before.sa_flags & SA_SIGINFO) == 0 &&
        before.sa_handler == SIG_IGN && action.sa_handler != SIG_IGN) {
        sigaction(number, &before, nullptr);
    }
}

void set_action(int number, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    set_action(number, action);
}

}  // namespace

void route_signals(CtrlBreakRequest ctrl_break, FatalEndAction fatal_end) {
    fatal_end_context.store(fatal_end.context);
    fatal_end_action.store(fatal_end.action);
    ctrl_break_descriptor.store(ctrl_break.descriptor);
    ctrl_break_byte.store(ctrl_break.byte);
    run_thread.store(this_thread());
    sigemptyset(&fatal_signals);
    for (int number = 1; number <= SIGRTMAX; ++number) {
        if (ends_fatally(number)) sigaddset(&fatal_signals, number);
    }
    for (const int number : ctrl_break_signals) set_action(number, on_ctrl_break_signal, SA_RESTART);
    struct sigaction fatal {};
    fatal.sa_sigaction = on_fatal_signal;
    fatal.sa_flags = SA_SIGINFO;
    // One fatal end at a time: the others wait until the process ends.
    fatal.sa_mask = fatal_signals;
    for (int number = 1; number <= SIGRTMAX; ++number) {
        if (ends_fatally(number)) set_action(number, fatal);
    }
    for (const int number : ignored_signals) set_action(number, SIG_IGN, 0);
}

std::thread start_helper_thread(const char* name, std::function<void()> body) {
    sigset_t helper{};
    sigfillset(&helper);
    for (const int number : fault_signals) sigdelset(&helper, number);
    sigset_t saved{};
    pthread_sigmask(SIG_SETMASK, &helper, &saved);
    struct MaskBack {
        const sigset_t& saved;
        ~MaskBack() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
    } mask_back{saved};
    std::thread thread(std::move(body));
    pthread_setname_np(thread.native_handle(), name);
    return thread;
}

void hear_breaks_by(BreakHeardAction action) {
    break_heard_action.store(nullptr);
    break_heard_context.store(action.context);
    break_heard_action.store(action.action);
}

void hand_on_heard_break() noexcept {
    if ((news_for_run.load(std::memory_order_relaxed) & break_heard) != 0) take_news(break_heard);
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

void note_closing_down() noexcept { process_closing_down.store(true); }

bool claim_final_screen() noexcept { return !final_screen_claimed.exchange(true); }

int last_ctrl_break_signal() noexcept { return ctrl_break_signal.load(); }

bool fatal_signal_waiting() noexcept { return waiting_fatal_signal() != 0; }

int poll_unless_fatal_signal_waits(pollfd& descriptor, int timeout_ms) noexcept {
    sigset_t before{};
    pthread_sigmask(SIG_BLOCK, &fatal_signals, &before);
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
    if (depth != 0) return;
    // A second fatal signal from here on finds this one waiting and ends by it; the
    // fatal end holds off every other one before it starts.
    if (const int news = news_for_run.load(std::memory_order_relaxed); news != 0) take_news(news);
}

}  // namespace pc::host
