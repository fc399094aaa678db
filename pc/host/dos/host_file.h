#pragma once
// One open host file behind a DOS handle, with the disk cache that DOS's buffers and a
// cache program would give a real PC: read-ahead and write-behind in large blocks.
// The write-behind is pc::Dos's; the file is its disk, moving the buffered bytes and
// setting disk space aside for them (fallocate keeping the size), so that a full disk
// still stops exactly at the write call that overflows.

#include <cstdint>
#include <cstring>
#include <span>

#include "pc/host/dos/run_wait.h"
#include "pc/host/dos/block_pool.h"
#include "pc/machine.h"
#include "pc/write_behind.h"

namespace pc::host {

// The outcome of a transfer. count is what moved before host_error (an errno) ended it.
struct FileTransfer {
    uint32_t count = 0;
    int host_error = 0;
    // Bytes that an earlier call had already been answered for could not be written.
    bool lost_accepted_data = false;
};

struct FileSeek {
    uint32_t position = 0;  // DX:AX; a position beyond 32 bits answers FFFFFFFFh
    int host_error = 0;
};

enum class SeekOrigin : uint8_t { start = 0, current = 1, end = 2 };

class HostFile final : public WriteBehindDisk {
public:
    // Large enough that a 128-byte DOS read reaches the host once in 2,048.
    static constexpr size_t block_bytes = BlockPool::block_bytes;
    using Block = BlockPool::Block;

    // Pipes, FIFOs, sockets and character devices are streams: read to their true end,
    // never moved, never buffered on output.
    enum class Kind : uint8_t { seekable, stream };

    // What the open found the file to be.
    struct Shape {
        Kind kind = Kind::stream;
        uint64_t end_seen = 0;     // where a seekable file ended
        uint64_t io_block = 4096;  // the file system's block for it
    };

    // Reads need read_block; writes to a seekable file may be buffered in write_block,
    // and go straight through without one. The blocks stay the caller's.
    HostFile(int descriptor, Shape shape, Block* read_block, Block* write_block);
    ~HostFile();  // releases the descriptor; close() is the orderly end
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    // The common read, served from memory without a system call: one the block read
    // ahead holds whole. False: make the full call. One comparison with the read-ahead
    // the last full call left to take.
    bool read_from_block(std::span<uint8_t> buffer) {
        if (buffer.size() > read_ahead_left_) return false;
        std::memcpy(buffer.data(), read_block_->data() + (read_block_length_ - read_ahead_left_), buffer.size());
        read_ahead_left_ -= buffer.size();
        position_ += buffer.size();
        return true;
    }
    // Where DOS may buffer the writes of a disk file given a write block; none otherwise.
    WriteBehindPlace write_behind_place() {
        if (write_block_ == nullptr) return {};
        return {std::span<uint8_t>(*write_block_), this};
    }
    bool is_stream() const { return kind_ == Kind::stream; }
    // The block read ahead around the position, while reads may be served from it.
    DosReadAhead read_ahead() const {
        if (read_ahead_left_ == 0) return {};
        const size_t behind = read_block_length_ - read_ahead_left_;
        return {read_block_->data() + behind, read_ahead_left_, behind};
    }
    // Moves the position over bytes left in the read-ahead, as reads of them would.
    void skip_read(size_t count) {
        const size_t taken = count < read_ahead_left_ ? count : read_ahead_left_;
        read_ahead_left_ -= taken;
        position_ += taken;
    }

    // Short only at the true end, or once wake_descriptor is readable: a stream read
    // then answers what is readable at once and waits no more. The listener hears of
    // a stream read that has to wait.
    FileTransfer read(std::span<uint8_t> buffer, int wake_descriptor, RunWaitListener* listener = nullptr);
    // A short count with ENOSPC, EDQUOT or EFBIG means the disk took no more.
    FileTransfer write(std::span<const uint8_t> bytes);
    FileSeek seek(SeekOrigin origin, uint32_t offset);
    // Gives back the space reserved beyond the end, and closes. DOS has flushed its
    // buffer of the file's writes before.
    FileTransfer close();

    // What DOS's write-behind asks of the file.
    Written write_at(uint64_t offset, std::span<const uint8_t> bytes) noexcept override;
    uint64_t reserve(uint64_t from, uint64_t to) override;
    uint64_t position() const override { return position_; }
    void move_to(uint64_t offset) override { position_ = offset; }
    // The process's file size limit, looked at anew each time (prlimit may lower it).
    uint64_t size_limit() const noexcept override;

private:
    FileTransfer read_blocks(std::span<uint8_t> buffer, int wake_descriptor, RunWaitListener* listener);
    FileSeek move(SeekOrigin origin, uint32_t offset);
    // After every full call: how much of the read-ahead the next reads may take.
    void open_read_ahead();
    // Bytes written change what was read ahead.
    void forget_read_ahead() noexcept {
        read_block_length_ = 0;
        read_ahead_left_ = 0;
    }
    void release_reserved_space();
    // end_found: the file ends right behind the block, so the call that filled it asks
    // for nothing past it.
    int fill_from_file(bool& end_found);
    int fill_from_stream(int wake_descriptor, RunWaitListener* listener);

    int descriptor_;
    Kind kind_;
    // The position on the file (for a stream, the bytes taken so far): where the next
    // read starts and where the next write goes.
    uint64_t position_ = 0;

    Block* read_block_;
    uint64_t read_block_start_ = 0;
    size_t read_block_length_ = 0;
    // Where the file was last seen to end (opened, sought to its end, written): a short
    // read that stops right there has found the end, and is not asked again.
    uint64_t end_seen_;

    uint64_t highest_reserved_ = 0;
    // The file's first reservation ends with the block its bytes end in: a small output
    // needs no more, and leaves no space to give back at its close.
    uint64_t io_block_;
    // Later ones reach ahead in steps of this size, so a long run of writes costs one
    // call per step; halved for good each time the disk cannot give a whole one.
    uint64_t reservation_step_ = uint64_t{4} * 1024 * 1024;
    Block* write_block_;

    // Bytes the block read ahead still holds from the position on.
    size_t read_ahead_left_ = 0;
    // The one read a stream gets once a break has come has been made.
    bool read_after_break_ = false;
};

}  // namespace pc::host
