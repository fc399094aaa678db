/*
 * Puts records into disk files through DOS by two routes that leave the entry's counters alike.
 * The item route makes a DOS write for each item and one more for the line end. The window route
 * borrows room from DOS: lend_output_window first, then the bytes are filled in,
 * write_output_window where the window is written at once, and commit_output_window last. Byte
 * count and length grow by what was written, while the position counts the characters since the
 * last line end. close_all_files empties the file table at the end.
 */
#include "files/text_output.h"

#include <array>

#include "files/dos_call.h"
#include "files/file_table.h"
#include "files/files.h"
#include "numtext/strings.h"

namespace numlines {

namespace {

constexpr std::array<uint8_t, 2> line_end = {0x0D, 0x0A};

// The entry behind a write, found once per call; not open, or open for input or
// mode B: bad_file_mode.
inline FileEntry writable_entry(const FileServices& io, int16_t file_number) {
    const std::optional<FileEntry> entry = find_entry(io.strings, file_number);
    if (!entry || entry->mode() == mode_flag::input || entry->mode() == mode_flag::binary) {
        throw RunError{error_code::bad_file_mode};
    }
    return *entry;
}

// One DOS write; fewer bytes written than asked means the disk is full.
inline void write_bytes(const FileServices& io, FileEntry entry, std::span<const uint8_t> bytes) {
    const uint16_t handle = entry.dos_handle();
    const uint16_t written = dos_call(io.machine, io.files.critical_error_handler, [handle, bytes](pc::Machine& m) {
                                 return m.dos().write(handle, bytes);
                             }).ax;
    // The throw comes before the counters move, so a short write leaves byte count and length as
    // they were.
    if (written < bytes.size()) throw RunError{error_code::disk_full};
    entry.set_byte_count(entry.byte_count() + written);
    entry.set_length(entry.length() + written);
}

}  // namespace

void finish_output_open(const FileServices& io, FileEntry entry) {
    const uint16_t handle = entry.dos_handle();
    dos_call(io.machine, io.files.critical_error_handler,
             [handle](pc::Machine& m) { return m.dos().seek(handle, 0, 0); });
}

void write_item(const FileServices& io, int16_t file_number, StringValue value) {
    FileEntry entry = writable_entry(io, file_number);
    // Only disk files are ever written by this system; other devices take nothing.
    if (entry.device() == DeviceCode::disk) {
        write_bytes(io, entry, io.strings.bytes(value));
        // Items of 10 and 5 bytes take the position from 0 to 15; end_record then adds 2 to byte
        // count and length but puts the position back to 0.
        entry.set_position(static_cast<uint16_t>(entry.position() + value.length));
    }
    // Consumed last, because the write above reads the value's bytes; a device that takes nothing
    // still uses the value up.
    consume_string(io.strings, value);
}

void end_record(const FileServices& io, int16_t file_number) {
    FileEntry entry = writable_entry(io, file_number);
    if (entry.device() == DeviceCode::disk) write_bytes(io, entry, line_end);
    entry.set_position(0);
}

std::span<uint8_t> lend_output_window(const FileServices& io, int16_t file_number) {
    const std::optional<FileEntry> entry = find_entry(io.strings, file_number);
    // The modes writable_entry refuses give an empty window here instead of an error.
    if (!entry || entry->device() != DeviceCode::disk || entry->mode() == mode_flag::input ||
        entry->mode() == mode_flag::binary) {
        return {};
    }
    return io.machine.dos().write_window(entry->dos_handle());
}

bool output_window_written_at_once(const FileServices& io, int16_t file_number) {
    return io.machine.dos().window_written_at_once(find_entry(io.strings, file_number)->dos_handle());
}

size_t write_output_window(const FileServices& io, int16_t file_number, size_t count) {
    return io.machine.dos().put_window(find_entry(io.strings, file_number)->dos_handle(), count);
}

void commit_output_window(const FileServices& io, int16_t file_number, size_t count) {
    // The entry is not checked, so the file number must still be open.
    FileEntry entry = *find_entry(io.strings, file_number);
    io.machine.dos().commit_window(entry.dos_handle(), count);
    entry.set_byte_count(static_cast<uint32_t>(entry.byte_count() + count));
    entry.set_length(static_cast<uint32_t>(entry.length() + count));
    // Whole records end in CR LF, so the next item starts a line. Records of 2 and 1 characters
    // commit as 4 + 3 = 7 bytes.
    entry.set_position(0);
}

void close_all_files(const FileServices& io) {
    while (const std::optional<FileEntry> entry = first_entry(io.strings)) {
        if (entry->device() == DeviceCode::com1 || entry->device() == DeviceCode::com2) {
            io.files.serial_ports[entry->device() == DeviceCode::com1 ? 0 : 1].release();
        } else if (entry->device() == DeviceCode::disk) {
            const uint16_t handle = entry->dos_handle();
            try {
                dos_call(io.machine, io.files.critical_error_handler,
                         [handle](pc::Machine& m) { return m.dos().close(handle); });
            } catch (const RunError&) {
                // A failed close is ignored; the end of the run goes on.
            }
        }
        // Reached after a failed close too: the loop takes the first entry each time and ends only
        // because this removes it.
        withdraw_entry(io.strings, *entry);
    }
}

}  // namespace numlines
