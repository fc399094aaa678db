#include "pc/host/process/own_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>

namespace pc::host {

namespace {

constexpr int standard_descriptor_count = 3;

// Each slot holds its descriptor plus one, so that the slots start free (0). Noted and
// looked at from the run's thread and the terminal's start, so each is an atomic.
std::array<std::atomic<int>, own_descriptor_slots> own_descriptors{};

bool closed(int descriptor) { return fcntl(descriptor, F_GETFD) < 0 && errno == EBADF; }

}  // namespace

bool hold_closed_standard_descriptors() noexcept {
    std::array<bool, standard_descriptor_count> to_hold{};
    bool any = false;
    for (int descriptor = 0; descriptor < standard_descriptor_count; ++descriptor) {
        to_hold[static_cast<size_t>(descriptor)] = closed(descriptor);
        any = any || to_hold[static_cast<size_t>(descriptor)];
    }
    if (!any) return true;
    // The pipe's ends take the lowest free descriptors, possibly two of the closed ones.
    std::array<int, 2> ends{-1, -1};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) return false;
    ::close(ends[1]);
    bool held = true;
    int first_held = -1;
    for (int descriptor = 0; descriptor < standard_descriptor_count; ++descriptor) {
        if (!to_hold[static_cast<size_t>(descriptor)]) continue;
        if (descriptor != ends[0] && dup3(ends[0], descriptor, O_CLOEXEC) < 0) {
            held = false;
        } else if (first_held < 0) {
            first_held = descriptor;
        }
    }
    if (ends[0] >= standard_descriptor_count) ::close(ends[0]);
    // All of them hold the one pipe: one of them stands for all.
    if (first_held < 0) return held;
    try {
        note_own_descriptor(first_held, "the closed standard descriptors");
    } catch (const std::system_error&) {
        return false;
    }
    return held;
}

void note_own_descriptor(int descriptor, const char* what) {
    for (std::atomic<int>& slot : own_descriptors) {
        int expected = 0;
        if (slot.compare_exchange_strong(expected, descriptor + 1)) return;
    }
    throw std::system_error(EMFILE, std::generic_category(), std::string("no slot to keep apart ") + what);
}

void forget_own_descriptor(int descriptor) noexcept {
    for (std::atomic<int>& slot : own_descriptors) {
        int expected = descriptor + 1;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

bool names_own_descriptor(const std::string& host_path) noexcept {
    struct stat named {};
    if (stat(host_path.c_str(), &named) != 0) return false;
    for (const std::atomic<int>& slot : own_descriptors) {
        const int descriptor = slot.load() - 1;
        struct stat own {};
        if (descriptor >= 0 && fstat(descriptor, &own) == 0 && own.st_dev == named.st_dev &&
            own.st_ino == named.st_ino) {
            return true;
        }
    }
    return false;
}

}  // namespace pc::host
