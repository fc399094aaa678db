#pragma once
// The stand-in PC: the one face through which the system reaches DOS, the BIOS,
// the interrupt vector table, I/O ports, video memory and the floating-point unit.
// pc/host answers on Linux, pc/sim in memory for tests. Nothing here is POSIX.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "pc/video_memory.h"

namespace pc {

class FpUnit;  // pc/fp_unit.h

// What an interrupt routine sees of the processor when it is entered.
struct InterruptFrame {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, di = 0;
    uint16_t flags = 0;
    // Only for vector 00h: the faulting division lies inside the system's own routines.
    bool in_system_routine = false;
};

// A far pointer in the vector table: whatever sits there is entered on that interrupt.
class InterruptRoutine {
public:
    virtual void enter(InterruptFrame& frame) = 0;

protected:
    ~InterruptRoutine() = default;
};

namespace vector {
inline constexpr uint8_t divide_error = 0x00;
inline constexpr uint8_t nmi = 0x02;  // the coprocessor's exception signal
inline constexpr uint8_t overflow = 0x04;
inline constexpr uint8_t timer = 0x08;
inline constexpr uint8_t keyboard = 0x09;
inline constexpr uint8_t com2 = 0x0B;
inline constexpr uint8_t com1 = 0x0C;
inline constexpr uint8_t critical_error = 0x24;
}  // namespace vector

// DOS answers a call with the carry flag and AX (error number on failure); function 42h
// also answers DX, the high word of the new position. Eight bytes aligned, so that the
// compiler keeps a reply in one register instead of storing its fields apart and
// reloading them wider, a stall on every call.
struct alignas(8) DosReply {
    bool carry = false;
    uint16_t ax = 0;
    uint16_t dx = 0;
};

// DOS's buffer for one handle's writes, which a machine may lend to its DOS calls: a
// write that fits in `room` goes in behind the `pending` bytes at once, the way DOS
// copies into its own buffer without touching the disk.
struct DosWriteBuffer {
    uint8_t* block = nullptr;
    size_t pending = 0;     // bytes in the block that the disk has yet to take
    size_t room = 0;        // bytes the block can still take in disk space already reserved
    uint64_t position = 0;  // the handle's file position
};

// What DOS already holds in memory of one handle's file around its position: `room`
// bytes from the position on, at `next`, and the `behind` bytes just before them.
struct DosReadAhead {
    const uint8_t* next = nullptr;
    size_t room = 0;
    size_t behind = 0;
};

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

namespace dos_error {
inline constexpr uint16_t invalid_function = 1;
inline constexpr uint16_t file_not_found = 2;
inline constexpr uint16_t path_not_found = 3;
inline constexpr uint16_t too_many_open_files = 4;
inline constexpr uint16_t access_denied = 5;
inline constexpr uint16_t invalid_handle = 6;
inline constexpr uint16_t insufficient_memory = 8;
inline constexpr uint16_t invalid_drive = 15;
}  // namespace dos_error

namespace critical_class {
inline constexpr uint8_t write_protected = 0;
inline constexpr uint8_t drive_not_ready = 2;
inline constexpr uint8_t data_error = 4;
inline constexpr uint8_t write_fault = 10;
inline constexpr uint8_t read_fault = 11;
}  // namespace critical_class

struct DosVersion {
    uint8_t major = 0;  // AL; DOS 1 answers 0
    uint8_t minor = 0;  // AH
};

// BIOS video function 12h with BL = 10h: what an EGA (or VGA) answers.
struct EgaInfo {
    uint8_t bh = 0, bl = 0x10, ch = 0, cl = 0;
};

// BIOS video function 1Ah with AL = 00h.
struct DisplayCombination {
    uint8_t al = 0, bl = 0;
};

struct VideoModeInfo {  // BIOS video function 0Fh
    uint8_t mode = 3;
    uint8_t columns = 80;
    uint8_t page = 0;
};

struct CursorInfo {  // BIOS video function 03h
    uint16_t shape = 0x0607;
    uint8_t row = 0;
    uint8_t column = 0;
};

namespace port {
inline constexpr uint16_t pic_command = 0x20;
inline constexpr uint16_t pic_mask = 0x21;
inline constexpr uint16_t timer_channel0 = 0x40;
inline constexpr uint16_t timer_control = 0x43;
inline constexpr uint16_t keyboard_data = 0x60;
inline constexpr uint16_t system_control = 0x61;  // speaker bits 0-1, keyboard acknowledge bit 7
inline constexpr uint16_t crtc_status_colour = 0x3DA;
inline constexpr uint16_t crtc_status_mono = 0x3BA;
}  // namespace port

// BIOS data area offsets (segment 0040h).
namespace bios_data {
inline constexpr uint16_t com1_base = 0x00;
inline constexpr uint16_t com2_base = 0x02;
inline constexpr uint16_t shift_flags = 0x17;
}  // namespace bios_data

class Machine {
public:
    Machine() = default;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    virtual ~Machine() = default;

    // --- The program segment prefix and the environment block.
    // The 256 bytes of the PSP: command tail count at 80h, text from 81h.
    virtual std::span<const uint8_t, 256> psp() const = 0;
    virtual uint16_t psp_segment() const = 0;
    // The environment block: NUL-terminated NAME=value strings ending with an empty one.
    virtual std::span<const uint8_t> environment() const = 0;

    // --- DOS, INT 21h. A DOS call that meets a critical error enters vector 24h
    // with DI holding the class before it returns, as on a PC.
    virtual DosVersion dos_version() = 0;                                            // 30h
    virtual DosReply dos_resize_block(uint16_t segment, uint16_t paragraphs) = 0;    // 4Ah: BX in ax on failure
    virtual DosReply dos_create(std::string_view name, uint16_t attribute) = 0;      // 3Ch
    virtual DosReply dos_open(std::string_view name, uint8_t access) = 0;            // 3Dh
    virtual DosReply dos_close(uint16_t handle) = 0;                                 // 3Eh
    virtual DosReply dos_read(uint16_t handle, std::span<uint8_t> buffer) = 0;       // 3Fh
    // 40h. A write that the handle's lent buffer takes is answered here; the rest go
    // to the machine's DOS.
    DosReply dos_write(uint16_t handle, std::span<const uint8_t> bytes) {
        if (handle < lent_write_buffers_.size()) {
            DosWriteBuffer* buffer = lent_write_buffers_[handle];
            // An empty write (an empty line's item) may come with no bytes at all.
            if (buffer != nullptr && !bytes.empty() && bytes.size() <= buffer->room) {
                copy_bytes(buffer->block + buffer->pending, bytes.data(), bytes.size());
                // A fatal signal's flush sees only whole items.
                std::atomic_signal_fence(std::memory_order_release);
                buffer->pending += bytes.size();
                buffer->position += bytes.size();
                buffer->room -= bytes.size();
                return {false, static_cast<uint16_t>(bytes.size()), 0};
            }
        }
        return dos_write_call(handle, bytes);
    }
    virtual DosReply dos_seek(uint16_t handle, uint8_t origin, uint32_t offset) = 0; // 42h: DX:AX
    // A view of what DOS has read ahead for a handle, for taking many lines in one
    // pass; none where DOS holds nothing. Valid until the next DOS call.
    virtual DosReadAhead dos_read_ahead(uint16_t) { return {}; }
    // Moves the handle's position on over `count` bytes of its read-ahead room, as
    // reads of them would, without copying them anywhere.
    virtual void dos_read_skip(uint16_t, size_t) {}
    // The handle's lent write buffer, for putting many writes' bytes in at once; none
    // when the machine lends none.
    DosWriteBuffer* dos_write_buffer(uint16_t handle) {
        return handle < lent_write_buffers_.size() ? lent_write_buffers_[handle] : nullptr;
    }
    InterruptRoutine* dos_get_vector(uint8_t number) { return vectors_[number]; }   // 35h
    void dos_set_vector(uint8_t number, InterruptRoutine* routine) { vectors_[number] = routine; }  // 25h
    // 4Ch. The host ends the process; the sim hands the status back to its test.
    [[noreturn]] void dos_terminate(uint8_t return_code) {
        end_process(return_code);
        std::abort();  // end_process never comes back
    }
    // DOS's Ctrl+Break exit: the process ends as one the user stopped, which its parent
    // can tell from an end with a return code.
    [[noreturn]] void dos_break_exit(uint8_t return_code) {
        end_process_after_break(return_code);
        std::abort();
    }

    // --- The interrupt vector table, exchanged directly with interrupts disabled.
    InterruptRoutine*& vector_slot(uint8_t number) { return vectors_[number]; }
    // CLI and STI. While disabled, no interrupt routine is entered.
    virtual void disable_interrupts() = 0;
    virtual void enable_interrupts() = 0;
    // HLT: waits, with interrupts enabled, until an interrupt may have been entered.
    // A machine may come back at once; callers loop on what they wait for.
    virtual void halt() {}
    // Enters the routine on a vector, as the hardware or an INT instruction would.
    void interrupt(uint8_t number, InterruptFrame& frame) {
        if (InterruptRoutine* routine = vectors_[number]) routine->enter(frame);
    }

    // --- Processor and coprocessor.
    virtual bool processor_is_286_or_later() = 0;  // the PUSH SP test
    // The x87 when the host has one; probed with FNINIT and FNSTSW.
    virtual FpUnit* coprocessor() = 0;
    // Software arithmetic with the same results, for machines without a coprocessor.
    virtual FpUnit& software_fp_unit() = 0;

    // --- I/O ports and the BIOS data area.
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
    virtual uint8_t bios_data_byte(uint16_t offset) = 0;
    virtual uint16_t bios_data_word(uint16_t offset) = 0;

    // --- BIOS services.
    virtual VideoModeInfo video_get_mode() = 0;                                       // 10h/0Fh
    virtual CursorInfo video_get_cursor(uint8_t page) = 0;                            // 10h/03h
    virtual void video_set_cursor_shape(uint16_t shape) = 0;                          // 10h/01h
    virtual void video_set_cursor_position(uint8_t page, uint8_t row, uint8_t column) = 0;  // 10h/02h
    virtual void video_set_mode(uint8_t mode) = 0;                                    // 10h/00h
    virtual void video_set_palette(std::span<const uint8_t, 17> registers) = 0;      // 10h/1002h
    virtual EgaInfo video_ega_info() = 0;                                             // 10h/12h BL=10h
    virtual DisplayCombination video_display_combination() = 0;                       // 10h/1A00h
    virtual uint16_t equipment_word() = 0;                                            // 11h
    virtual bool keyboard_key_waiting() = 0;                                          // 16h/01h
    virtual uint16_t keyboard_read_key() = 0;                                         // 16h/00h
    virtual uint32_t time_of_day_ticks() = 0;                                         // 1Ah/00h

    // --- Text video memory (B800h and B000h). Stores, block moves and fills are
    // machine operations so a machine can show or track what changed.
    VideoMemory& video() { return video_; }

    // Lets the machine bring its display up to date, e.g. before a wait.
    virtual void video_flush() {}

protected:
    // Ends the process with the return code; must not return.
    virtual void end_process(uint8_t return_code) = 0;
    // Ends the process as stopped by Ctrl+Break; must not return.
    virtual void end_process_after_break(uint8_t return_code) = 0;
    // Function 40h in full.
    virtual DosReply dos_write_call(uint16_t handle, std::span<const uint8_t> bytes) = 0;
    // Lends a handle's write buffer to dos_write, or (nullptr) takes it back; taken back
    // before the buffer goes.
    void lend_write_buffer(uint16_t handle, DosWriteBuffer* buffer) {
        if (handle < lent_write_buffers_.size()) lent_write_buffers_[handle] = buffer;
    }

    std::array<InterruptRoutine*, 256> vectors_{};
    VideoMemory video_;

private:
    // DOS's default handle table has 20 entries.
    std::array<DosWriteBuffer*, 20> lent_write_buffers_{};
};

}  // namespace pc
