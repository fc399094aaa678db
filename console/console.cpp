/*
 * Turns bytes into character cells in video memory and keeps its own row, column and page offset
 * in Console. detect_display must run before console_init, because its snow_check decides whether
 * an 80-column colour mode is written plainly or paced by the retrace. Text then arrives through
 * console_put, which either stores one run of cells or takes the bytes singly through put_byte,
 * put_glyph, new_line and scroll. Each path keeps the logical cursor moving even when nothing can
 * be shown. console_restore hands the position and shape back to BIOS at the end.
 */
#include "console/console.h"

#include <algorithm>
#include <array>

#include "frame/env_lookup.h"
#include "frame/run_error.h"
#include "numtext/strings.h"

namespace numlines {

namespace {

constexpr uint8_t screen_rows = 25;
// Also the 0-based row number of row 25, so scroll_rows - 1 = 23 is the last row that wrapping and
// scrolling use.
constexpr uint8_t scroll_rows = 24;  // row 25 lies outside the scroll area
constexpr uint16_t cursor_hidden = 0x2000;
// The bit pattern 8000h is -32768 as int16_t, far outside any valid row or column, so it can mean
// "leave this one as it is".
constexpr int16_t keep_value = static_cast<int16_t>(0x8000);
constexpr uint8_t monochrome_mode = 7;

constexpr uint16_t colour_text = pc::VideoMemory::colour_segment;
constexpr uint16_t mono_text = pc::VideoMemory::mono_segment;
constexpr uint16_t graphics_memory = 0xA000;
constexpr uint16_t colour_status = pc::port::crtc_status_colour;
constexpr uint16_t mono_status = pc::port::crtc_status_mono;

// Rows are found by mode number, not by index, since the numbers jump from 07h to 0Dh. The last
// row must stay last: fallback_row points at it, and the search stops before it. It repeats mode
// 03h but with plain output, so an unlisted mode is not paced even when snow_check is set.
constexpr std::array<ModeParameters, 15> mode_table{{
    {0x00, 40, 25, colour_text, colour_status, 0x0800, CharacterOutput::plain},
    {0x01, 40, 25, colour_text, colour_status, 0x0800, CharacterOutput::plain},
    {0x02, 80, 25, colour_text, colour_status, 0x1000, CharacterOutput::paced_with_snow_check},
    {0x03, 80, 25, colour_text, colour_status, 0x1000, CharacterOutput::paced_with_snow_check},
    {0x04, 40, 25, colour_text, colour_status, 0x4000, CharacterOutput::through_bios},
    {0x05, 40, 25, colour_text, colour_status, 0x4000, CharacterOutput::through_bios},
    {0x06, 80, 25, colour_text, colour_status, 0x4000, CharacterOutput::through_bios},
    {0x07, 80, 25, mono_text, mono_status, 0x1000, CharacterOutput::plain},
    {0x0D, 40, 25, graphics_memory, colour_status, 0x2000, CharacterOutput::through_bios},
    {0x0E, 80, 25, graphics_memory, colour_status, 0x4000, CharacterOutput::through_bios},
    {0x0F, 80, 25, graphics_memory, mono_status, 0x8000, CharacterOutput::through_bios},
    {0x10, 80, 25, graphics_memory, colour_status, 0x8000, CharacterOutput::through_bios},
    {0x11, 80, 25, graphics_memory, colour_status, 0x0000, CharacterOutput::through_bios},
    {0x12, 80, 25, graphics_memory, colour_status, 0x0000, CharacterOutput::through_bios},
    // What a mode without a row of its own is taken for.
    {0x03, 80, 25, colour_text, colour_status, 0x1000, CharacterOutput::plain},
}};
constexpr size_t fallback_row = mode_table.size() - 1;

// Start-up shapes that BIOS leaves in a state the hardware shows badly.
struct ShapeCorrection {
    bool monochrome_only;
    // Compared with the hidden-cursor bit masked off; corrected_shape puts that bit back
    // afterwards.
    uint16_t reported;
    uint16_t corrected;
};

constexpr std::array<ShapeCorrection, 2> shape_corrections{{
    {true, 0x0607, 0x0B0C},
    {false, 0x0067, 0x0607},
}};

// The 16 palette registers and the border colour.
constexpr std::array<uint8_t, 17> ega_colour_palette{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38,
                                                     0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00};
constexpr std::array<uint8_t, 17> ega_mono_palette{0x00, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x00,
                                                   0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x00};

// Display codes of BIOS function 1Ah that mean a VGA or an MCGA.
constexpr std::array<uint8_t, 4> vga_or_mcga_codes{0x07, 0x08, 0x0B, 0x0C};

// Reads of port 3BAh within which a Hercules card's retrace bit 7 changes.
constexpr uint32_t hercules_watch_reads = 0x8000;

// The paced scroll serves the two 80-column modes only.
constexpr uint16_t paced_row_bytes = 160;
constexpr uint16_t paced_row_cells = paced_row_bytes / 2;

// All three values must be in range for the reply to count as an EGA's; bh then tells a mono
// display (1) from a colour one (0), as detect_display uses it.
bool answers_as_ega(const pc::EgaInfo& info) { return info.cl < 0x0C && info.bh <= 1 && info.bl <= 3; }

bool answers_as_vga_or_mcga(const pc::DisplayCombination& combination) {
    // BIOS returns the function number 1Ah in AL when it supports the call; otherwise BL means
    // nothing and must not be compared with the codes.
    if (combination.al != 0x1A) return false;
    for (const uint8_t code : vga_or_mcga_codes) {
        if (combination.bl == code) return true;
    }
    return false;
}

bool hercules_retrace_seen(pc::Machine& machine) {
    const uint8_t first = machine.bus().in(mono_status) & 0x80;
    // Returns at the first read that differs from the first sample. Only a card whose bit never
    // changes costs the full 32,768 reads.
    for (uint32_t read = 0; read < hercules_watch_reads; ++read) {
        if ((machine.bus().in(mono_status) & 0x80) != first) return true;
    }
    return false;
}

uint16_t corrected_shape(uint16_t reported, uint8_t mode) {
    // The hidden bit is ignored for the match and carried over to the result. In mode 7 a reported
    // 2607h is compared as 0607h and gives 2B0Ch; in mode 3 the same value matches no row and
    // comes back unchanged.
    const uint16_t shape = reported & static_cast<uint16_t>(~cursor_hidden);
    for (const ShapeCorrection& correction : shape_corrections) {
        if (correction.reported == shape && (!correction.monochrome_only || mode == monochrome_mode)) {
            return static_cast<uint16_t>(correction.corrected | (reported & cursor_hidden));
        }
    }
    return reported;
}

void reset_ega_palette(pc::Machine& machine, Console& c) {
    const DisplayAdapters& adapters = c.display_adapter;
    if (!adapters.ega()) return;
    machine.bios().video_set_palette(adapters.has(DisplayAdapter::ega_mono_display) ? ega_mono_palette
                                                                                     : ega_colour_palette);
}

// The attribute is the high byte and the character the low one: attribute 07h gives 0720h. Blanks
// carry the current attribute, so cleared areas take its background.
uint16_t blank_cell(const Console& c) { return static_cast<uint16_t>((c.text_attribute << 8) | ' '); }

// The offset in video memory of the cell at the cursor's row and column.
uint16_t cell_offset(const Console& c) {
    // Two bytes a cell, counted from the active page. On page 1 of mode 3, row 2, column 5 is
    // 1000h + (2 * 80 + 5) * 2 = 114Ah.
    return static_cast<uint16_t>(c.page_offset + (c.row * c.mode_parameters.columns + c.column) * 2);
}

void recompute_offset(Console& c) { c.cursor_offset = cell_offset(c); }

uint16_t row_offset(const Console& c, uint8_t row) {
    return static_cast<uint16_t>(c.page_offset + row * c.mode_parameters.columns * 2);
}

// The bytes that act instead of showing their glyph.
constexpr std::array<uint8_t, 10> control_codes{0x07, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x1F};
// Built at compile time so that the test for each byte is one lookup. control_codes must list the
// same bytes as the cases of put_byte: a code missing here would be stored as a glyph by the fast
// path.
constexpr std::array<bool, 256> acts_as_control = [] {
    std::array<bool, 256> table{};
    for (const uint8_t code : control_codes) table[code] = true;
    return table;
}();

// Glyphs only, on the plain path, ending before the right margin: nothing wraps, so
// the bytes go in as one run of cells.
bool one_run_of_cells(const Console& c, std::span<const uint8_t> bytes) {
    // Ending exactly at the margin is refused too, because put_glyph wraps as soon as the last
    // column is filled. From column 75 of 80, four bytes pass (79) and five do not (80).
    if (c.output != OutputPath::plain || c.column + bytes.size() >= c.mode_parameters.columns) return false;
    return std::none_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return acts_as_control[byte]; });
}

// Snow-free CGA access: each cell goes in at the start of a horizontal retrace, with
// interrupts off so the retrace is not missed.
class RetracePacer {
public:
    RetracePacer(pc::Machine& machine, const Console& c)
        : machine_(machine), port_(c.mode_parameters.crtc_status_port) {}
    template <typename Access>
    void one_cell(Access access) {
        // Interrupts are turned on again at the end whatever their state was before, so this must
        // not be called from a stretch that needs them kept off.
        machine_.bus().disable_interrupts();
        // A retrace already under way may be nearly over, so it is waited out first; the second
        // loop then catches the very start of the next one.
        while ((machine_.bus().in(port_) & 0x01) != 0) {
        }
        while ((machine_.bus().in(port_) & 0x01) == 0) {
        }
        access();
        machine_.bus().enable_interrupts();
    }

private:
    pc::Machine& machine_;
    uint16_t port_;
};

// Rows 2 to 24 move up one row, and row 24 is blanked; row 25 stays.
void scroll(pc::Machine& machine, Console& c) {
    pc::VideoMemory& video = machine.video();
    const uint16_t segment = c.mode_parameters.video_segment;
    const uint16_t top = row_offset(c, 0);
    const uint16_t bottom = row_offset(c, scroll_rows - 1);
    switch (c.output) {
    case OutputPath::plain: {
        const uint16_t width = c.mode_parameters.columns;
        // The destination comes first: 23 rows starting at row 2 go to the top of the page. In an
        // 80-column mode that is 1,840 cells, and the 80 cells of row 24 are then blanked.
        video.move(segment, top, row_offset(c, 1), static_cast<uint16_t>((scroll_rows - 1) * width));
        video.fill(segment, bottom, blank_cell(c), width);
        break;
    }
    case OutputPath::retrace_paced: {
        RetracePacer pacer(machine, c);
        constexpr uint16_t moved_cells = (scroll_rows - 1) * paced_row_cells;
        // Going upward in memory is required: each cell is read from the row below before that row
        // is itself overwritten. With one retrace a cell, a whole scroll waits for 1,840 + 80 =
        // 1,920 retraces.
        for (uint16_t cell = 0; cell < moved_cells; ++cell) {
            const auto offset = static_cast<uint16_t>(top + 2 * cell);
            pacer.one_cell([&] { video.move(segment, offset, static_cast<uint16_t>(offset + paced_row_bytes), 1); });
        }
        for (uint16_t cell = 0; cell < paced_row_cells; ++cell) {
            const auto offset = static_cast<uint16_t>(bottom + 2 * cell);
            pacer.one_cell([&] { video.fill(segment, offset, blank_cell(c), 1); });
        }
        break;
    }
    case OutputPath::not_shown:
        break;
    }
}

void new_line(pc::Machine& machine, Console& c) {
    c.column = 0;
    if (c.row < scroll_rows - 1) {
        ++c.row;
    } else {
        // Also reached from row 25, where console_set_cursor may have put the cursor: a line
        // ending there scrolls the area above and continues on row 24.
        c.row = scroll_rows - 1;
        scroll(machine, c);
    }
}

void put_glyph(pc::Machine& machine, Console& c, uint8_t byte) {
    pc::VideoMemory& video = machine.video();
    const uint16_t segment = c.mode_parameters.video_segment;
    const uint16_t offset = cell_offset(c);
    const auto cell = static_cast<uint16_t>((c.text_attribute << 8) | byte);
    switch (c.output) {
    case OutputPath::plain:
        video.store(segment, offset, cell);
        break;
    case OutputPath::retrace_paced:
        RetracePacer(machine, c).one_cell([&] { video.store(segment, offset, cell); });
        break;
    case OutputPath::not_shown:
        break;
    }
    // Wrapping at once keeps column below the width between calls, which cell_offset and the fast
    // path depend on. The column advances on the not_shown path as well, so the logical cursor
    // stays right without a picture.
    if (++c.column >= c.mode_parameters.columns) new_line(machine, c);
}

void clear_screen(pc::Machine& machine, Console& c) {
    if (c.output != OutputPath::not_shown) {
        // All 25 rows are blanked, unlike in scroll, which leaves row 25 alone.
        machine.video().fill(c.mode_parameters.video_segment, c.page_offset, blank_cell(c),
                                    static_cast<uint16_t>(screen_rows * c.mode_parameters.columns));
    }
    c.row = 0;
    c.column = 0;
}

// Port 61h also carries the keyboard hook's acknowledge: no interrupt may come between
// the read and the writes, or one of the two changes would be lost.
void beep(pc::Machine& machine) {
    machine.bus().disable_interrupts();
    const uint8_t control = machine.bus().in(pc::port::system_control);
    // Setting and then clearing bits 0 and 1 pulses the speaker; the other bits are written back
    // as they were read.
    machine.bus().out(pc::port::system_control, static_cast<uint8_t>(control | 0x03));
    machine.bus().out(pc::port::system_control, static_cast<uint8_t>(control & ~0x03));
    machine.bus().enable_interrupts();
}

void put_byte(pc::Machine& machine, Console& c, uint8_t byte) {
    switch (byte) {
    case 0x07:
        beep(machine);
        break;
    case 0x09:
        // The count is fixed before the first space, since put_glyph changes the column. From
        // column 10 six spaces lead to 16; from column 72 of 80 eight spaces fill the row and wrap
        // to the next.
        for (int spaces = 8 - c.column % 8; spaces > 0; --spaces) put_glyph(machine, c, ' ');
        break;
    case 0x0A:
    // Either byte alone is a full new line, so a CR LF pair moves down two rows.
    case 0x0D:
        new_line(machine, c);
        break;
    case 0x0B:
        c.row = 0;
        c.column = 0;
        break;
    case 0x0C:
        clear_screen(machine, c);
        break;
    case 0x1C:
        // At the last column the cursor stays: it never rests beyond the row.
        if (c.column + 1 < c.mode_parameters.columns) ++c.column;
        break;
    case 0x1D:
        // Steps back over the row's start to the last column of the row above, and stays put at
        // the top left corner.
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
        // Cursor down stops at row 24 and never scrolls; a cursor already on row 25 stays there.
        if (c.row < scroll_rows - 1) ++c.row;
        break;
    default:
        put_glyph(machine, c, byte);
        break;
    }
}

}  // namespace

ModeParameters mode_parameters_for(uint8_t mode) {
    for (size_t row = 0; row < fallback_row; ++row) {
        if (mode_table[row].mode == mode) return mode_table[row];
    }
    return mode_table[fallback_row];
}

void detect_display(pc::Machine& machine, Console& c) {
    const EnvSetting snow_setting = env_lookup(machine.dos().environment(), "CGASNOWCHK");

    const uint8_t mode = machine.bios().video_get_mode().mode;
    DisplayAdapters adapters;
    const pc::EgaInfo ega = machine.bios().video_ega_info();
    const bool ega_found = answers_as_ega(ega);
    if (ega_found) adapters.add(ega.bh == 1 ? DisplayAdapter::ega_mono_display : DisplayAdapter::ega_colour_display);
    const bool vga_found = answers_as_vga_or_mcga(machine.bios().video_display_combination());
    if (vga_found) adapters.add(DisplayAdapter::vga_or_mcga);
    if (mode == monochrome_mode) {
        adapters.add(DisplayAdapter::monochrome);
        // The port is watched only in mode 7 without an EGA, as the watch can take thousands of
        // reads. Modes above 7 get neither the monochrome nor the colour mark.
        if (!ega_found && hercules_retrace_seen(machine)) adapters.add(DisplayAdapter::hercules);
    } else if (mode < monochrome_mode) {
        adapters.add(DisplayAdapter::colour);
    }
    c.display_adapter = adapters;

    // Only a colour card that answers as neither EGA nor VGA is presumed to show snow. The
    // CGASNOWCHK setting overrides this either way.
    const bool plain_cga = mode < monochrome_mode && !ega_found && !vga_found;
    switch (snow_setting) {
    case EnvSetting::yes:
        c.snow_check = true;
        break;
    case EnvSetting::no:
        c.snow_check = false;
        break;
    case EnvSetting::not_set:
        c.snow_check = plain_cga;
        break;
    }
}

void console_init(pc::Machine& machine, Console& c) {
    c.text_attribute = 0x07;
    const pc::VideoModeInfo mode = machine.bios().video_get_mode();
    c.startup_mode = c.current_mode = mode.mode;
    c.active_page = c.visual_page = mode.page;
    const pc::CursorInfo cursor = machine.bios().video_get_cursor(c.visual_page);
    // Keeps the hidden bit as BIOS reported it, so console_restore brings back a cursor that was
    // hidden at start-up as hidden.
    c.saved_shape = corrected_shape(cursor.shape, c.current_mode);

    // Must come before the column is clamped and page_offset is computed, as both use the mode's
    // width and page size.
    c.mode_parameters = mode_parameters_for(c.current_mode);
    switch (c.mode_parameters.output) {
    case CharacterOutput::plain:
        c.output = OutputPath::plain;
        break;
    case CharacterOutput::paced_with_snow_check:
        c.output = c.snow_check ? OutputPath::retrace_paced : OutputPath::plain;
        break;
    case CharacterOutput::through_bios:
        c.output = OutputPath::not_shown;
        break;
    }
    // A BIOS cursor outside the 25 rows or the width is taken to its nearest cell.
    c.row = cursor.row < screen_rows ? cursor.row : screen_rows - 1;
    c.column = cursor.column < c.mode_parameters.columns ? cursor.column
                                                          : static_cast<uint8_t>(c.mode_parameters.columns - 1);

    machine.bios().video_set_cursor_shape(static_cast<uint16_t>(c.saved_shape | cursor_hidden));
    // Page 2 of mode 3 starts at 1000h * 2 = 2000h. recompute_offset needs this value, so it
    // follows.
    c.page_offset = static_cast<uint16_t>(c.mode_parameters.page_size * c.active_page);
    recompute_offset(c);
    reset_ega_palette(machine, c);
}

void console_put(pc::Machine& machine, Console& c, std::span<const uint8_t> bytes) {
    if (one_run_of_cells(c, bytes)) {
        recompute_offset(c);
        machine.video().store_run(c.mode_parameters.video_segment, c.cursor_offset, c.text_attribute, bytes);
        c.column = static_cast<uint8_t>(c.column + bytes.size());
    } else {
        for (const uint8_t byte : bytes) put_byte(machine, c, byte);
    }
    // The byte-by-byte path changes only row and column; cursor_offset is brought into line once,
    // here.
    recompute_offset(c);
}

void console_newline(pc::Machine& machine, Console& c) {
    static constexpr std::array<uint8_t, 1> carriage_return{0x0D};
    // Passing the control byte through console_put gets the scroll and the cursor_offset update
    // from the same path as ordinary text.
    console_put(machine, c, carriage_return);
}

void end_run_on_break(pc::Machine& machine, Console& c, RunEnding run) {
    // The exchange takes the flag and clears it in one step, so a break set meanwhile by the
    // keyboard hook is not lost and each one is acted on once.
    if (!c.break_pending.exchange(false)) return;
    while (machine.bios().keyboard_key_waiting()) machine.bios().keyboard_read_key();
    run.stopped_by_break();
}

namespace {

// console_write after its break check: the pre-wrap, then the text.
void write_after_break_check(pc::Machine& machine, Console& c, std::span<const uint8_t> text) {
    // Keeps a text that fits in one row from being split. At column 78 of 80, three characters
    // start on a new line, while two stay and wrap after the last. A text longer than the row gets
    // the new line too, even from column 0.
    if (c.column + text.size() > c.mode_parameters.columns) console_newline(machine, c);
    console_put(machine, c, text);
}

}  // namespace

void console_write(pc::Machine& machine, Console& c, StringSpace& strings, RunEnding run, StringValue text) {
    // A plain load first: the exchange, a locked instruction, only once a break came.
    if (c.break_pending.load(std::memory_order_relaxed) && !c.break_held) end_run_on_break(machine, c, run);
    // The bytes are a view of the string's storage, so the value is consumed only after they have
    // been written.
    write_after_break_check(machine, c, strings.bytes(text));
    consume_string(strings, text);
}

void console_show_passed(pc::Machine& machine, Console& c, int16_t row, int16_t column,
                         std::span<const uint8_t> text) {
    console_set_cursor(c, row, column);
    write_after_break_check(machine, c, text);
}

void console_set_cursor(Console& c, int16_t row, int16_t column) {
    // Both arguments are checked before either is stored, so a RunError leaves the cursor where it
    // was. Row 25 is allowed here although scrolling never reaches it.
    if (row != keep_value && (row < 1 || row > screen_rows)) throw RunError{error_code::bad_argument};
    if (column != keep_value && (column < 1 || column > c.mode_parameters.columns)) {
        throw RunError{error_code::bad_argument};
    }
    if (row != keep_value) c.row = static_cast<uint8_t>(row - 1);
    if (column != keep_value) c.column = static_cast<uint8_t>(column - 1);
    recompute_offset(c);
}

void console_restore(pc::Machine& machine, Console& c) {
    reset_ega_palette(machine, c);
    // Output moved only the logical cursor, so BIOS is told here where the text ended; what prints
    // next continues from that place.
    machine.bios().video_set_cursor_position(c.visual_page, c.row, c.column);
    machine.bios().video_set_cursor_shape(c.saved_shape);
    if (c.current_mode != c.startup_mode) machine.bios().video_set_mode(c.startup_mode);
}

}  // namespace numlines
