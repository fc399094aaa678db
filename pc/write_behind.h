#pragma once
// DOS's write-behind for one handle: the one place that decides which writes are
// buffered in memory, when the buffer must be flushed and what a short write of it
// means. A machine's file only moves bytes and sets disk space aside for it.
//
// With space set aside (the reserved mode) a buffered write cannot fail, so it counts
// as written at once, the way DOS copies into its own buffer without touching the disk.
// A write too big for the block, or one the disk cannot set space aside for, is written
// to the disk as its own call, after the buffer is flushed; a disk that refuses the
// space once is one that only knows what fits when it is written, so the handle stays
// without a reservation from then on. Then every DOS write is its own disk call, and
// only a one-pass writer's window is gathered in the block: put_window() writes it in
// one disk write, and the writer commits the part of it that it can stand behind
// (whole records), the rest being written again by the calls that follow.
//
// pc::Dos owns one for each handle whose machine offers a block and a disk, and is the
// one caller of the order below: each write that try_buffer() refused goes to
// before_write(), flush() comes before any other call of the handle reaches the disk
// (a read, a seek, the close, the end of the process), and after_disk_call() after
// every call that did.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace pc {

// Copies that are mostly a few bytes (a number text, a TAB, a line end) in two fixed
// moves each, without a library call; longer ones through memcpy.
inline void copy_bytes(uint8_t* to, const uint8_t* from, size_t count) {
    if (count >= 8) {
        if (count > 16) {
            std::memcpy(to, from, count);
            return;
        }
        std::memcpy(to, from, 8);
        std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + count - 4, from + count - 4, 4);
    } else if (count != 0) {
        to[0] = from[0];
        to[count / 2] = from[count / 2];
        to[count - 1] = from[count - 1];
    }
}

// The file behind a write-behind, as the machine has it.
class WriteBehindDisk {
public:
    struct Written {
        size_t count = 0;
        int error = 0;  // the machine's code for what stopped a short write; never 0 then
    };
    // Writes the bytes at `offset`, all of them or as many as the disk takes, and leaves
    // the file's position after the last byte written. Safe from a fatal signal's handler.
    virtual Written write_at(uint64_t offset, std::span<const uint8_t> bytes) noexcept = 0;
    // Sets disk space aside from `from` to at least `to`, so that writes into it cannot
    // fail: the end of the space now set aside, or `from` when the disk has none to give
    // or sets none aside at all.
    virtual uint64_t reserve(uint64_t from, uint64_t to) = 0;
    // Where the file's next byte goes, and moving it.
    virtual uint64_t position() const = 0;
    virtual void move_to(uint64_t offset) = 0;
    // The offset from which the disk takes no byte now: a limit on the file's size,
    // which may be lowered while the run goes on; none is the largest offset.
    virtual uint64_t size_limit() const noexcept = 0;

protected:
    ~WriteBehindDisk() = default;
};

class WriteBehind {
public:
    WriteBehind(std::span<uint8_t> block, WriteBehindDisk& disk) : block_(block.data()), capacity_(block.size()), disk_(disk) {}
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // A DOS write the buffer takes with no call: true, and the bytes count as written.
    bool try_buffer(std::span<const uint8_t> bytes) {
        if (bytes.size() > free_capacity_) return false;
        copy_bytes(block_ + pending_, bytes.data(), bytes.size());
        // A fatal signal's flush sees only whole writes.
        std::atomic_signal_fence(std::memory_order_release);
        pending_ += bytes.size();
        free_capacity_ -= bytes.size();
        return true;
    }

    // What a write that try_buffer() refused does next.
    enum class Step : uint8_t {
        buffered,       // now in the block: it counts as written
        write_through,  // to the disk as its own call; the buffer is empty before it
        lost,           // buffered bytes before it could not be written (lost_error() says why)
    };
    Step before_write(std::span<const uint8_t> bytes);
    // Before any other call of the handle reaches the disk (read, seek, close): the
    // buffer is flushed and left empty. False when some bytes could not be written.
    bool flush();
    // After every call that reached the disk: how much the next writes may buffer
    // without a call.
    void after_disk_call();

    // For readers of the file while the run goes on: the buffered bytes are written,
    // and the block keeps them and its free capacity, so that a one-pass writer goes on
    // where it was. The space set aside keeps to the disk's size limit first.
    void flush_for_readers() noexcept;
    // For a fatal signal's handler: every buffered byte to the disk, async-signal-safe.
    // False when the disk refused some of them.
    bool flush_for_fatal_signal() noexcept;
    // The space set aside ends at the disk's size limit now in force (a file size limit
    // may be lowered during the run), and the free capacity with it, so the write that
    // does not fit goes to the disk as its own call and comes back short. After every
    // call that reached the disk, in every flush for readers, and once the run stood still.
    void keep_to_size_limit() noexcept;

    // Space for many writes' bytes put in at once: with a reservation, what the space
    // set aside covers; without one, the whole block, which buffers nothing then.
    std::span<uint8_t> window() const {
        return unreserved_ ? std::span<uint8_t>(block_, capacity_)
                           : std::span<uint8_t>(block_ + pending_, free_capacity_);
    }
    // Whether the window reaches the disk only through put_window(), which may come up
    // short.
    bool window_written_at_once() const { return unreserved_; }
    // The window's first `count` bytes to the disk: how many it took. With a reservation
    // they are covered and stay buffered (all of them); without one, one disk write now.
    size_t put_window(size_t count);
    // Takes the window's first `count` bytes (no more than put_window() took) as
    // written, as the writes one by one would have been.
    void commit(size_t count);

    // The handle's position as DOS sees it: after every buffered byte.
    uint64_t position() const { return pending_start_ + pending_; }
    size_t pending() const { return pending_; }
    bool reserved() const { return !unreserved_; }
    // The disk's code for the buffered bytes it last could not write; 0 for none.
    int lost_error() const { return lost_error_; }
    // How many times every buffered byte has reached the disk: a change says the file
    // now holds all that the writes before it were told was written.
    uint32_t times_caught_up() const { return times_caught_up_; }
    // Whether every buffered byte is on the disk (none buffered, or all flushed for readers).
    bool caught_up() const { return flushed_for_readers_ == pending_; }

private:
    // Ends the space set aside at the disk's size limit: true when it moved.
    bool limit_reserved_space() noexcept;

    uint8_t* const block_;
    const size_t capacity_;
    WriteBehindDisk& disk_;
    size_t pending_ = 0;              // buffered bytes the disk has yet to take
    size_t free_capacity_ = 0;        // bytes the block may still take without a call
    size_t flushed_for_readers_ = 0;  // buffered bytes at the block's start already on the disk
    uint64_t pending_start_ = 0;      // where the buffered bytes go: the disk's position
    uint64_t reserved_from_ = 0;  // the space set aside
    uint64_t reserved_to_ = 0;
    bool unreserved_ = false;
    int lost_error_ = 0;
    uint32_t times_caught_up_ = 0;
};

}  // namespace pc
