#pragma once
// The DOS room: INT 21h's file services, the program segment prefix and the
// environment block, and the critical-error report through vector 24h. A machine's DOS
// answers each file call with a DosOutcome; what follows from it is the same on every
// machine and lives here: the vector-24h call for a critical error, the reply, and the
// write-behind of each handle whose machine offers a block and a disk for it, with the
// order of its calls around the machine's.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/bus.h"
#include "pc/write_behind.h"

namespace pc {

// DOS answers a call with the carry flag and AX (error number on failure); function 42h
// also answers DX, the high word of the new position. Eight bytes aligned, so that the
// compiler keeps a reply in one register instead of storing its fields apart and
// reloading them wider, a stall on every call.
struct alignas(8) DosReply {
    bool carry = false;
    uint16_t ax = 0;
    uint16_t dx = 0;
};

// What a machine's DOS did with one call.
struct DosOutcome {
    DosReply reply;
    // A class >= 0: the call met a critical error of that class, to be reported
    // through vector 24h before the call returns.
    int critical_class = -1;
    // A Ctrl+Break came while the call waited, where only ending the process ends the
    // wait (a FIFO's open waits for its other end): DOS's Ctrl+Break exit is due.
    bool ended_by_break = false;
    // A read came back short while a break was held back: the key is to be pressed now.
    bool ctrl_break_due = false;
};

// What DOS already holds in memory of one handle's file around its position: `room`
// bytes from the position on, at `next`, and the `behind` bytes just before them.
struct DosReadAhead {
    const uint8_t* next = nullptr;
    size_t room = 0;
    size_t behind = 0;
};

namespace dos_error {
inline constexpr uint16_t invalid_function = 1;
inline constexpr uint16_t file_not_found = 2;
inline constexpr uint16_t path_not_found = 3;
inline constexpr uint16_t too_many_open_files = 4;
inline constexpr uint16_t access_denied = 5;
inline constexpr uint16_t invalid_handle = 6;
inline constexpr uint16_t insufficient_memory = 8;
inline constexpr uint16_t invalid_drive = 15;
inline constexpr uint16_t failed_on_critical_error = 83;  // AX after a critical error
}  // namespace dos_error

namespace critical_class {
inline constexpr uint8_t write_protected = 0;
inline constexpr uint8_t drive_not_ready = 2;
inline constexpr uint8_t data_error = 4;
inline constexpr uint8_t write_fault = 10;
inline constexpr uint8_t read_fault = 11;
}  // namespace critical_class

// Where a machine lets DOS buffer one handle's writes: the block, and the file behind
// it as the machine has it. No disk: the handle's writes all reach the machine.
struct WriteBehindPlace {
    std::span<uint8_t> block;
    WriteBehindDisk* disk = nullptr;
};

struct DosVersion {
    uint8_t major = 0;  // AL; DOS 1 answers 0
    uint8_t minor = 0;  // AH
};

class Dos {
public:
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    // --- The program segment prefix and the environment block.
    // The 256 bytes of the PSP: command tail count at 80h, text from 81h.
    std::span<const uint8_t, 256> psp() const { return psp_; }
    uint16_t psp_segment() const { return psp_segment_value; }
    // The environment block: NUL-terminated NAME=value strings ending with an empty one.
    std::span<const uint8_t> environment() const { return environment_; }

    // --- INT 21h. A call that meets a critical error enters vector 24h with DI
    // holding the class before it returns, as on a PC.
    DosVersion version() const { return version_; }                     // 30h
    DosReply resize_block(uint16_t segment, uint16_t paragraphs);       // 4Ah: BX in ax on failure
    DosReply create(std::string_view name, uint16_t attribute);         // 3Ch
    DosReply open(std::string_view name, uint8_t access);               // 3Dh
    DosReply close(uint16_t handle);                                     // 3Eh
    DosReply read(uint16_t handle, std::span<uint8_t> buffer);          // 3Fh
    // 40h. A write that the handle's write-behind buffers is answered here; the rest go
    // on to write_through().
    DosReply write(uint16_t handle, std::span<const uint8_t> bytes) {
        if (handle < write_buffers_.size()) {
            WriteBehind* buffer = write_buffers_[handle];
            // An empty write (an empty line's item) may come with no bytes at all.
            if (buffer != nullptr && !bytes.empty() && buffer->try_buffer(bytes)) {
                return {false, static_cast<uint16_t>(bytes.size()), 0};
            }
        }
        return write_through(handle, bytes);
    }
    DosReply seek(uint16_t handle, uint8_t origin, uint32_t offset);    // 42h: DX:AX
    // A view of what DOS has read ahead for a handle, for taking many lines in one
    // pass; none where DOS holds nothing, or while the handle's writes are buffered.
    // Valid until the next DOS call.
    DosReadAhead read_ahead(uint16_t handle);
    // Moves the handle's position on over `count` bytes of its read-ahead, as reads of
    // them would, without copying them anywhere.
    void read_skip(uint16_t handle, size_t count);
    // Space in the handle's write-behind for many writes' bytes put in at once; none
    // when the handle has no write-behind.
    std::span<uint8_t> write_window(uint16_t handle) const {
        const WriteBehind* buffer = write_buffer(handle);
        return buffer != nullptr ? buffer->window() : std::span<uint8_t>{};
    }
    // Whether the window reaches the disk only through put_window, which may come up
    // short: a disk that sets no space aside.
    bool window_written_at_once(uint16_t handle) const {
        const WriteBehind* buffer = write_buffer(handle);
        return buffer != nullptr && buffer->window_written_at_once();
    }
    // The window's first `count` bytes to the disk where they are not covered already:
    // how many it took.
    size_t put_window(uint16_t handle, size_t count) { return write_buffers_[handle]->put_window(count); }
    // The window's first `count` bytes are taken as written, as the writes one by one
    // would have been.
    void commit_window(uint16_t handle, size_t count) { write_buffers_[handle]->commit(count); }
    // The handle's write-behind, or none.
    const WriteBehind* write_buffer(uint16_t handle) const {
        return handle < write_buffers_.size() ? write_buffers_[handle] : nullptr;
    }

    // For readers of the files while the run goes on (a screen refresh, a wait): every
    // write-behind is flushed and keeps what it buffers and its free capacity. True when
    // the disks then hold every byte the writes were answered for.
    bool flush_write_buffers_for_readers() noexcept;
    // Once the run stood still (a wait): every write-behind keeps to its disk's size
    // limit, which may have been lowered meanwhile.
    void keep_write_buffers_to_size_limits() noexcept;
    // For a fatal signal's handler: every buffered byte to its disk, async-signal-safe.
    // False when a disk refused some of them.
    bool flush_write_buffers_for_fatal_signal() noexcept;

    InterruptRoutine* get_vector(uint8_t number) const { return bus_.vector(number); }                   // 35h
    void set_vector(uint8_t number, InterruptRoutine* routine) { bus_.exchange_vector(number, routine); }  // 25h
    // 4Ch. The host ends the process; the sim hands the status back to its test.
    [[noreturn]] void terminate(uint8_t return_code) {
        end_process(return_code);
        std::abort();  // never reached: see end_process
    }
    // DOS's Ctrl+Break exit: the process ends as one the user stopped, which its parent
    // can tell from an end with a return code.
    [[noreturn]] void break_exit(uint8_t return_code) {
        end_process_after_break(return_code);
        std::abort();  // never reached: see end_process
    }

protected:
    explicit Dos(Bus& bus) : bus_(bus) {}
    ~Dos() = default;

    // The command tail as a DOS shell passes it (leading blank included, at most 127
    // characters kept), and the environment as NAME=value strings.
    void set_command_tail(const std::string& tail);
    void set_environment(const std::vector<std::string>& strings);
    void set_version(DosVersion version) { version_ = version; }
    void set_memory_paragraphs(uint16_t paragraphs) { memory_paragraphs_ = paragraphs; }

    // The machine's DOS, one call each; names arrive without the NUL.
    virtual DosOutcome create_file(std::string_view name, uint16_t attribute) = 0;
    virtual DosOutcome open_file(std::string_view name, uint8_t access) = 0;
    virtual DosOutcome close_file(uint16_t handle) = 0;
    virtual DosOutcome read_file(uint16_t handle, std::span<uint8_t> buffer) = 0;
    virtual DosOutcome write_file(uint16_t handle, std::span<const uint8_t> bytes) = 0;
    virtual DosOutcome seek_file(uint16_t handle, uint8_t origin, uint32_t offset) = 0;
    // What DOS has read ahead for a handle, and moving over it; none by default.
    virtual DosReadAhead cached_read_ahead(uint16_t) { return {}; }
    virtual void skip_cached_read(uint16_t, size_t) {}
    // Where a handle just opened or created may buffer its writes until it closes;
    // none by default.
    virtual WriteBehindPlace write_behind_place(uint16_t) { return {}; }
    // Bytes a write of the handle had been answered for could not be written when its
    // buffer was flushed, in a later call, for the close or at the end of the process;
    // `error` is the disk's code. The call itself is answered as a write fault.
    virtual void accepted_bytes_lost(uint16_t, int) {}
    // After accepted_bytes_lost() for a loss found in a write, read or seek, before the
    // call is answered: a machine whose run must not go on behind what its file holds
    // ends the process here, as one that lost data, and does not return.
    virtual void accepted_bytes_lost_in_call() {}
    // A write or seek of a handle left its disk holding every byte its writes were
    // answered for, which it did not before the call.
    virtual void write_buffer_caught_up() {}
    // Runs at the start of every 4Ah call.
    virtual void resizing_block() {}
    // Ends the process with the return code. Never returns: each override is declared
    // [[noreturn]], which the compiler holds its body to (a virtual call itself is not
    // taken as one that never returns, hence the callers' abort after it).
    virtual void end_process(uint8_t return_code) = 0;
    // Ends the process as stopped by Ctrl+Break; never returns either.
    virtual void end_process_after_break(uint8_t return_code) = 0;

    // For the end of the process, before the machine closes its files: every
    // write-behind is flushed, what it could not write reported, and it is dropped.
    void flush_and_drop_write_buffers();

private:
    static constexpr uint16_t psp_segment_value = 0x1000;
    static constexpr uint16_t top_of_memory = 0xA000;  // a 640 KB machine

    // The Ctrl+Break exit or the critical error, if any, through vector 24h; then the reply.
    DosReply finish(const DosOutcome& outcome) {
        // DOS's own Ctrl+Break check ends the process in a call that waits, as on a PC.
        if (outcome.ended_by_break) end_process_after_break(0);
        if (outcome.critical_class >= 0) report_critical_error(outcome.critical_class);
        return outcome.reply;
    }
    void report_critical_error(int critical_class);
    WriteBehind* buffer_of(uint16_t handle) { return handle < write_buffers_.size() ? write_buffers_[handle] : nullptr; }
    bool buffers_writes(uint16_t handle) const {
        const WriteBehind* buffer = write_buffer(handle);
        return buffer != nullptr && buffer->pending() != 0;
    }
    // A write the handle's buffer does not take. Never inlined, even by whole-program
    // optimisation, so that the buffered path stays small enough to inline at every
    // caller.
    [[gnu::noinline]] DosReply write_through(uint16_t handle, std::span<const uint8_t> bytes);
    DosReply with_write_buffer(DosReply opened);
    void drop_write_buffer(uint16_t handle);
    // Before a call of the handle other than a write reaches the machine: false when
    // its buffer could not be flushed whole.
    bool flush_before_call(uint16_t handle);
    void after_call(uint16_t handle) {
        if (WriteBehind* buffer = buffer_of(handle)) buffer->after_disk_call();
    }
    // What a call answers when bytes its handle had buffered could not be written.
    DosOutcome lost_in_call(uint16_t handle);

    Bus& bus_;
    std::array<uint8_t, 256> psp_{};
    std::vector<uint8_t> environment_{0};
    DosVersion version_{5, 0};
    uint16_t memory_paragraphs_ = top_of_memory - psp_segment_value;
    // DOS's default handle table has 20 entries. The run's thread's alone: a fatal
    // signal's handler, which flushes them, runs on that thread too.
    std::array<std::optional<WriteBehind>, 20> write_behinds_{};
    // Each handle's write-behind, or null: what write() looks at first, in one load.
    std::array<WriteBehind*, 20> write_buffers_{};
};

}  // namespace pc
