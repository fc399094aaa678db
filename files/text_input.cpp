#include "files/text_input.h"

#include "files/dos_call.h"
#include "files/file_table.h"
#include "files/serial_port.h"
#include "frame/end_run.h"
#include "frame/system.h"
#include "numtext/strings.h"

namespace numlines {

namespace {

constexpr uint8_t carriage_return = 0x0D;
constexpr uint8_t line_feed = 0x0A;
constexpr uint16_t max_line_length = 255;
constexpr int end_of_data = -1;
constexpr int wait_ended = -2;

// What a piece cut at 255 characters hands on to the next read of the same line.
constexpr uint8_t carried_text = 0x01;
constexpr uint8_t carried_line_feed = 0x02;

// Takes bytes from an input entry's 128-byte buffer, refilled from DOS; the entry's
// fields are kept in locals while a line is read.
class InputBytes {
public:
    static constexpr bool drops_line_feeds = true;  // after the carriage return that ends a line

    InputBytes(System& system, FileEntry entry)
        : system_(system), entry_(entry), buffer_(entry.buffer()), position_(entry.position()) {}

    int take() {
        if (position_ == input_buffer_size) refill();
        const uint8_t byte = buffer_[position_];
        if (byte == end_mark) return end_of_data;  // the position stays on the mark
        ++position_;
        return byte;
    }
    int peek() {
        const int byte = take();
        if (byte != end_of_data) --position_;
        return byte;
    }
    void put_back() { --position_; }
    void save() { entry_.set_position(position_); }

private:
    void refill() {
        const uint16_t handle = entry_.dos_handle();
        const std::span<uint8_t> block(buffer_, input_buffer_size);
        const pc::DosReply read = dos_call(system_.machine, system_.files.critical_error_handler,
                                           [handle, block](pc::Machine& m) { return m.dos_read(handle, block); });
        entry_.set_byte_count(entry_.byte_count() + read.ax);
        if (read.ax < input_buffer_size) buffer_[read.ax] = end_mark;
        position_ = 0;
    }

    System& system_;
    FileEntry entry_;
    uint8_t* buffer_;
    uint16_t position_;
};

// Takes bytes from a serial port's receive queue. No byte value is special, and
// nothing is read after a carriage return. A wait ended by Ctrl+Break gives wait_ended.
class PortBytes {
public:
    static constexpr bool drops_line_feeds = false;

    PortBytes(SerialPort& port, const std::atomic<bool>& break_pending) : port_(port), break_pending_(break_pending) {}

    int take() {
        const std::optional<uint8_t> byte = port_.take_byte(break_pending_);
        return byte ? *byte : wait_ended;
    }
    // Only what is already queued can be looked at; an empty queue tells nothing.
    int peek() {
        const std::optional<uint8_t> byte = port_.peek_byte();
        return byte ? *byte : wait_ended;
    }
    void put_back() {}
    void save() {}

private:
    SerialPort& port_;
    const std::atomic<bool>& break_pending_;
};

// Drops the line feeds after a carriage return that ended a line; the first other byte
// is put back for the next read.
template <typename Bytes>
void drop_line_feeds(Bytes& input) {
    if constexpr (Bytes::drops_line_feeds) {
        for (;;) {
            const int byte = input.take();
            if (byte == end_of_data) return;
            if (byte != line_feed) {
                input.put_back();
                return;
            }
        }
    }
}

struct LinePiece {
    uint16_t length = 0;
    uint8_t carry_on = 0;     // what the next piece of a cut line inherits
    bool wait_ended = false;  // a port's wait for bytes ended by Ctrl+Break
};

// Reads one line into `line` (255 bytes). A piece ends after its 255th character; a
// line end right behind it ends the piece too, and anything else starts the next.
template <typename Bytes>
LinePiece read_piece(Bytes& input, uint8_t* line, uint8_t carried) {
    LinePiece piece;
    // A line cut at 255 characters goes on here: its carriage return is no empty line,
    // and a carriage return after its stored line feed stays data.
    const bool continued = (carried & carried_text) != 0;
    bool last_was_line_feed = (carried & carried_line_feed) != 0;
    for (;;) {
        const int byte = input.take();
        if (byte == wait_ended) {
            piece.wait_ended = true;
            return piece;
        }
        if (byte == end_of_data) {
            if (piece.length == 0 && !continued) throw RunError{62};
            return piece;
        }
        if (byte == carriage_return && !last_was_line_feed) {
            drop_line_feeds(input);
            return piece;
        }
        line[piece.length++] = static_cast<uint8_t>(byte);
        last_was_line_feed = byte == line_feed;
        if (piece.length == max_line_length) {
            const int next = input.peek();
            if (next == carriage_return && !last_was_line_feed) {
                input.take();
                drop_line_feeds(input);
            } else if (next != end_of_data) {
                piece.carry_on = static_cast<uint8_t>(carried_text | (last_was_line_feed ? carried_line_feed : 0));
            }
            return piece;
        }
    }
}

void read_block(System& system, FileEntry entry) {
    const uint16_t handle = entry.dos_handle();
    const std::span<uint8_t> block(entry.buffer(), input_buffer_size);
    const pc::DosReply read = dos_call(system.machine, system.files.critical_error_handler,
                                       [handle, block](pc::Machine& m) { return m.dos_read(handle, block); });
    entry.set_byte_count(entry.byte_count() + read.ax);
    if (read.ax < input_buffer_size) entry.buffer()[read.ax] = end_mark;
}

SerialPort* port_of(System& system, FileEntry entry) {
    if (entry.device() == DeviceCode::com1) return &system.files.serial_ports[0];
    if (entry.device() == DeviceCode::com2) return &system.files.serial_ports[1];
    return nullptr;
}

}  // namespace

StringValue command_text(System& system) {
    const std::span<const uint8_t, 256> psp = system.machine.psp();
    const uint8_t count = psp[0x80] < 128 ? psp[0x80] : 127;
    size_t start = 0x81;
    const size_t end = 0x81 + count;
    while (start < end && psp[start] == ' ') ++start;
    return make_string(system.strings, psp.subspan(start, end - start));
}

void finish_input_open(System& system, FileEntry entry) {
    const uint16_t handle = entry.dos_handle();
    dos_call(system.machine, system.files.critical_error_handler,
             [handle](pc::Machine& m) { return m.dos_seek(handle, 0, 0); });
    entry.set_buffer_size(input_buffer_size);
    entry.set_byte_count(0);
    entry.set_position(0);
    read_block(system, entry);
}

StringValue read_line(System& system, int16_t file_number) {
    const std::optional<FileEntry> found = find_entry(system.strings, file_number);
    if (!found) throw RunError{54};
    FileEntry entry = *found;
    uint8_t* line = system.files.name_work_area.data();
    LinePiece piece;
    if (SerialPort* port = port_of(system, entry)) {
        PortBytes input(*port, system.console.break_pending);
        piece = read_piece(input, line, entry.continuation());
        // Ctrl+Break during a wait: what came of the line is its last record; with
        // nothing received the run ends here, as after any Ctrl+Break.
        if (piece.wait_ended && piece.length == 0) end_run(system);
    } else {
        if (entry.device() != DeviceCode::disk || entry.mode() != mode_flag::input) throw RunError{54};
        InputBytes input(system, entry);
        piece = read_piece(input, line, entry.continuation());
        input.save();
    }
    entry.set_continuation(piece.carry_on);
    return make_string(system.strings, std::span<const uint8_t>(line, piece.length));
}

int16_t at_end_of_file(System& system, int16_t file_number) {
    const std::optional<FileEntry> found = find_entry(system.strings, file_number);
    if (!found) throw RunError{54};
    FileEntry entry = *found;
    if (SerialPort* port = port_of(system, entry)) return port->at_end_of_data();
    // The printer, keyboard, screen and null devices hold no data to test.
    if (entry.device() != DeviceCode::disk || entry.mode() != mode_flag::input) throw RunError{54};
    const uint16_t position = entry.position();
    if (position < input_buffer_size) return entry.buffer()[position] == end_mark ? -1 : 0;
    return entry.byte_count() >= entry.length() ? -1 : 0;
}

}  // namespace numlines
