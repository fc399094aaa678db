/*
 * Runs the tick on a helper thread that sleeps in poll on two descriptors, the stop event and the
 * watched one, with the interval as timeout. The destructor writes the stop event, joins the
 * thread and only then closes the descriptor, since the loop polls it to the end.
 */
#include "pc/host/screen/screen_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "pc/host/process/host_signals.h"
#include "pc/host/process/own_descriptors.h"

namespace pc::host {

ScreenThread::ScreenThread(int watched, std::chrono::milliseconds interval, std::function<void()> tick)
    : watched_(watched), stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), interval_(interval), tick_(std::move(tick)) {
    if (stop_ < 0) throw std::system_error(errno, std::generic_category(), "the screen thread's stop");
    try {
        note_own_descriptor(stop_, "the screen thread's stop");
    } catch (const std::system_error&) {
        close(stop_);
        throw;
    }
    try {
        thread_ = start_helper_thread("numlines-screen", [this] { run(); });
    } catch (...) {
        forget_own_descriptor(stop_);
        close(stop_);
        throw;
    }
}

ScreenThread::~ScreenThread() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(stop_, &one, sizeof one);
    thread_.join();
    forget_own_descriptor(stop_);
    close(stop_);
}

void ScreenThread::run() {
    for (;;) {
        std::array<pollfd, 2> events{{{stop_, POLLIN, 0}, {watched_, POLLIN, 0}}};
        poll(events.data(), events.size(), static_cast<int>(interval_.count()));
        // Checked before the tick, so a stop seen together with watched input starts no further
        // tick. On a timeout or a failed poll both revents are still 0 and the tick runs.
        if (events[0].revents != 0) return;
        tick_();
    }
}

}  // namespace pc::host
