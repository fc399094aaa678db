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

bool break_is_pending(const FileServices& io) {
    return io.console.break_pending.load(std::memory_order_relaxed);
}

// A short read ends the data. One that a Ctrl+Break cut short (the break came during
// the read) holds what had arrived: the break waits until those bytes are numbered. A
// break that was pending before the read still stops the run at the next display.
void end_data_at(const FileServices& io, uint8_t* buffer, uint16_t count, bool break_pending_before) {
    buffer[count] = line_rules::end_mark;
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

// An input entry's 128-byte block, refilled from DOS, and the position in it; the
// entry's fields are kept in locals while a line is read.
class InputBlock {
public:
    InputBlock(const FileServices& io, FileEntry entry)
        : io_(io), entry_(entry), buffer_(entry.buffer()), position_(entry.position()) {}

    // The block's bytes from the position on, at most `limit` of them, the next block
    // read first when this one is used up. The position stays.
    std::span<const uint8_t> rest(uint16_t limit) {
        if (position_ == input_buffer_size) refill();
        return {buffer_ + position_, std::min<size_t>(input_buffer_size - position_, limit)};
    }
    void advance(uint16_t count) { position_ = static_cast<uint16_t>(position_ + count); }

    // Moves past the line feeds after a carriage return that ended a line, reading on
    // while a block ends in them; the first other byte stays for the next read.
    void pass_line_feeds() {
        for (;;) {
            if (position_ == input_buffer_size) refill();
            const uint8_t* const block_end = buffer_ + input_buffer_size;
            position_ = static_cast<uint16_t>(line_rules::past_line_feeds(buffer_ + position_, block_end) - buffer_);
            if (position_ < input_buffer_size) return;
        }
    }
    void save() { entry_.set_position(position_); }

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
    line_rules::CutState cut = 0;  // what the next piece of a cut line inherits
    bool wait_ended = false;       // the wait for bytes was ended by Ctrl+Break
};

// A line from a serial port's receive queue, byte by byte as the line rules judge the
// bytes of a port. A wait ended by Ctrl+Break ends the piece with what came.
LinePiece read_port_piece(SerialPort& port, const std::atomic<bool>& break_pending, uint8_t* line,
                          line_rules::CutState carried) {
    line_rules::PortPiece piece(line, carried);
    for (;;) {
        const std::optional<uint8_t> byte = port.take_byte(break_pending);
        if (!byte) return LinePiece{piece.length(), 0, true};
        if (!piece.add(*byte)) return LinePiece{piece.length(), 0, false};
        if (piece.full()) {
            if (!piece.ended_by(port.peek_byte())) return LinePiece{piece.length(), piece.cut(), false};
            port.take_byte(break_pending);
            return LinePiece{piece.length(), 0, false};
        }
    }
}

// The most bytes that settle a piece's characters: 255 and the one behind them.
constexpr uint16_t piece_settled_within = line_rules::longest_piece + 1;

// A line from a disk entry's blocks: their bytes are gathered in `line` (which holds
// 256) until the line rules settle the piece they start.
LinePiece read_disk_piece(const FileServices& io, FileEntry entry, uint8_t* line) {
    InputBlock input(io, entry);
    const line_rules::CutState carried = entry.continuation();
    uint16_t gathered = 0;
    line_rules::PieceText text;
    for (;;) {
        const std::span<const uint8_t> block = input.rest(static_cast<uint16_t>(piece_settled_within - gathered));
        std::memcpy(line + gathered, block.data(), block.size());
        const uint16_t before = gathered;
        gathered = static_cast<uint16_t>(gathered + block.size());
        text = line_rules::piece_text_at(line, line + gathered, carried);
        if (text.ending == line_rules::PieceEnding::unsettled) {
            input.advance(static_cast<uint16_t>(block.size()));
            continue;
        }
        // The block's bytes up to where the piece's characters end are its.
        input.advance(static_cast<uint16_t>(text.after - line - before));
        break;
    }
    switch (text.ending) {
    case line_rules::PieceEnding::past_end:
        throw RunError{error_code::input_past_end};
    case line_rules::PieceEnding::line_end:
        input.pass_line_feeds();
        break;
    case line_rules::PieceEnding::end_mark:  // the position stays on the mark
    case line_rules::PieceEnding::cut:
    case line_rules::PieceEnding::unsettled:
        break;
    }
    input.save();
    return LinePiece{text.length, text.cut, false};
}

// The common read, taken straight from the block when the block settles the piece (no
// refill can come between); anything else: none, and the full read takes over.
std::optional<StringValue> piece_in_block(const FileServices& io, FileEntry entry) {
    const uint16_t position = entry.position();
    if (position >= input_buffer_size) return std::nullopt;
    const uint8_t* const block = entry.buffer();
    const line_rules::Piece piece =
        line_rules::piece_of(block + position,
                             line_rules::piece_text_at(block + position, block + input_buffer_size, entry.continuation()),
                             block + input_buffer_size);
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
            entry.buffer()[entry.position()] == line_rules::end_mark) {
            io.console.break_held = false;
        }
        if (whole) return *whole;
    }
    entry.set_continuation(piece.cut);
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
    if (position < input_buffer_size) return entry.buffer()[position] == line_rules::end_mark ? -1 : 0;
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

void commit_input_window(const FileServices& io, int16_t file_number, size_t used, line_rules::CutState cut) {
    FileEntry entry = *find_entry(io.strings, file_number);
    const size_t offset = entry.position() + used;  // from the start of the block in hand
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
