#pragma once
// The console driver: text straight into video memory, with its own logical cursor,
// wrapping and scrolling on 25 rows of which row 25 lies outside the scroll area.

#include <atomic>
#include <cstdint>
#include <span>

#include "frame/run_ending.h"
#include "numtext/string_space.h"
#include "pc/machine.h"

namespace numlines {

// How a video mode gets its characters onto the screen.
enum class CharacterOutput : uint8_t {
    plain,                  // stored straight into video memory
    paced_with_snow_check,  // plain, or one cell per horizontal retrace when snow_check is set
    through_bios,           // graphics modes: the machine offers no BIOS character drawing, so nothing is shown
};

struct ModeParameters {
    uint8_t mode;
    uint8_t columns;
    uint8_t rows;
    uint16_t video_segment;
    uint16_t crtc_status_port;
    uint16_t page_size;
    CharacterOutput output;
};

// The path console_init chose for the run.
enum class OutputPath : uint8_t { plain, retrace_paced, not_shown };

enum class DisplayAdapter : uint8_t {
    monochrome = 0x01,
    colour = 0x02,
    ega_mono_display = 0x04,
    ega_colour_display = 0x08,
    vga_or_mcga = 0x10,
    hercules = 0x20,
};

// The adapters found at start-up, as a set.
struct DisplayAdapters {
    uint8_t bits = 0;
    void add(DisplayAdapter adapter) { bits = static_cast<uint8_t>(bits | static_cast<uint8_t>(adapter)); }
    bool has(DisplayAdapter adapter) const { return (bits & static_cast<uint8_t>(adapter)) != 0; }
    bool ega() const { return has(DisplayAdapter::ega_mono_display) || has(DisplayAdapter::ega_colour_display); }
};

struct Console {
    uint8_t startup_mode = 3;
    uint8_t current_mode = 3;
    uint8_t active_page = 0;
    uint8_t visual_page = 0;
    uint8_t text_attribute = 0x07;
    uint8_t row = 0;     // 0-based
    uint8_t column = 0;  // 0-based
    uint16_t cursor_offset = 0;
    uint16_t saved_shape = 0x0607;
    uint16_t page_offset = 0;
    ModeParameters mode_parameters{3, 80, 25, 0xB800, 0x3DA, 0x1000, CharacterOutput::paced_with_snow_check};
    OutputPath output = OutputPath::plain;
    // Decided by detect_display before console_init.
    DisplayAdapters display_adapter;
    bool snow_check = false;
    std::atomic<bool> break_pending{false};  // set by keyboard_hook
    // A break ended a wait for input: the run first numbers the bytes that had arrived,
    // and the break acts once the input stands at their end. Only the run touches it.
    bool break_held = false;
};

// The screen work takes the machine and the console's state (the cursor only the
// state); the two that may end the run on a pending Ctrl+Break also take the frame's
// way out of the run.

// The start-up decisions: the CGASNOWCHK setting and the display adapter, which
// together give snow_check. Called once before console_init.
void detect_display(pc::Machine& machine, Console& console);

// The mode's row of the table; a mode without one gets the 80-column colour text row.
ModeParameters mode_parameters_for(uint8_t mode);

void console_init(pc::Machine& machine, Console& console);
void console_put(pc::Machine& machine, Console& console, std::span<const uint8_t> bytes);
void console_newline(pc::Machine& machine, Console& console);
// The progress text: break check, pre-wrap, then the text; consumes the value.
void console_write(pc::Machine& machine, Console& console, StringSpace& strings, RunEnding run, StringValue text);
// When a Ctrl+Break is pending: discards the keys typed ahead and ends the run as
// stopped by the user. Otherwise nothing.
void end_run_on_break(pc::Machine& machine, Console& console, RunEnding run);
void console_set_cursor(Console& console, int16_t row, int16_t column);  // 1-based; 8000h keeps
// The batch form of the progress display: console_set_cursor, then console_write of a
// text whose break check has passed already; the screen and the cursor end as that
// display leaves them.
void console_show_passed(pc::Machine& machine, Console& console, int16_t row, int16_t column,
                         std::span<const uint8_t> text);

// Whether the bulk lane may start a run of lines: no break waits for what had arrived
// to be numbered (the per-line run lets that one go at the right line). A screen paced
// by the retrace lets it too: the batch's number goes through the same paced writes.
inline bool console_lets_lane_start(const Console& console) { return !console.break_held; }
// Whether the lane may go on after a record: no Ctrl+Break came, since one ends the run
// after the record it came during, as the progress display would.
inline bool console_lets_lane_go_on(const Console& console) {
    return !console.break_pending.load(std::memory_order_relaxed);
}
void console_restore(pc::Machine& machine, Console& console);

}  // namespace numlines
