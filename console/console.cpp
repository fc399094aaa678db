#include "console/console.h"

#include "frame/end_run.h"
#include "frame/run_error.h"
#include "frame/system.h"
#include "numtext/strings.h"

namespace numlines {

namespace {

constexpr uint8_t screen_rows = 25;
constexpr uint8_t scroll_rows = 24;  // row 25 lies outside the scroll area
constexpr uint16_t cursor_hidden = 0x2000;
constexpr int16_t keep_value = static_cast<int16_t>(0x8000);

uint16_t blank_cell(const Console& c) { return static_cast<uint16_t>((c.text_attribute << 8) | ' '); }

void recompute_offset(Console& c) {
    c.cursor_offset = static_cast<uint16_t>(c.page_offset + (c.row * c.mode_parameters.columns + c.column) * 2);
}

uint16_t row_offset(const Console& c, uint8_t row) {
    return static_cast<uint16_t>(c.page_offset + row * c.mode_parameters.columns * 2);
}

// Rows 2 to 24 move up one row, and row 24 is blanked; row 25 stays.
void scroll(System& system) {
    Console& c = system.console;
    pc::VideoMemory& video = system.machine.video();
    const uint16_t segment = c.mode_parameters.video_segment;
    const uint16_t width = c.mode_parameters.columns;
    video.move(segment, row_offset(c, 0), row_offset(c, 1), static_cast<uint16_t>((scroll_rows - 1) * width));
    video.fill(segment, row_offset(c, scroll_rows - 1), blank_cell(c), width);
}

void new_line(System& system) {
    Console& c = system.console;
    c.column = 0;
    if (c.row < scroll_rows - 1) {
        ++c.row;
    } else {
        c.row = scroll_rows - 1;
        scroll(system);
    }
}

void put_glyph(System& system, uint8_t byte) {
    Console& c = system.console;
    const uint16_t offset = static_cast<uint16_t>(c.page_offset + (c.row * c.mode_parameters.columns + c.column) * 2);
    system.machine.video().store(c.mode_parameters.video_segment, offset,
                                 static_cast<uint16_t>((c.text_attribute << 8) | byte));
    if (++c.column >= c.mode_parameters.columns) new_line(system);
}

void clear_screen(System& system) {
    Console& c = system.console;
    system.machine.video().fill(c.mode_parameters.video_segment, c.page_offset, blank_cell(c),
                                static_cast<uint16_t>(screen_rows * c.mode_parameters.columns));
    c.row = 0;
    c.column = 0;
}

void put_byte(System& system, uint8_t byte) {
    Console& c = system.console;
    switch (byte) {
    case 0x07:
        system.machine.out(pc::port::system_control, static_cast<uint8_t>(system.machine.in(pc::port::system_control) | 0x03));
        system.machine.out(pc::port::system_control, static_cast<uint8_t>(system.machine.in(pc::port::system_control) & ~0x03));
        break;
    case 0x09:
        for (int spaces = 8 - c.column % 8; spaces > 0; --spaces) put_glyph(system, ' ');
        break;
    case 0x0A:
    case 0x0D:
        new_line(system);
        break;
    case 0x0B:
        c.row = 0;
        c.column = 0;
        break;
    case 0x0C:
        clear_screen(system);
        break;
    case 0x1C:
        if (c.column + 1 < c.mode_parameters.columns) ++c.column;
        break;
    case 0x1D:
        if (c.column > 0) {
            --c.column;
        } else if (c.row > 0) {
            --c.row;
            c.column = static_cast<uint8_t>(c.mode_parameters.columns - 1);
        }
        break;
    case 0x1E:
        if (c.row > 0) --c.row;
        break;
    case 0x1F:
        if (c.row < scroll_rows - 1) ++c.row;
        break;
    default:
        put_glyph(system, byte);
        break;
    }
}

}  // namespace

void console_init(System& system) {
    Console& c = system.console;
    pc::Machine& m = system.machine;
    c.text_attribute = 0x07;
    const pc::VideoModeInfo mode = m.video_get_mode();
    c.startup_mode = c.current_mode = mode.mode;
    c.active_page = c.visual_page = mode.page;
    const pc::CursorInfo cursor = m.video_get_cursor(c.visual_page);
    c.saved_shape = cursor.shape;
    c.row = cursor.row < screen_rows ? cursor.row : screen_rows - 1;
    c.column = cursor.column;
    if (c.column >= c.mode_parameters.columns) c.column = static_cast<uint8_t>(c.mode_parameters.columns - 1);
    m.video_set_cursor_shape(static_cast<uint16_t>(c.saved_shape | cursor_hidden));
    c.page_offset = static_cast<uint16_t>(c.mode_parameters.page_size * c.active_page);
    recompute_offset(c);
}

void console_put(System& system, std::span<const uint8_t> bytes) {
    for (const uint8_t byte : bytes) put_byte(system, byte);
    recompute_offset(system.console);
}

void console_newline(System& system) {
    static constexpr uint8_t carriage_return = 0x0D;
    console_put(system, std::span<const uint8_t>(&carriage_return, 1));
}

void console_write(System& system, StringValue text) {
    Console& c = system.console;
    if (c.break_pending.exchange(false)) {
        while (system.machine.keyboard_key_waiting()) system.machine.keyboard_read_key();
        end_run(system);
    }
    if (c.column + text.length > c.mode_parameters.columns) console_newline(system);
    console_put(system, system.strings.bytes(text));
    consume_string(system.strings, text);
}

void console_set_cursor(System& system, int16_t row, int16_t column) {
    Console& c = system.console;
    if (row != keep_value && (row < 1 || row > screen_rows)) throw RunError{5};
    if (column != keep_value && (column < 1 || column > c.mode_parameters.columns)) throw RunError{5};
    if (row != keep_value) c.row = static_cast<uint8_t>(row - 1);
    if (column != keep_value) c.column = static_cast<uint8_t>(column - 1);
    recompute_offset(c);
}

void console_restore(System& system) {
    Console& c = system.console;
    system.machine.video_set_cursor_position(c.visual_page, c.row, c.column);
    system.machine.video_set_cursor_shape(c.saved_shape);
    if (c.current_mode != c.startup_mode) system.machine.video_set_mode(c.startup_mode);
}

}  // namespace numlines
