#include "pc/host/screen/terminal_painter.h"

#include <algorithm>

namespace pc::host {

namespace {

constexpr uint16_t shown_segment = VideoMemory::colour_segment;
constexpr uint16_t row_bytes = TerminalPainter::pc_columns * 2;
constexpr uint16_t page_bytes = TerminalPainter::pc_rows * row_bytes;

// The PC's character set (code page 437) as Unicode code points.
constexpr std::array<uint16_t, 256> pc_glyphs = [] {
    constexpr std::array<uint16_t, 32> low{0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                           0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                           0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                           0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
    constexpr std::array<uint16_t, 128> high{
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
        0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
        0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
        0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
        0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
        0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
        0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
        0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
        0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
    std::array<uint16_t, 256> glyphs{};
    for (size_t i = 0; i < 256; ++i) glyphs[i] = static_cast<uint16_t>(i);
    for (size_t i = 0; i < low.size(); ++i) glyphs[i] = low[i];
    glyphs[0x7F] = 0x2302;
    for (size_t i = 0; i < high.size(); ++i) glyphs[0x80 + i] = high[i];
    return glyphs;
}();

void append_number(std::string& out, int value) {
    std::array<char, 12> digits{};
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0) out += digits[--count];
}

}  // namespace

TerminalPainter::TerminalPainter(const VideoMemory& video, TerminalGeometry geometry, bool utf8, TerminalKind kind)
    : video_(video), geometry_(geometry), utf8_(utf8), kind_(kind) {
    scrolls_.reserve(16);
    // A row of glyphs of up to three bytes each; reserved so a paint allocates nothing.
    constexpr size_t row_text_bytes = size_t{3} * pc_columns;
    line_text_.reserve(row_text_bytes);
    row_text_.reserve(row_text_bytes);
}

bool TerminalPainter::shown(uint16_t segment, uint16_t offset) {
    return segment == shown_segment && offset < page_bytes;
}

void TerminalPainter::cell_stored(uint16_t segment, uint16_t offset) {
    settle_move();
    if (!shown(segment, offset)) return;
    mark_dirty(offset, 1);
    note_text(offset);
}

void TerminalPainter::cells_stored(uint16_t segment, uint16_t destination, uint16_t cells) {
    settle_move();
    if (segment != shown_segment || cells == 0 || destination >= page_bytes) return;
    mark_dirty(destination, cells);
    note_text(std::min<uint32_t>(destination + 2u * (cells - 1), page_bytes - 2));
}

void TerminalPainter::note_text(uint32_t last_offset) {
    const int row = static_cast<int>(last_offset / row_bytes);
    if (row != last_text_row_) previous_text_row_ = last_text_row_;
    last_text_row_ = row;
}

void TerminalPainter::cells_filled(uint16_t segment, uint16_t destination, uint16_t cells) {
    settle_move();
    if (segment != shown_segment) return;
    for (uint32_t i = 0; i < cells; ++i) {
        const uint32_t offset = destination + 2u * i;
        if (offset >= page_bytes) break;
        // A fill over cells that a scroll just blanked on the terminal changes nothing there.
        CellState& state = cells_[offset / 2];
        if (state != CellState::vacated) {
            state = CellState::dirty;
            row_changed_[offset / row_bytes] = true;
        }
    }
}

void TerminalPainter::cells_moved(uint16_t segment, uint16_t destination, uint16_t source, uint16_t cells) {
    if (segment != shown_segment || cells == 0) return;
    // Paced output moves a block one cell at a time, in ascending order: gather it again.
    const bool continues = pending_move_.cells != 0 &&
                           destination == pending_move_.destination + 2 * pending_move_.cells &&
                           source - destination == pending_move_.source - pending_move_.destination;
    if (continues) {
        pending_move_.cells = static_cast<uint16_t>(pending_move_.cells + cells);
        return;
    }
    settle_move();
    pending_move_ = {destination, source, cells};
}

void TerminalPainter::settle_move() {
    if (pending_move_.cells == 0) return;
    const Move move = pending_move_;
    pending_move_ = {};
    const uint32_t end = move.source + 2u * move.cells;
    const bool whole_rows_up = move.destination % row_bytes == 0 && move.source % row_bytes == 0 &&
                               move.cells % pc_columns == 0 && move.source > move.destination && end <= page_bytes;
    if (whole_rows_up) {
        scroll_rows(move.destination / row_bytes, static_cast<int>(end / row_bytes) - 1,
                    (move.source - move.destination) / row_bytes);
    } else {
        mark_dirty(move.destination, move.cells);
    }
}

// Rows top to bottom move up by `lines`; the rows left at the bottom are blank.
void TerminalPainter::scroll_rows(int top, int bottom, int lines) {
    const int height = bottom - top + 1;
    lines = std::min(lines, height);
    for (int row = top; row <= bottom; ++row) {
        for (int column = 0; column < pc_columns; ++column) {
            CellState& state = cells_[row * pc_columns + column];
            state = row + lines <= bottom ? cells_[(row + lines) * pc_columns + column] : CellState::vacated;
        }
        row_changed_[row] = true;
    }
    // The last text moves with its row; scrolled off the top, the line below it is the top row.
    // Before any text, the text to come goes on the scroll's bottom row.
    if (last_text_row_ == no_text) scrolled_row_ = bottom;
    for (int* row : {&last_text_row_, &previous_text_row_}) {
        if (*row >= top && *row <= bottom) *row = std::max(*row - lines, top - 1);
    }
    if (!scrolls_.empty() && scrolls_.back().top == top && scrolls_.back().bottom == bottom) {
        scrolls_.back().lines = std::min(height, scrolls_.back().lines + lines);
    } else {
        scrolls_.push_back({top, bottom, lines});
    }
}

void TerminalPainter::mark_dirty(uint16_t offset, uint16_t cells) {
    for (uint32_t i = 0; i < cells; ++i) {
        const uint32_t at = offset + 2u * i;
        if (at >= page_bytes) break;
        cells_[at / 2] = CellState::dirty;
        row_changed_[at / row_bytes] = true;
    }
}

void TerminalPainter::repaint_written() {
    for (uint16_t offset = 0; offset < page_bytes; offset += 2) {
        if (video_.written(shown_segment, offset)) mark_dirty(offset, 1);
    }
}

void TerminalPainter::set_cursor(uint8_t row, uint8_t column) {
    if (row == cursor_row_ && column == cursor_column_) return;
    cursor_row_ = row;
    cursor_column_ = column;
    cursor_moved_ = true;
}

void TerminalPainter::set_cursor_visible(bool visible) { cursor_visible_ = visible; }

bool TerminalPainter::has_changes() const {
    return pending_move_.cells != 0 || !scrolls_.empty() || bell_ || cursor_moved_ || !cursor_placed_ ||
           cursor_visible_ != terminal_cursor_visible_ ||
           std::find(row_changed_.begin(), row_changed_.end(), true) != row_changed_.end();
}

void TerminalPainter::paint(std::string& out, bool final_state) {
    if (kind_ == TerminalKind::dumb) {
        paint_dumb(out);
        return;
    }
    settle_move();
    const bool anything_drawn = !scrolls_.empty() ||
                                std::find(row_changed_.begin(), row_changed_.end(), true) != row_changed_.end();
    // The cursor is hidden while the terminal is drawn, so it never flickers across it.
    if (anything_drawn && terminal_cursor_visible_) {
        out += "\x1b[?25l";
        terminal_cursor_visible_ = false;
    }
    for (const Scroll& scroll : scrolls_) send_scroll(out, scroll);
    scrolls_.clear();
    send_cells(out);
    if (bell_) out += '\a';
    bell_ = false;
    if (anything_drawn) cursor_placed_ = false;
    if (cursor_moved_) cursor_placed_ = false;
    cursor_moved_ = false;
    // A hidden cursor is placed only when it shows again, or at the end.
    if (!cursor_placed_ && (cursor_visible_ || final_state)) {
        move_to(out, std::clamp<int>(cursor_row_, top_shown_row(), bottom_shown_row()), cursor_column_);
        cursor_placed_ = true;
    }
    if (cursor_visible_ != terminal_cursor_visible_) {
        out += cursor_visible_ ? "\x1b[?25h" : "\x1b[?25l";
        terminal_cursor_visible_ = cursor_visible_;
    }
}

void TerminalPainter::release(std::string& out) {
    paint(out);
    if (kind_ == TerminalKind::dumb) {
        // The shell goes on on the next line; the text stays on the one it was on.
        if (line_row_ != no_line) out += "\r\n";
        line_row_ = no_line;
        line_text_.clear();
        line_cells_ = 0;
        return;
    }
    // A line feed on the terminal's bottom row scrolls, so the next line is the shell's.
    if (last_text_row_ >= 0) {
        move_to_row_start(out, std::max(last_text_row_, top_shown_row()));
        out += "\r\n";
    } else if (last_text_row_ == -1) {
        move_to_row_start(out, top_shown_row());
    } else {
        move_to(out, std::clamp<int>(cursor_row_, top_shown_row(), bottom_shown_row()), cursor_column_);
        if (cursor_column_ != 0) out += "\r\n";
    }
    out += "\x1b[?25h";
    terminal_cursor_visible_ = true;
    cursor_placed_ = false;
    at_known_ = false;  // the shell moves the cursor from here on
}

void TerminalPainter::retake(int rows, int columns, int cursor_row) {
    settle_move();
    const int row = cursor_row == 0 ? rows : std::min(cursor_row, rows);
    const int anchor = row_at_cursor();
    geometry_ = {rows, columns, row - 1 - anchor};
    at_row_ = anchor;
    at_known_ = cursor_row != 0;
    // The scrolls are already in video memory: drawing every written cell shows them.
    scrolls_.clear();
    row_changed_.fill(false);
    cells_.fill(CellState::clean);
    repaint_written();
    cursor_placed_ = false;
    cursor_moved_ = true;
    terminal_cursor_visible_ = true;
    rendition_reset_ = false;
    line_row_ = no_line;
    line_text_.clear();
    line_cells_ = 0;
}

void TerminalPainter::paint_dumb(std::string& out) {
    settle_move();
    for (const Scroll& scroll : scrolls_) {
        if (line_row_ < scroll.top || line_row_ > scroll.bottom) continue;
        line_row_ -= scroll.lines;
        // Scrolled away: whatever comes next goes on a new line.
        if (line_row_ < scroll.top) line_row_ = line_scrolled_away;
    }
    scrolls_.clear();
    cells_.fill(CellState::clean);
    row_changed_.fill(false);
    cursor_moved_ = false;
    cursor_placed_ = true;
    terminal_cursor_visible_ = cursor_visible_;
    if (bell_) out += '\a';
    bell_ = false;
    if (last_text_row_ < 0) return;
    if (last_text_row_ != line_row_) {
        // What the line shows, or with nothing shown yet the row written just before,
        // gets its last state first: the number above an error report is the final one.
        if (line_row_ >= 0) {
            rewrite_line(out, line_row_);
        } else if (line_row_ == no_line && previous_text_row_ >= 0) {
            rewrite_line(out, previous_text_row_);
        }
        // A line of our own already holds text: the next row begins below it.
        if (line_row_ != no_line) out += "\r\n";
        line_row_ = last_text_row_;
        line_text_.clear();
        line_cells_ = 0;
    }
    rewrite_line(out, line_row_);
}

// Shows the row on the line if it changed since the line last showed it.
void TerminalPainter::rewrite_line(std::string& out, int row) {
    row_text_.clear();
    const int cells = append_row_text(row_text_, row);
    if (row == line_row_ ? row_text_ == line_text_ : cells == 0) return;
    if (row == line_row_ && line_cells_ > 0) out += '\r';
    out += row_text_;
    if (row == line_row_ && line_cells_ > cells) {
        // Shorter than before: blanks over the rest, then the text again for the cursor.
        out.append(static_cast<size_t>(line_cells_ - cells), ' ');
        out += '\r';
        out += row_text_;
    }
    line_row_ = row;
    line_text_ = row_text_;
    line_cells_ = cells;
}

// The row from column 1 through its last written character, unwritten cells as
// blanks; answers the number of cells.
int TerminalPainter::append_row_text(std::string& out, int row) const {
    const int shown_columns = std::min(geometry_.columns, static_cast<int>(pc_columns));
    int end = 0;
    for (int column = 0; column < shown_columns; ++column) {
        if (video_.written(shown_segment, static_cast<uint16_t>(row * row_bytes + column * 2))) end = column + 1;
    }
    for (int column = 0; column < end; ++column) {
        const auto offset = static_cast<uint16_t>(row * row_bytes + column * 2);
        const bool written = video_.written(shown_segment, offset);
        send_glyph(out, written ? static_cast<uint8_t>(video_.load(shown_segment, offset) & 0xFF) : ' ');
    }
    return end;
}

void TerminalPainter::send_scroll(std::string& out, const Scroll& scroll) {
    const int top = std::max(scroll.top, top_shown_row());
    const int bottom = std::min(scroll.bottom, bottom_shown_row());
    if (top > bottom) return;
    const int lines = std::min(scroll.lines, bottom - top + 1);
    if (top == bottom) {
        // One row shown: the scroll only blanks it.
        move_to_row_start(out, top);
        out += "\x1b[";
        append_number(out, std::min(geometry_.columns, static_cast<int>(pc_columns)));
        out += 'X';
        return;
    }
    // No scroll region, since that is set by row numbers. An area that reaches the
    // terminal's top scrolls with the whole terminal, by line feeds on its bottom row,
    // so the lines that leave the top go to the terminal's history as any program's
    // would; otherwise lines deleted at the area's top pull everything below it up.
    // Then as many lines inserted above the area's new bottom push the rows below it
    // back down.
    if (terminal_row(scroll.top) <= 1) {
        move_to_row_start(out, bottom_shown_row());
        out.append(static_cast<size_t>(lines), '\n');
        if (bottom == bottom_shown_row()) return;
    } else {
        move_to_row_start(out, top);
        out += "\x1b[";
        append_number(out, lines);
        out += 'M';
    }
    move_to_row_start(out, bottom - lines + 1);
    out += "\x1b[";
    append_number(out, lines);
    out += 'L';
}

void TerminalPainter::send_cells(std::string& out) {
    for (int row = 0; row < pc_rows; ++row) {
        if (!row_changed_[row]) continue;
        row_changed_[row] = false;
        if (shown_row(row) && row_to_draw(row)) send_row(out, row);
        const auto first = cells_.begin() + static_cast<ptrdiff_t>(row) * pc_columns;
        std::fill(first, first + pc_columns, CellState::clean);
    }
}

// A cell the run changed, or one a scroll blanked that the run has written since.
bool TerminalPainter::row_to_draw(int row) const {
    for (int column = 0; column < pc_columns; ++column) {
        const CellState state = cells_[row * pc_columns + column];
        if (state == CellState::dirty) return true;
        if (state == CellState::vacated &&
            video_.written(shown_segment, static_cast<uint16_t>(row * row_bytes + column * 2))) {
            return true;
        }
    }
    return false;
}

// The whole row from its start, not only what changed: whatever another program wrote
// between two paints, the row shows all of the run's text. Cells the run never wrote
// and did not blank are passed over.
void TerminalPainter::send_row(std::string& out, int row) {
    move_to_row_start(out, row);
    if (!rendition_reset_) {
        out += "\x1b[0m";
        rendition_reset_ = true;
    }
    const int shown_columns = std::min(geometry_.columns, static_cast<int>(pc_columns));
    int passed = 0;
    for (int column = 0; column < shown_columns; ++column) {
        const auto offset = static_cast<uint16_t>(row * row_bytes + column * 2);
        const bool written = video_.written(shown_segment, offset);
        if (!written && cells_[row * pc_columns + column] != CellState::dirty) {
            ++passed;
            continue;
        }
        if (passed > 0) {
            out += "\x1b[";
            append_number(out, passed);
            out += 'C';
            passed = 0;
        }
        send_glyph(out, written ? static_cast<uint8_t>(video_.load(shown_segment, offset) & 0xFF) : ' ');
    }
}

void TerminalPainter::send_glyph(std::string& out, uint8_t byte) const {
    const uint16_t code = pc_glyphs[byte];
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (!utf8_) {
        out += '?';
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// To the start of the row, relative to where the cursor stands; an absolute move only
// while the painter does not know that.
void TerminalPainter::move_to_row_start(std::string& out, int row) {
    if (!at_known_) {
        const int terminal = std::clamp(terminal_row(row), 1, geometry_.rows);
        send_position(out, terminal, 1);
        at_row_ = terminal - 1 - geometry_.row_offset;
        at_known_ = true;
        if (at_row_ == row) return;
    }
    if (row < at_row_) {
        out += "\x1b[";
        append_number(out, at_row_ - row);
        out += 'A';
    }
    for (; at_row_ < row; ++at_row_) {
        // A line feed, not a cursor move: on the terminal's bottom row it scrolls, so a
        // row below comes into view where a cursor move would stop.
        if (at_row_ >= bottom_shown_row()) --geometry_.row_offset;
        out += '\n';
    }
    at_row_ = row;
    out += '\r';
}

void TerminalPainter::move_to(std::string& out, int row, int column) {
    move_to_row_start(out, row);
    column = std::min(column, geometry_.columns - 1);
    if (column <= 0) return;
    out += "\x1b[";
    append_number(out, column);
    out += 'C';
}

void TerminalPainter::send_position(std::string& out, int terminal_row, int terminal_column) {
    out += "\x1b[";
    append_number(out, terminal_row);
    out += ';';
    append_number(out, terminal_column);
    out += 'H';
}

}  // namespace pc::host
