#include "pc/write_behind.h"

#include <algorithm>

namespace pc {

WriteBehind::Step WriteBehind::before_write(std::span<const uint8_t> bytes) {
    // An empty write reaches nothing.
    if (bytes.empty()) return Step::buffered;
    // Without a reservation nothing is buffered: only the disk knows what fits.
    if (unreserved_) return Step::write_through;
    const uint64_t at = position();
    const uint64_t end = at + bytes.size();
    if (at < reserved_from_ || end > reserved_to_) {
        // Carry on from the space set aside when the write continues it.
        const bool continues = at >= reserved_from_ && at <= reserved_to_ && reserved_to_ > reserved_from_;
        const uint64_t got = disk_.reserve(continues ? reserved_to_ : at, end);
        if (got < end) {
            unreserved_ = true;
            free_capacity_ = 0;
            return flush() ? Step::write_through : Step::lost;
        }
        if (!continues) reserved_from_ = at;
        reserved_to_ = got;
    }
    if (pending_ != 0 && pending_ + bytes.size() > capacity_ && !flush()) return Step::lost;
    if (bytes.size() >= capacity_) return Step::write_through;
    std::memcpy(block_ + pending_, bytes.data(), bytes.size());
    std::atomic_signal_fence(std::memory_order_release);
    pending_ += bytes.size();
    return Step::buffered;
}

bool WriteBehind::flush() {
    if (pending_ == 0) return true;
    const size_t unwritten = pending_ - flushed_for_readers_;
    const WriteBehindDisk::Written written =
        disk_.write_at(pending_start_ + flushed_for_readers_, std::span<const uint8_t>(block_ + flushed_for_readers_, unwritten));
    // Counted as written only now: a fatal signal meanwhile writes the block again, at
    // the same place; the start moves only once the buffer is empty.
    const uint64_t next_start = pending_start_ + pending_;
    std::atomic_signal_fence(std::memory_order_release);
    pending_ = 0;
    std::atomic_signal_fence(std::memory_order_release);
    pending_start_ = next_start;
    flushed_for_readers_ = 0;
    free_capacity_ = 0;
    if (written.count == unwritten) {
        ++times_caught_up_;
        return true;
    }
    lost_error_ = written.error;
    return false;
}

void WriteBehind::after_disk_call() {
    if (pending_ == 0) pending_start_ = disk_.position();
    limit_reserved_space();
    const uint64_t at = position();
    // Capacity opens with a buffered write, inside the space set aside for it.
    free_capacity_ = !unreserved_ && pending_ != 0 && at >= reserved_from_ && at < reserved_to_
                ? static_cast<size_t>(std::min<uint64_t>(capacity_ - pending_, reserved_to_ - at))
                : 0;
}

size_t WriteBehind::put_window(size_t count) {
    if (!unreserved_ || count == 0) return count;
    const size_t written = disk_.write_at(pending_start_, std::span<const uint8_t>(block_, count)).count;
    // The position moves with the commit only.
    disk_.move_to(pending_start_);
    return written;
}

void WriteBehind::commit(size_t count) {
    if (unreserved_) {
        // On the disk already; the next write goes after the bytes committed, over any
        // that the disk took beyond them.
        pending_start_ += count;
        disk_.move_to(pending_start_);
        return;
    }
    // A fatal signal's flush sees only what was committed whole.
    std::atomic_signal_fence(std::memory_order_release);
    pending_ += count;
    free_capacity_ -= count;
}

void WriteBehind::flush_for_readers() noexcept {
    keep_to_size_limit();
    while (flushed_for_readers_ < pending_) {
        const WriteBehindDisk::Written written = disk_.write_at(
            pending_start_ + flushed_for_readers_, std::span<const uint8_t>(block_ + flushed_for_readers_, pending_ - flushed_for_readers_));
        flushed_for_readers_ += written.count;
        // What could not be written now is written, or reported, at the next flush.
        if (written.error != 0) return;
        if (flushed_for_readers_ == pending_) ++times_caught_up_;
    }
}

bool WriteBehind::limit_reserved_space() noexcept {
    // Nothing set aside, nothing to end: the next reservation asks the disk anew.
    if (unreserved_ || reserved_to_ <= reserved_from_) return false;
    const uint64_t end = disk_.size_limit();
    if (end >= reserved_to_) return false;
    reserved_to_ = std::max(end, reserved_from_);
    return true;
}

void WriteBehind::keep_to_size_limit() noexcept {
    if (!limit_reserved_space()) return;
    const uint64_t at = position();
    free_capacity_ = at < reserved_to_ ? static_cast<size_t>(std::min<uint64_t>(free_capacity_, reserved_to_ - at)) : 0;
}

bool WriteBehind::flush_for_fatal_signal() noexcept {
    std::atomic_signal_fence(std::memory_order_acquire);
    if (pending_ == 0) return true;
    return disk_.write_at(pending_start_, std::span<const uint8_t>(block_, pending_)).count == pending_;
}

}  // namespace pc
