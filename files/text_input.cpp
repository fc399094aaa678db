#include "files/text_input.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "console/console.h"
#include "files/dos_call.h"
#include "files/file_table.h"
#include "files/files.h"
#include "files/serial_port.h"
#include "numtext/strings.h"

namespace numlines {

namespace {

using line_rules::carriage_return;
using line_rules::line_feed;
using line_rules::return_ends_line;
constexpr uint16_t max_line_length = line_rules::longest_piece;
constexpr int end_of_data = -1;

constexpr uint8_t carried_text = line_rules::cut_line_goes_on;
constexpr uint8_t carried_line_feed = line_rules::cut_after_line_feed;

bool break_is_pending(const FileServices& io) {
    return io.console.break_pending.load(std::memory_order_relaxed);
}

// A short read ends the data. One that a Ctrl+Break cut short (the break came during
// the read) holds what had arrived: the break waits until those bytes are numbered. A
// break that was pending before the read still stops the run at the next display.
void end_data_at(const FileServices& io, uint8_t* buffer, uint16_t count, bool break_pending_before) {
    buffer[count] = end_mark;
    if (!break_pending_before && break_is_pending(io)) io.console.break_held = true;
}

// Reads the entry's next 128-byte block from DOS into its buffer.
void read_block(const FileServices& io, FileEntry entry) {
    const uint16_t handle = entry.dos_handle();
    const std::span<uint8_t> block(entry.buffer(), input_buffer_size);
    const bool break_pending_before = break_is_pending(io);
    const pc::DosReply read = dos_call(io.machine, io.files.critical_error_handler,
                                       [handle, block](pc::Machine& m) { return m.dos().read(handle, block); });
    entry.set_byte_count(entry.byte_count() + read.ax);
    if (read.ax < input_buffer_size) end_data_at(io, entry.buffer(), read.ax, break_pending_before);
}

// Takes bytes from an input entry's 128-byte buffer, refilled from DOS; the entry's
// fields are kept in locals while a line is read.
class InputBytes {
public:
    InputBytes(const FileServices& io, FileEntry entry)
        : io_(io), entry_(entry), buffer_(entry.buffer()), position_(entry.position()) {}

    int take() {
        if (position_ == input_buffer_size) refill();
        const uint8_t byte = buffer_[position_];
        if (byte == end_mark) return end_of_data;  // the position stays on the mark
        ++position_;
        return byte;
    }
    void put_back() { --position_; }
    void save() { entry_.set_position(position_); }

    // The bytes from the position up to the first carriage return or end mark, at most
    // `limit` of them, refilling first when the block is used up. The position moves
    // past them and then stands on the byte that stopped the run, if one did.
    std::span<const uint8_t> take_run(uint16_t limit) {
        if (position_ == input_buffer_size) refill();
        const uint8_t* begin = buffer_ + position_;
        const size_t room = std::min<size_t>(input_buffer_size - position_, limit);
        const auto length = static_cast<size_t>(line_rules::find_return_or_end_mark(begin, begin + room) - begin);
        position_ = static_cast<uint16_t>(position_ + length);
        return {begin, length};
    }
    bool at_block_end() const { return position_ == input_buffer_size; }
    // The byte at the position, not taken; only where take_run stopped inside the block.
    uint8_t peek() const { return buffer_[position_]; }
    void skip() { ++position_; }

    // Drops the line feeds after a carriage return that ended a line; the first other
    // byte stays for the next read.
    void drop_line_feeds() {
        for (;;) {
            if (position_ == input_buffer_size) refill();
            const uint8_t* const block_end = buffer_ + input_buffer_size;
            position_ = static_cast<uint16_t>(line_rules::past_line_feeds(buffer_ + position_, block_end) - buffer_);
            if (position_ < input_buffer_size) return;
        }
    }

private:
    void refill() {
        read_block(io_, entry_);
        position_ = 0;
    }

    const FileServices& io_;
    FileEntry entry_;
    uint8_t* buffer_;
    uint16_t position_;
};

SerialPort* port_of(const FileServices& io, FileEntry entry) {
    if (entry.device() == DeviceCode::com1) return &io.files.serial_ports[0];
    if (entry.device() == DeviceCode::com2) return &io.files.serial_ports[1];
    return nullptr;
}

struct LinePiece {
    uint16_t length = 0;
    uint8_t carry_on = 0;     // what the next piece of a cut line inherits
    bool wait_ended = false;  // the wait for bytes was ended by Ctrl+Break
};

// A line from a serial port's receive queue, byte by byte. No byte value is special,
// nothing is read after a carriage return, and a wait ended by Ctrl+Break ends the
// piece with what came.
LinePiece read_port_piece(SerialPort& port, const std::atomic<bool>& break_pending, uint8_t* line, uint8_t carried) {
    LinePiece piece;
    bool last_was_line_feed = (carried & carried_line_feed) != 0;
    for (;;) {
        const std::optional<uint8_t> byte = port.take_byte(break_pending);
        if (!byte) {
            piece.wait_ended = true;
            return piece;
        }
        if (*byte == carriage_return && return_ends_line(last_was_line_feed)) return piece;
        line[piece.length++] = *byte;
        last_was_line_feed = *byte == line_feed;
        if (piece.length == max_line_length) {
            // Only a byte already queued can be looked at: a carriage return there
            // ends the full piece; anything else, or nothing yet, starts the next.
            const std::optional<uint8_t> next = port.peek_byte();
            if (next == carriage_return && return_ends_line(last_was_line_feed)) {
                port.take_byte(break_pending);
            } else {
                piece.carry_on = static_cast<uint8_t>(carried_text | (last_was_line_feed ? carried_line_feed : 0));
            }
            return piece;
        }
    }
}

// A line from a disk entry's buffer.
LinePiece read_disk_piece(const FileServices& io, FileEntry entry, uint8_t* line) {
    InputBytes input(io, entry);
    uint16_t length = 0;
    // A line cut at 255 characters goes on here: its carriage return is no empty line,
    // and a carriage return after its stored line feed stays data.
    const uint8_t carried = entry.continuation();
    const bool continued = (carried & carried_text) != 0;
    const bool carried_after_line_feed = (carried & carried_line_feed) != 0;
    uint8_t carry_on = 0;

    // Runs of ordinary bytes move in one copy; only the byte that stops a run is judged.
    for (;;) {
        const std::span<const uint8_t> run = input.take_run(static_cast<uint16_t>(max_line_length - length));
        std::memcpy(line + length, run.data(), run.size());
        length = static_cast<uint16_t>(length + run.size());
        const bool last_was_line_feed = length == 0 ? carried_after_line_feed : line[length - 1] == line_feed;
        if (length == max_line_length) {
            // The piece ends after its 255th character. A line end right behind it ends
            // the piece too; anything else starts the next piece.
            const int next = input.take();
            if (next == carriage_return && return_ends_line(last_was_line_feed)) {
                input.drop_line_feeds();
            } else if (next != end_of_data) {
                input.put_back();
                carry_on = static_cast<uint8_t>(carried_text | (last_was_line_feed ? carried_line_feed : 0));
            }
            break;
        }
        if (input.at_block_end()) continue;  // the next run refills first
        if (input.peek() == end_mark) {
            if (length == 0 && !continued) throw RunError{error_code::input_past_end};
            break;  // the position stays on the mark
        }
        input.skip();  // the carriage return
        if (return_ends_line(last_was_line_feed)) {
            input.drop_line_feeds();
            break;
        }
        line[length++] = carriage_return;  // after a stored line feed it is data
    }
    input.save();
    return LinePiece{length, carry_on, false};
}

// The common read, taken straight from the block when the block settles the piece (no
// refill can come between); anything else: none, and the full read takes over.
std::optional<StringValue> piece_in_block(const FileServices& io, FileEntry entry) {
    const uint16_t position = entry.position();
    if (position >= input_buffer_size) return std::nullopt;
    const uint8_t* const block = entry.buffer();
    const line_rules::Piece piece =
        line_rules::common_line_or_piece_at(block + position, block + input_buffer_size, entry.continuation());
    if (!piece.settled()) return std::nullopt;
    entry.set_position(static_cast<uint16_t>(piece.next - block));
    entry.set_continuation(piece.cut);
    return make_string(io.strings, std::span<const uint8_t>(piece.text, piece.length));
}

}  // namespace

StringValue command_text(const FileServices& io) {
    const std::span<const uint8_t, 256> psp = io.machine.dos().psp();
    const uint8_t count = psp[0x80] < 128 ? psp[0x80] : 127;
    size_t start = 0x81;
    const size_t end = 0x81 + count;
    while (start < end && psp[start] == ' ') ++start;
    return make_string(io.strings, psp.subspan(start, end - start));
}

void finish_input_open(const FileServices& io, FileEntry entry) {
    const uint16_t handle = entry.dos_handle();
    dos_call(io.machine, io.files.critical_error_handler,
             [handle](pc::Machine& m) { return m.dos().seek(handle, 0, 0); });
    entry.set_buffer_size(input_buffer_size);
    entry.set_byte_count(0);
    entry.set_position(0);
    read_block(io, entry);
}

StringValue read_line(const FileServices& io, RunEnding run, int16_t file_number) {
    const std::optional<FileEntry> found = find_entry(io.strings, file_number);
    if (!found) throw RunError{error_code::bad_file_mode};
    FileEntry entry = *found;
    uint8_t* line = io.files.name_work_area.data();
    LinePiece piece;
    if (SerialPort* port = port_of(io, entry)) {
        piece = read_port_piece(*port, io.console.break_pending, line, entry.continuation());
        // Ctrl+Break during a wait: what came of the line is its last record; with
        // nothing received the run ends here, as after any Ctrl+Break.
        if (piece.wait_ended && piece.length == 0) end_run_on_break(io.machine, io.console, run);
    } else {
        if (entry.device() != DeviceCode::disk || entry.mode() != mode_flag::input) {
            throw RunError{error_code::bad_file_mode};
        }
        const std::optional<StringValue> whole = piece_in_block(io, entry);
        if (!whole) piece = read_disk_piece(io, entry, line);
        // The line that reaches the end of what had arrived is the last one a held
        // break lets through.
        if (io.console.break_held && entry.position() < input_buffer_size &&
            entry.buffer()[entry.position()] == end_mark) {
            io.console.break_held = false;
        }
        if (whole) return *whole;
    }
    entry.set_continuation(piece.carry_on);
    return make_string(io.strings, std::span<const uint8_t>(line, piece.length));
}

int16_t at_end_of_file(const FileServices& io, int16_t file_number) {
    const std::optional<FileEntry> found = find_entry(io.strings, file_number);
    if (!found) throw RunError{error_code::bad_file_mode};
    FileEntry entry = *found;
    if (SerialPort* port = port_of(io, entry)) return port->at_end_of_data();
    // The printer, keyboard, screen and null devices hold no data to test.
    if (entry.device() != DeviceCode::disk || entry.mode() != mode_flag::input) {
        throw RunError{error_code::bad_file_mode};
    }
    const uint16_t position = entry.position();
    if (position < input_buffer_size) return entry.buffer()[position] == end_mark ? -1 : 0;
    return entry.byte_count() >= entry.length() ? -1 : 0;
}

InputWindow lend_input_window(const FileServices& io, int16_t file_number, size_t limit) {
    const std::optional<FileEntry> found = find_entry(io.strings, file_number);
    if (!found) return {};
    FileEntry entry = *found;
    const uint16_t position = entry.position();
    if (entry.device() != DeviceCode::disk || entry.mode() != mode_flag::input || position >= input_buffer_size) {
        return {};
    }
    // The block in hand must be the one DOS holds just behind its position, so that
    // the window runs on from it without a seam.
    const pc::DosReadAhead ahead = io.machine.dos().read_ahead(entry.dos_handle());
    if (ahead.behind < input_buffer_size || ahead.room == 0) return {};
    const uint8_t* block = ahead.next - input_buffer_size;
    if (std::memcmp(block, entry.buffer(), input_buffer_size) != 0) return {};
    const size_t whole_blocks = ahead.room / input_buffer_size * input_buffer_size;
    const size_t length = std::min<size_t>(input_buffer_size - position + whole_blocks, limit);
    // An end mark inside is left to the line rules, which stop at it: scanning for one
    // here would cost a line that is then refused the whole window.
    return {{block + position, length}, entry.continuation()};
}

void take_from_input_window(const FileServices& io, int16_t file_number, size_t taken, line_rules::CutState cut) {
    FileEntry entry = *find_entry(io.strings, file_number);
    const size_t offset = entry.position() + taken;  // from the start of the block in hand
    const size_t blocks_on = offset / input_buffer_size;
    if (blocks_on != 0) {
        // The block holding the next line's start becomes the one in hand, as the
        // 128-byte reads up to it would leave it.
        const uint16_t handle = entry.dos_handle();
        const pc::DosReadAhead ahead = io.machine.dos().read_ahead(handle);
        std::memcpy(entry.buffer(), ahead.next + (blocks_on - 1) * input_buffer_size, input_buffer_size);
        io.machine.dos().read_skip(handle, blocks_on * input_buffer_size);
        entry.set_byte_count(static_cast<uint32_t>(entry.byte_count() + blocks_on * input_buffer_size));
    }
    entry.set_position(static_cast<uint16_t>(offset % input_buffer_size));
    entry.set_continuation(cut);
}

}  // namespace numlines
