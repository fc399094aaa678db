#include "pc/host/dos/host_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

namespace pc::host {

namespace {

constexpr uint32_t saturated_position(uint64_t position) {
    return static_cast<uint32_t>(std::min<uint64_t>(position, std::numeric_limits<uint32_t>::max()));
}

// The file size limit of the process, the largest number without one.
uint64_t file_size_limit() noexcept {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<uint64_t>::max();
    }
    return limit.rlim_cur;
}

int reserve_space(int descriptor, uint64_t from, uint64_t to) {
    int result = 0;
    do {
        result = fallocate(descriptor, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

}  // namespace

HostFile::HostFile(int descriptor, Shape shape, Block* read_block, Block* write_block)
    : descriptor_(descriptor),
      kind_(shape.kind),
      read_block_(read_block),
      end_seen_(shape.end_seen),
      io_block_(std::max<uint64_t>(shape.io_block, 1)),
      // Writes to a stream go straight through.
      write_block_(shape.kind == Kind::seekable ? write_block : nullptr) {}

HostFile::~HostFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void HostFile::open_read_ahead() {
    const uint64_t read_end = read_block_start_ + read_block_length_;
    read_ahead_left_ = position_ >= read_block_start_ && position_ < read_end ? static_cast<size_t>(read_end - position_) : 0;
}

FileTransfer HostFile::read(std::span<uint8_t> buffer, int wake_descriptor, RunWaitListener* listener) {
    const FileTransfer transfer = read_blocks(buffer, wake_descriptor, listener);
    open_read_ahead();
    return transfer;
}

FileSeek HostFile::seek(SeekOrigin origin, uint32_t offset) {
    const FileSeek moved = move(origin, offset);
    open_read_ahead();
    return moved;
}

FileTransfer HostFile::read_blocks(std::span<uint8_t> buffer, int wake_descriptor, RunWaitListener* listener) {
    const uint64_t start_position = position_;
    size_t delivered = 0;
    bool end_found = false;
    while (delivered < buffer.size()) {
        if (position_ >= read_block_start_ && position_ < read_block_start_ + read_block_length_) {
            const size_t offset = position_ - read_block_start_;
            const size_t count = std::min(buffer.size() - delivered, read_block_length_ - offset);
            std::memcpy(buffer.data() + delivered, read_block_->data() + offset, count);
            delivered += count;
            position_ += count;
            if (end_found && position_ == read_block_start_ + read_block_length_) break;
            continue;
        }
        const int error =
            kind_ == Kind::seekable ? fill_from_file(end_found) : fill_from_stream(wake_descriptor, listener);
        if (error != 0) {
            if (kind_ == Kind::seekable) position_ = start_position;
            return {0, error, false};
        }
        if (read_block_length_ == 0) break;
    }
    return {static_cast<uint32_t>(delivered), 0, false};
}

int HostFile::fill_from_file(bool& end_found) {
    read_block_start_ = position_;
    read_block_length_ = 0;
    end_found = false;
    while (read_block_length_ < block_bytes) {
        const size_t wanted = block_bytes - read_block_length_;
        const ssize_t got = pread(descriptor_, read_block_->data() + read_block_length_, wanted,
                                  static_cast<off_t>(position_ + read_block_length_));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            read_block_length_ = 0;
            return error;
        }
        read_block_length_ += static_cast<size_t>(got);
        const uint64_t reached = position_ + read_block_length_;
        if (got == 0) end_seen_ = reached;
        // Only a short read that stops where the file was seen to end is its end; one
        // that stops anywhere else is asked again.
        if (got == 0 || (static_cast<size_t>(got) < wanted && reached == end_seen_)) {
            end_found = true;
            break;
        }
    }
    end_seen_ = std::max(end_seen_, position_ + read_block_length_);
    return 0;
}

int HostFile::fill_from_stream(int wake_descriptor, RunWaitListener* listener) {
    read_block_start_ = position_;
    read_block_length_ = 0;
    // After a Ctrl+Break a stream gets one more read, of what is there, and waits no
    // more: a feed that never runs dry still ends.
    if (read_after_break_) return 0;
    RunWait wait(listener);
    for (;;) {
        std::array<pollfd, 2> waits = {pollfd{descriptor_, POLLIN, 0}, pollfd{wake_descriptor, POLLIN, 0}};
        // Only a read that has to wait is announced: a first look does not wait.
        int ready = poll(waits.data(), waits.size(), 0);
        if (ready == 0) {
            wait.begin();
            ready = poll(waits.data(), waits.size(), -1);
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // One poll reports both, so bytes that had arrived are never left behind.
        const bool broken = (waits[1].revents & POLLIN) != 0;
        if (waits[0].revents == 0) {
            if (broken) return 0;
            continue;
        }
        const ssize_t got = ::read(descriptor_, read_block_->data(), block_bytes);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return errno;
        read_block_length_ = static_cast<size_t>(got);
        read_after_break_ = broken;
        return 0;
    }
}

FileTransfer HostFile::write(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return {};
    forget_read_ahead();
    size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const std::span<const uint8_t> rest = bytes.subspan(written);
        const ssize_t put = kind_ == Kind::seekable
                                ? pwrite(descriptor_, rest.data(), rest.size(), static_cast<off_t>(position_))
                                : ::write(descriptor_, rest.data(), rest.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = put < 0 ? errno : ENOSPC;
            break;
        }
        written += static_cast<size_t>(put);
        position_ += static_cast<uint64_t>(put);
    }
    end_seen_ = std::max(end_seen_, position_);
    return {static_cast<uint32_t>(written), error, false};
}

uint64_t HostFile::reserve(uint64_t from, uint64_t to) {
    // Under a file size limit only the writes know what fits: the kernel refuses them
    // beyond it, but not a reservation that keeps the size.
    if (file_size_limit() != std::numeric_limits<uint64_t>::max()) return from;
    if (highest_reserved_ == 0) {
        const uint64_t block_end = (to + io_block_ - 1) / io_block_ * io_block_;
        highest_reserved_ = block_end;
        if (reserve_space(descriptor_, from, block_end) == 0) return block_end;
    }
    // Near a full disk a whole step may not fit where these bytes still do: the step
    // halves until it fits, and stays that small, so no later write asks for the
    // space that was just refused.
    for (;;) {
        const uint64_t step_end = (to / reservation_step_ + 1) * reservation_step_;
        // A reservation that fails may still keep part of its space until the close.
        highest_reserved_ = std::max(highest_reserved_, step_end);
        const int error = reserve_space(descriptor_, from, step_end);
        if (error == 0) return step_end;
        // A file system that cannot reserve at all says so whatever the size.
        if ((error != ENOSPC && error != EDQUOT) || reservation_step_ == 1 || step_end == to) return from;
        reservation_step_ /= 2;
    }
}

uint64_t HostFile::size_limit() const noexcept { return file_size_limit(); }

WriteBehindDisk::Written HostFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) noexcept {
    forget_read_ahead();
    size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::pwrite(descriptor_, bytes.data() + written, bytes.size() - written,
                                   static_cast<off_t>(offset + written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        written += static_cast<size_t>(n);
    }
    position_ = offset + written;
    end_seen_ = std::max(end_seen_, position_);
    return {written, error};
}

void HostFile::release_reserved_space() {
    struct stat status {};
    if (highest_reserved_ == 0 || fstat(descriptor_, &status) != 0) return;
    // Space up to the end of the block the file ends in is the file's own.
    const auto size = static_cast<uint64_t>(status.st_size);
    if (highest_reserved_ <= (size + io_block_ - 1) / io_block_ * io_block_) return;
    // Cutting the file at its own size frees what lies beyond it. Best effort: what
    // stays reserved costs space, not data.
    [[maybe_unused]] const int ignored = ftruncate(descriptor_, status.st_size);
}

FileSeek HostFile::move(SeekOrigin origin, uint32_t offset) {
    if (kind_ == Kind::stream) {
        // A stream does not move. Its end is unknown, so the length taken at open
        // never ends the data early; a read ends it at the true end.
        switch (origin) {
            case SeekOrigin::start: return {0, 0};
            case SeekOrigin::current: return {saturated_position(position_), 0};
            case SeekOrigin::end: return {std::numeric_limits<uint32_t>::max(), 0};
        }
    }
    int64_t base = 0;
    int64_t distance = static_cast<int32_t>(offset);
    if (origin == SeekOrigin::start) {
        distance = offset;
    } else if (origin == SeekOrigin::current) {
        base = static_cast<int64_t>(position_);
    } else {
        const off_t end = lseek(descriptor_, 0, SEEK_END);
        if (end < 0) return {0, errno};
        end_seen_ = static_cast<uint64_t>(end);
        base = end;
    }
    if (base + distance < 0) return {0, EINVAL};
    position_ = static_cast<uint64_t>(base + distance);
    return {saturated_position(position_), 0};
}

FileTransfer HostFile::close() {
    read_ahead_left_ = 0;
    release_reserved_space();
    const int close_error = ::close(descriptor_) == 0 ? 0 : errno;
    descriptor_ = -1;
    // Where the file system writes back at close, these mean it could not.
    if (close_error == EIO || close_error == ENOSPC || close_error == EDQUOT) return {0, close_error, true};
    return {};
}

}  // namespace pc::host
