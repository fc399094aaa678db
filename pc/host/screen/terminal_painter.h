#pragma once
// Turns the changes of the PC's text screen into the escape sequences that bring a
// terminal up to date. Only rows that changed are sent, each rewritten from its start
// with every cell the run wrote in it; cells that the run never wrote are passed over,
// never drawn. A scroll becomes the terminal's own scroll, so whatever the terminal
// showed before the run moves as it would on a PC.
//
// The cursor moves relative to where the painter left it, never to a row number: a
// terminal that is resized moves its text (and the cursor with it) before the run
// learns of the new size, so a row number from the last answer may by then name
// another line. Only when the terminal did not say where its cursor stands is the
// first move an absolute one.
//
// A terminal without cursor addressing (a dumb one) gets no escape sequence at all: it
// shows the row of the last text written on its current line, rewritten in place after
// a carriage return, and a new line whenever that text moves to another PC row.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/video_memory.h"

namespace pc::host {

struct TerminalGeometry {
    int rows = 25;
    int columns = 80;
    // Terminal row (1-based) = PC row (1-based) + row_offset, as far as the painter
    // knows; rows above the terminal are not shown, and neither are rows below it that
    // lie below the last text.
    int row_offset = 0;
};

enum class TerminalKind : uint8_t { addressable, dumb };

class TerminalPainter {
public:
    static constexpr int pc_rows = 25;
    static constexpr int pc_columns = 80;

    TerminalPainter(const VideoMemory& video, TerminalGeometry geometry, bool utf8,
                    TerminalKind kind = TerminalKind::addressable);
    // The terminal said where its cursor stands: on the PC cursor's row, as the
    // geometry places it. Without this, the first move is an absolute one.
    void cursor_reported() {
        at_row_ = cursor_row_;
        at_known_ = true;
    }

    // What the machine did to the shown page (B800h, page 0); other cells are ignored.
    void cell_stored(uint16_t segment, uint16_t offset);
    void cells_stored(uint16_t segment, uint16_t destination, uint16_t cells);
    void cells_moved(uint16_t segment, uint16_t destination, uint16_t source, uint16_t cells);
    void cells_filled(uint16_t segment, uint16_t destination, uint16_t cells);
    void set_cursor(uint8_t row, uint8_t column);  // 0-based PC position
    void set_cursor_visible(bool visible);
    void ring_bell() { bell_ = true; }
    // Every cell the run wrote is drawn again at the next paint.
    void repaint_written();

    // A block move sent cell by cell is still arriving; painting now would split it.
    bool inside_move() const { return pending_move_.cells != 0; }
    bool has_changes() const;
    // Appends the bytes that make the terminal show the current state; the final
    // state also places a hidden cursor.
    void paint(std::string& out, bool final_state = false);
    // Appends the bytes that hand the terminal back after the current state: the
    // cursor shown at the start of the line below the last text written (or, before
    // any, at the PC cursor, moved to the next line when not in column 1).
    void release(std::string& out);
    // The terminal is ours again, this size, its cursor reported on the given row
    // (1-based; 0 when the question went unanswered: the bottom row is taken then, and
    // the first move is an absolute one). The row the terminal's cursor stood on (see
    // row_at_cursor) is placed on that row, and everything the run wrote is drawn anew
    // around it, since the terminal may show anything meanwhile.
    void retake(int rows, int columns, int cursor_row);
    // The PC row (0-based) that stands on the terminal's cursor row: where the painter
    // left the cursor; after a release, or before any move, the row of the last text
    // written; before any, the bottom row of the last scroll, or else the PC cursor's.
    int row_at_cursor() const { return at_known_ ? at_row_ : anchor_row(); }
    int anchor_row() const {
        if (last_text_row_ != no_text) return std::max(last_text_row_, 0);
        return scrolled_row_ != no_text ? scrolled_row_ : cursor_row_;
    }

private:
    enum class CellState : uint8_t {
        clean,    // the terminal shows what video memory holds, or what it held before the run
        dirty,    // the run changed the cell since the last paint
        vacated,  // blanked on the terminal by a scroll
    };
    struct Move {
        uint16_t destination = 0, source = 0, cells = 0;
    };
    struct Scroll {
        int top, bottom, lines;  // 0-based PC rows, inclusive
    };

    static constexpr int no_text = -2;  // last_text_row_ before any text; -1: scrolled off the top

    static bool shown(uint16_t segment, uint16_t offset);
    void note_text(uint32_t last_offset);
    void paint_dumb(std::string& out);
    void rewrite_line(std::string& out, int row);
    int append_row_text(std::string& out, int row) const;
    void settle_move();
    void scroll_rows(int top, int bottom, int lines);
    void mark_dirty(uint16_t offset, uint16_t cells);
    void send_scroll(std::string& out, const Scroll& scroll);
    void send_cells(std::string& out);
    bool row_to_draw(int row) const;
    void send_row(std::string& out, int row);
    void send_glyph(std::string& out, uint8_t byte) const;
    void move_to_row_start(std::string& out, int row);
    void move_to(std::string& out, int row, int column);
    static void send_position(std::string& out, int terminal_row, int terminal_column);
    int terminal_row(int pc_row) const { return pc_row + 1 + geometry_.row_offset; }
    // The PC rows on the terminal's top and bottom row, as far as the painter knows.
    int top_shown_row() const { return std::max(0, -geometry_.row_offset); }
    int bottom_shown_row() const { return geometry_.rows - 1 - geometry_.row_offset; }
    // The row may be drawn: it is not above the terminal, and not below both its
    // bottom and the last text (down to which the terminal scrolls if need be).
    bool shown_row(int row) const {
        return row >= top_shown_row() && (row <= bottom_shown_row() || row <= last_text_row_);
    }

    const VideoMemory& video_;
    TerminalGeometry geometry_;
    bool utf8_;
    TerminalKind kind_;
    // The PC row of the last text written.
    int last_text_row_ = no_text;
    int scrolled_row_ = no_text;       // the bottom row of the last scroll before any text
    int previous_text_row_ = no_text;  // the row of the text before, while the last one is on another
    // A dumb terminal's current line: the PC row it shows, or one of these two, and what it shows.
    static constexpr int no_line = -1;              // nothing of ours on it yet
    static constexpr int line_scrolled_away = -2;   // it holds text whose row has scrolled away
    int line_row_ = no_line;
    std::string line_text_;
    int line_cells_ = 0;
    std::string row_text_;
    std::array<CellState, static_cast<size_t>(pc_rows) * pc_columns> cells_{};
    std::array<bool, pc_rows> row_changed_{};
    std::vector<Scroll> scrolls_;
    Move pending_move_;
    bool bell_ = false;
    bool rendition_reset_ = false;
    uint8_t cursor_row_ = 0, cursor_column_ = 0;
    bool cursor_visible_ = true;
    bool cursor_moved_ = true;
    bool cursor_placed_ = false;  // the terminal's cursor stands at the PC cursor
    bool terminal_cursor_visible_ = true;
    // The PC row the terminal's cursor stands on, once the painter knows it: the
    // terminal said so, or the painter moved it there.
    int at_row_ = 0;
    bool at_known_ = false;
};

}  // namespace pc::host
