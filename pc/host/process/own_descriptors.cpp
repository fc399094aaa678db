#include "pc/host/process/own_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

namespace pc::host {

namespace {

constexpr int standard_descriptor_count = 3;

// A descriptor's file, looked at once when it is noted: it cannot change while the
// descriptor stays open, so the names a run opens are matched against it without a
// system call. Each slot's held is the descriptor plus one (0: free; claimed: the
// identity is being written), set last, so that whoever sees a descriptor there sees
// its identity too. Noted and looked at from the run's thread and the terminal's start,
// so every field is an atomic.
struct OwnSlot {
    static constexpr int claimed = -1;
    std::atomic<int> held{0};
    std::atomic<uint64_t> device{0};
    std::atomic<uint64_t> inode{0};
};
std::array<OwnSlot, own_descriptor_slots> own_descriptors{};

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
    struct stat own {};
    if (fstat(descriptor, &own) != 0) {
        throw std::system_error(errno, std::generic_category(), std::string("cannot look at ") + what);
    }
    for (OwnSlot& slot : own_descriptors) {
        int expected = 0;
        if (!slot.held.compare_exchange_strong(expected, OwnSlot::claimed)) continue;
        slot.device.store(static_cast<uint64_t>(own.st_dev), std::memory_order_relaxed);
        slot.inode.store(static_cast<uint64_t>(own.st_ino), std::memory_order_relaxed);
        slot.held.store(descriptor + 1, std::memory_order_release);
        return;
    }
    throw std::system_error(EMFILE, std::generic_category(), std::string("no slot to keep apart ") + what);
}

void forget_own_descriptor(int descriptor) noexcept {
    for (OwnSlot& slot : own_descriptors) {
        int expected = descriptor + 1;
        if (slot.held.compare_exchange_strong(expected, 0)) return;
    }
}

bool names_own_descriptor(const struct stat& named) noexcept {
    for (const OwnSlot& slot : own_descriptors) {
        if (slot.held.load(std::memory_order_acquire) <= 0) continue;
        if (slot.device.load(std::memory_order_relaxed) == static_cast<uint64_t>(named.st_dev) &&
            slot.inode.load(std::memory_order_relaxed) == static_cast<uint64_t>(named.st_ino)) {
            return true;
        }
    }
    return false;
}

}  // namespace pc::host
