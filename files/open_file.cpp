/*
 * Turns a file number, a name and a mode letter into an entry in the file table. The name is first
 * copied into the shared work area, then its first five characters decide between a serial port,
 * another device and a disk file. Each path refuses a number already in use and allocates a
 * cleared entry before linking and filling it. Failures travel as RunError, and the serial and
 * disk paths undo their own earlier steps before passing one on.
 */
#include "files/open_file.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "files/dos_call.h"
#include "files/file_table.h"
#include "files/files.h"
#include "files/text_input.h"
#include "files/text_output.h"
#include "numtext/strings.h"

namespace numlines {

namespace {

// Chooses the buffer size in open_disk_file: input_block gives 128 bytes, one_byte gives 1 and
// record_length takes the caller's value. Devices and serial ports do not consult it.
enum class BufferRule : uint8_t { input_block, one_byte, record_length };

// The letter is upper case, so it must be looked up with a converted one. The access value is the
// DOS open code: 0 reads, 1 writes, 2 does both.
struct ModeRow {
    uint8_t letter;
    uint8_t flags;
    uint8_t access;
    BufferRule buffer;
};

constexpr std::array<ModeRow, 5> mode_table = {{
    {'I', mode_flag::input, 0, BufferRule::input_block},
    {'O', mode_flag::output, 1, BufferRule::one_byte},
    {'A', mode_flag::append, 1, BufferRule::one_byte},
    {'R', mode_flag::random, 2, BufferRule::record_length},
    {'B', mode_flag::binary, 2, BufferRule::one_byte},
}};

struct DeviceRow {
    std::string_view name;
    DeviceCode code;
    uint8_t width;
};

constexpr std::array<DeviceRow, 8> device_table = {{
    {"KYBD:", DeviceCode::kybd, 255},
    {"SCRN:", DeviceCode::scrn, 255},
    {"NULL:", DeviceCode::null, 255},
    {"LPT1:", DeviceCode::lpt1, 80},
    {"LPT2:", DeviceCode::lpt2, 80},
    {"LPT3:", DeviceCode::lpt3, 80},
    {"COM1:", DeviceCode::com1, 255},
    {"COM2:", DeviceCode::com2, 255},
}};

// With the 00h after it, the longest name fills the 256-byte work area exactly.
constexpr uint16_t max_name_length = 255;
constexpr int32_t max_buffer_size = 32735;  // 32 + size stays below 32768
constexpr uint16_t all_bits = 0xFFFF;

constexpr uint8_t upper_case(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

const ModeRow* find_mode(uint8_t letter) {
    const auto it = std::find_if(mode_table.begin(), mode_table.end(),
                                 [letter](const ModeRow& row) { return row.letter == letter; });
    return it == mode_table.end() ? nullptr : &*it;
}

// Only the first five characters count, colon included: COM1:9600 matches COM1:, while LPT1
// without its colon goes on as a disk file name.
const DeviceRow* find_device(std::string_view name) {
    if (name.size() < 5) return nullptr;
    const std::string_view prefix = name.substr(0, 5);
    const auto it = std::find_if(device_table.begin(), device_table.end(),
                                 [prefix](const DeviceRow& row) { return row.name == prefix; });
    return it == device_table.end() ? nullptr : &*it;
}

// Copies at most 255 characters, a to z upper-cased, into the work area with a 00h after them.
std::string_view prepare_name(const FileServices& io, StringValue name) {
    auto& area = io.files.name_work_area;
    const std::span<const uint8_t> bytes = io.strings.bytes(name);
    const size_t length = std::min<size_t>(bytes.size(), max_name_length);
    std::transform(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length), area.begin(), upper_case);
    area[length] = 0;
    // The view points into the shared work area, so it holds only until that area is next written.
    return {reinterpret_cast<const char*>(area.data()), length};
}

FileEntry allocate_entry(const FileServices& io, uint16_t buffer_size) {
    FileEntry entry(io.strings, io.strings.alloc(static_cast<uint16_t>(entry_header_size + buffer_size)));
    // Clearing must come before add_entry, which writes link words into this same header.
    entry.clear_header();
    return entry;
}

// A serial port: the port's own open, then the entry; a failure there undoes the port.
void open_serial_port(const FileServices& io, int16_t file_number, const DeviceRow& device, std::string_view name,
                      int16_t record_length) {
    SerialPort& port = io.files.serial_ports[device.code == DeviceCode::com1 ? 0 : 1];
    const std::string_view options = name.substr(device.name.size());
    port.open({reinterpret_cast<const uint8_t*>(options.data()), options.size()});
    // A failed port.open has already undone itself; from here on, undoing the port falls to this
    // function.
    try {
        if (find_entry(io.strings, file_number)) throw RunError{error_code::file_already_open};
        // Unlike a disk file in mode R, a port accepts a record length of 0. Lengths from 32736 to
        // 32767 fit the type but are refused.
        if (record_length < 0 || record_length > max_buffer_size) throw RunError{error_code::bad_argument};
        FileEntry entry = allocate_entry(io, static_cast<uint16_t>(record_length));
        add_entry(io.strings, entry);
        entry.set_file_number(file_number);
        entry.set_device(device.code);
        entry.set_line_feed_flag(port.line_feed_flag());
        entry.set_mode(mode_flag::random);  // a port is always read and written alike
        entry.set_access(0);
        entry.set_buffer_size(static_cast<uint16_t>(record_length));
        entry.set_width(device.width);
    } catch (const RunError&) {
        port.undo_open();
        throw;
    }
    // Marking comes last because undo_open does not reset open_flag_, so nothing may fail after
    // this.
    port.mark_open();
}

void open_device(const FileServices& io, int16_t file_number, const DeviceRow& device, const ModeRow& mode) {
    if (find_entry(io.strings, file_number)) throw RunError{error_code::file_already_open};
    FileEntry entry = allocate_entry(io, 1);
    add_entry(io.strings, entry);
    entry.set_file_number(file_number);
    entry.set_device(device.code);
    entry.set_line_feed_flag(all_bits);
    entry.set_mode(mode.flags);
    entry.set_access(mode.access);
    entry.set_buffer_size(1);
    entry.set_width(device.width);
}

pc::DosReply open_on_dos(const FileServices& io, std::string_view name, const ModeRow& mode) {
    auto& handler = io.files.critical_error_handler;
    auto create = [name](pc::Machine& m) { return m.dos().create(name, 0); };
    if (mode.letter == 'O') return dos_call(io.machine, handler, create);
    auto open = [name, &mode](pc::Machine& m) { return m.dos().open(name, mode.access); };
    if (mode.letter == 'I') return dos_call(io.machine, handler, open);
    try {
        return dos_call(io.machine, handler, open);
    } catch (const RunError& error) {
        if (error.code != error_code::file_not_found) throw;
    }
    return dos_call(io.machine, handler, create);
}

void open_disk_file(const FileServices& io, int16_t file_number, std::string_view name, const ModeRow& mode,
                    int16_t record_length) {
    int32_t buffer_size = 1;
    if (mode.buffer == BufferRule::input_block) buffer_size = input_buffer_size;
    if (mode.buffer == BufferRule::record_length) buffer_size = record_length;
    // The caller's record length gets here only in mode R; the other modes ignore it, even when it
    // is 0 or negative.
    if (buffer_size < 1 || buffer_size > max_buffer_size) throw RunError{error_code::bad_argument};
    if (find_entry(io.strings, file_number)) throw RunError{error_code::file_already_open};
    // Allocated before the DOS call, so that a failure to allocate cannot leave a DOS file open.
    FileEntry entry = allocate_entry(io, static_cast<uint16_t>(buffer_size));

    pc::DosReply opened;
    try {
        opened = open_on_dos(io, name, mode);
    } catch (const RunError&) {
        // The entry is not in the chain yet and its back link is still 0, so the block is released
        // directly and not through withdraw_entry.
        io.strings.release(entry.address(), static_cast<uint16_t>(entry_header_size + buffer_size));
        throw;
    }
    add_entry(io.strings, entry);
    entry.set_dos_handle(opened.ax);
    entry.set_device(DeviceCode::disk);
    entry.set_line_feed_flag(all_bits);
    entry.set_mode(mode.flags);
    entry.set_access(mode.access);
    entry.set_width(255);
    entry.set_file_number(file_number);
    // withdraw_entry in the catch below works out the block's size from this field, so it is set
    // before the steps that can fail.
    entry.set_buffer_size(static_cast<uint16_t>(buffer_size));
    try {
        const uint16_t handle = entry.dos_handle();
        // Seeking to 0 bytes from the end returns the length in DX:AX. With dx 1 and ax 34464 it
        // is 65536 + 34464 = 100000.
        const pc::DosReply end = dos_call(io.machine, io.files.critical_error_handler,
                                          [handle](pc::Machine& m) { return m.dos().seek(handle, 2, 0); });
        const uint32_t length = end.ax | (static_cast<uint32_t>(end.dx) << 16);
        // The flags are compared whole because append, 0x06, contains the output bit; a bit test
        // would treat A as O.
        if (mode.flags == mode_flag::input) {
            entry.set_length(length);
            finish_input_open(io, entry);
        } else if (mode.flags == mode_flag::output) {
            finish_output_open(io, entry);
        } else {
            entry.set_length(length);
        }
    } catch (const RunError&) {
        withdraw_entry(io.strings, entry);
        throw;
    }
}

}  // namespace

void open_file(const FileServices& io, int16_t file_number, StringValue name, std::span<const uint8_t> mode,
               int16_t record_length) {
    StringSpace& space = io.strings;
    const ModeRow* mode_row = mode.empty() ? nullptr : find_mode(upper_case(mode[0]));
    if (mode_row == nullptr) {
        // The name is consumed on this failing path too, so the caller never has to do it.
        consume_string(space, name);
        throw RunError{error_code::bad_file_mode};
    }
    const std::string_view prepared = prepare_name(io, name);
    // Consumed only after the copy, since from here on just the work area is read.
    consume_string(space, name);
    if (prepared.empty()) throw RunError{error_code::bad_file_name};
    if (const DeviceRow* device = find_device(prepared)) {
        if (device->code == DeviceCode::com1 || device->code == DeviceCode::com2) {
            open_serial_port(io, file_number, *device, prepared, record_length);
        } else {
            open_device(io, file_number, *device, *mode_row);
        }
        return;
    }
    open_disk_file(io, file_number, prepared, *mode_row, record_length);
}

}  // namespace numlines
