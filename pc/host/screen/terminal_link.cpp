#include "pc/host/screen/terminal_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "pc/host/process/host_signals.h"
#include "pc/host/screen/terminal_job_control.h"
#include "pc/host/screen/terminal_stop_blocked.h"

namespace pc::host {

using std::chrono::milliseconds;

TerminalLink::TerminalLink(int fd) : fd_(fd) { fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK); }

TerminalLink::~TerminalLink() { close(fd_); }

void TerminalLink::send(std::string_view bytes) {
    const TerminalStopBlocked blocked;
    while (!bytes.empty() && !lost_) {
        // Output suspended by Ctrl+S would keep a waiting fatal signal waiting for good;
        // its own end paints the whole screen again.
        if (fatal_signal_waiting()) return;
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!wait_until_writable()) lost_ = true;  // suspended past a fatal end's deadline
        } else {
            lost_ = true;  // hung up: nothing more to show
        }
    }
}

std::optional<TerminalLink::Clock::time_point> TerminalLink::deadline() const {
    const Clock::rep ticks = deadline_.load(std::memory_order_relaxed);
    if (ticks == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(ticks));
}

// Without end, but after limit_waits() only until its deadline: the wait looks again
// every fatal_signal_look, since the deadline may be set on another thread.
bool TerminalLink::wait_until_writable() const {
    int timeout_ms = static_cast<int>(fatal_signal_look.count());
    if (const std::optional<Clock::time_point> bound = deadline()) {
        const auto left = std::chrono::ceil<milliseconds>(*bound - Clock::now());
        if (left.count() <= 0) return false;
        timeout_ms = static_cast<int>(left.count());
    }
    pollfd writable{fd_, POLLOUT, 0};
    return poll_unless_fatal_signal_waits(writable, timeout_ms) >= 0 || errno == EINTR;
}

bool TerminalLink::read_terminal(int wait_ms) {
    const TerminalStopBlocked blocked;
    std::array<pollfd, 2> readable{{{fd_, POLLIN, 0}, {signals_ ? signals_->descriptor() : -1, POLLIN, 0}}};
    if (poll(readable.data(), readable.size(), wait_ms) <= 0) return true;
    if (readable[1].revents != 0) {
        signals_->collect();
        if (signals_->stop_asked()) return false;
    }
    if ((readable[0].revents & POLLIN) == 0) return true;
    char buffer[256];
    // After limit_waits(), no more than the input buffers without allocating.
    const size_t most = deadline() ? std::min(sizeof buffer, input_.capacity_left()) : sizeof buffer;
    if (most == 0) return false;
    const ssize_t n = ::read(fd_, buffer, most);
    if (n > 0) input_.received(std::string_view(buffer, static_cast<size_t>(n)));
    return true;
}

CursorReport TerminalLink::ask_cursor() {
    drop_late_report();  // an old answer must not pass for the new one
    send("\x1b[6n");
    const auto asked = Clock::now();
    for (;;) {
        if (const std::optional<CursorReport> report = input_.take_answer()) return *report;
        const auto left = std::chrono::duration_cast<milliseconds>(asked + cursor_question_timeout - Clock::now());
        if (left.count() <= 0 || !read_terminal(static_cast<int>(left.count()))) {
            input_.await_late_answer(asked + late_answer_limit);
            return {};
        }
    }
}

void TerminalLink::drop_late_report() {
    while (const std::optional<Clock::time_point> until = input_.late_answer_until()) {
        const auto left = std::chrono::duration_cast<milliseconds>(*until - Clock::now());
        if (left.count() <= 0 || !read_terminal(static_cast<int>(left.count()))) {
            input_.stop_awaiting();
            break;
        }
    }
}

void TerminalLink::forget_late_report() {
    if (!input_.late_answer_until()) return;
    read_terminal(0);
    input_.stop_awaiting();
}

void TerminalLink::return_keys_to_shell() {
    for (const char key : input_.keys_left()) ioctl(fd_, TIOCSTI, &key);
    input_.clear();
}

}  // namespace pc::host
