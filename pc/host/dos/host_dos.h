#pragma once
// The DOS file services on host files: handles, access codes, DOS's error numbers and
// critical errors, and DOS's rules for read-only files and files already open.

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/host/dos/block_pool.h"
#include "pc/host/dos/host_file.h"
#include "pc/dos.h"

namespace pc::host {

class HostDos {
public:
    // DOS's default table: handles 0 to 4 are the standard devices, files get 5 to 19.
    static constexpr uint16_t first_file_handle = 5;
    static constexpr uint16_t handle_count = 20;

    // Acquires what every run needs before any file is opened: throws std::system_error
    // when no wake descriptor can be made, std::bad_alloc when no cache memory is left.
    HostDos();
    ~HostDos();
    HostDos(const HostDos&) = delete;
    HostDos& operator=(const HostDos&) = delete;

    // Names arrive as DOS holds them, without the NUL.
    DosOutcome create(std::string_view name, uint16_t attribute);  // 3Ch
    DosOutcome open(std::string_view name, uint8_t access);        // 3Dh
    DosOutcome close(uint16_t handle);                              // 3Eh
    // Reads that the cache serves from memory are answered inline, so the caller's
    // reply is built without a call or a trip through memory.
    DosOutcome read(uint16_t handle, std::span<uint8_t> buffer) {  // 3Fh
        if (HostFile* file = cached_file(handle, write_access); file != nullptr && file->read_from_block(buffer)) {
            return {{false, static_cast<uint16_t>(buffer.size()), 0}, -1};
        }
        return read_uncached(handle, buffer);
    }
    DosOutcome write(uint16_t handle, std::span<const uint8_t> bytes);  // 40h
    // What the cache holds of a handle's file that reads may take, and moving over it.
    DosReadAhead read_ahead(uint16_t handle) {
        HostFile* file = cached_file(handle, write_access);
        return file != nullptr ? file->read_ahead() : DosReadAhead{};
    }
    void skip_read(uint16_t handle, size_t count) {
        if (HostFile* file = cached_file(handle, write_access)) file->skip_read(count);
    }
    // Where DOS may buffer an open handle's writes; none for a handle not open or not
    // a disk file's.
    WriteBehindPlace write_behind_place(uint16_t handle);
    DosOutcome seek(uint16_t handle, uint8_t origin, uint32_t offset);  // 42h: DX:AX

    // For the end of the process, once DOS has flushed its buffers: closes every file.
    void close_all();
    // Bytes of the handle's file that a write had been answered for could not be
    // written (host_error, an errno): named in the lost-data report.
    void note_lost_data(uint16_t handle, int host_error);

    // Hears of every stream read that has to wait, and of every FIFO's open.
    void set_wait_listener(RunWaitListener* listener) { wait_listener_ = listener; }

    // Ends every wait of a stream read, now and until the next stream is opened for
    // reading, with what has arrived; ends a FIFO's open. Safe from a signal handler
    // and from any thread.
    void interrupt_waits() noexcept;

    // While a stream is open for reading, a Ctrl+Break waits until the run has taken
    // what had arrived: the reads take what is readable without waiting, and the one
    // that comes back short answers ctrl_break_due. False when no stream is read: the
    // key is to be pressed now. Safe from any thread.
    bool hold_back_break() noexcept;

    // One line per file whose accepted bytes could not be written, in a later call, at
    // its close or at the end of the process; empty when no data was lost.
    std::string lost_data_report() const;
    // Safe from a signal handler.
    bool lost_data() const noexcept { return lost_data_noted_.load(std::memory_order_relaxed); }

private:
    static constexpr uint8_t read_access = 0;
    static constexpr uint8_t write_access = 1;

    struct FileBlocks {
        BlockPool::Block* read = nullptr;
        BlockPool::Block* write = nullptr;
    };

    struct OpenFile {
        std::unique_ptr<HostFile> file;
        FileBlocks blocks;
        std::string host_path;
        uint8_t access = 0;
        bool regular = false;
        uint64_t device = 0;
        uint64_t inode = 0;
    };

    // The file of an open handle whose access code allows the transfer, or null.
    HostFile* cached_file(uint16_t handle, uint8_t refused_access) {
        if (handle >= handle_count || files_[handle].access == refused_access) return nullptr;
        return files_[handle].file.get();
    }
    DosOutcome read_uncached(uint16_t handle, std::span<uint8_t> buffer);
    OpenFile* find(uint16_t handle);
    uint16_t free_handle() const;  // 0 when none is free
    // Whether this process has the regular file open on some handle.
    bool open_here(uint64_t device, uint64_t inode) const;
    // The cache blocks a file with this access code may need, before it is opened, so
    // that a create without them truncates nothing; none when memory is short.
    std::optional<FileBlocks> acquire_blocks(uint8_t access);
    void release_blocks(FileBlocks blocks);
    // What a file just opened is, looked at once for the open's checks and its HostFile.
    struct Described {
        struct stat status {};
        HostFile::Shape shape;
    };
    // None, with errno set, when the host cannot say. Any stream but a FIFO opened for
    // reading starts here without a break's wake-up: a break from before it existed
    // had no wait of it to end.
    std::optional<Described> describe(int descriptor, bool reading, bool fifo);
    // Closes a file just opened that could not be described, and answers why.
    DosOutcome refuse_undescribed(int descriptor, FileBlocks blocks);
    DosOutcome admit(uint16_t handle, int descriptor, const Described& described, std::string host_path,
                     uint8_t access, FileBlocks blocks);
    // open(2) on the host path, waiting for the other end of a FIFO (what the name
    // reached when it was looked up) in a way a break ends; -1 with errno set on failure.
    int open_descriptor(const std::string& host_path, bool fifo, int flags, unsigned mode, bool& ended_by_break);
    void forget_interrupts() noexcept;

    static bool reads_stream(const OpenFile& open_file) {
        return open_file.access != write_access && open_file.file && open_file.file->is_stream();
    }

    // The input's read-ahead and the output's write-behind. Before files_, which
    // borrow from it.
    BlockPool blocks_{2};
    std::array<OpenFile, handle_count> files_{};
    int wake_descriptor_ = -1;
    RunWaitListener* wait_listener_ = nullptr;
    std::atomic<int> stream_readers_{0};
    std::atomic<bool> break_held_back_{false};
    std::vector<std::string> lost_data_;
    std::atomic<bool> lost_data_noted_{false};  // set once lost_data_ holds a line
};

}  // namespace pc::host
