/*
 * Checks the terminal painter by reading its output back through a small terminal model. Console
 * calls write into a simulated PC's video memory, whose observer, the fixture, passes each change
 * on to the painter. A paint or release then asks the painter for bytes, which are kept in `sent`
 * and fed to the model, so a test can compare either the exact bytes or the rows and cursor they
 * lead to. A fixture test calls start first, because the painter and the model do not exist before
 * it. The glyph test drives a painter without the fixture.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "frame/system.h"
#include "numtext/strings.h"
#include "pc/host/screen/terminal_painter.h"
#include "pc/sim/sim_machine.h"

namespace {

using pc::host::TerminalGeometry;
using pc::host::TerminalPainter;

// Just enough of a VT100 to read back what the painter sends: cursor addressing and
// relative moves, the scroll region, index and line feed, lines deleted and inserted,
// erase characters, cursor visibility and the bell.
class ModelTerminal {
public:
    // Cells start as dots, so a cell nothing was sent for differs from one blanked with a space.
    ModelTerminal(int rows, int columns)
        : rows_(rows), columns_(columns), cells_(rows, std::string(columns, '.')), bottom_(rows - 1) {}

    // Fills row 1 with A, row 2 with B and so on. The letters are put on the model and not into
    // the PC's video memory, so a letter found on another row shows that the terminal itself moved
    // its text.
    void show_shell_text() {
        for (int row = 0; row < rows_; ++row) cells_[row] = std::string(columns_, static_cast<char>('A' + row % 26));
    }
    void feed(const std::string& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == 'D') {
                index();
                ++i;
            } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                // The sequence runs to its first letter, the final byte: for ESC [24;1H, control
                // gets 24;1 and H. One cut off by the end of the bytes gets a null final byte and
                // fails there as unexpected.
                size_t end = i + 2;
                while (end < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[end]))) ++end;
                control(bytes.substr(i + 2, end - i - 2), bytes[end]);
                i = end;
            } else if (c == '\a') {
                ++bells;
            } else if (c == '\r') {
                column_ = 0;
            } else if (c == '\n') {
                index();
            } else if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) {
                // continuation byte of a glyph already placed
            } else {
                put(static_cast<unsigned char>(c) >= 0x80 ? '*' : c);
            }
        }
    }
    // A resize that shrinks the terminal as tmux does: the top rows leave the screen,
    // and the cursor moves with its line.
    void drop_top_rows(int count) {
        cells_.erase(cells_.begin(), cells_.begin() + count);
        rows_ -= count;
        // The cursor must stand below the dropped rows, or row_ turns negative. With 9 of 25 rows
        // dropped, a cursor on row 24 ends on row 15.
        row_ -= count;
        bottom_ = rows_ - 1;
    }
    // Another program's output at the cursor.
    void write_text(const std::string& text) { feed(text); }
    // Where another program left the cursor, 1-based.
    void place_cursor(int terminal_row, int terminal_column) {
        row_ = terminal_row - 1;
        column_ = terminal_column - 1;
    }
    std::string row(int terminal_row) const { return cells_[terminal_row - 1]; }  // 1-based
    int cursor_row() const { return row_ + 1; }
    int cursor_column() const { return column_ + 1; }
    bool cursor_visible = true;
    int bells = 0;
    bool region_reset() const { return top_ == 0 && bottom_ == rows_ - 1; }

private:
    void put(char c) {
        // The model does not wrap: at the right edge the cursor stays on the last column and
        // further text overwrites that cell.
        if (column_ < columns_) cells_[row_][column_] = c;
        if (column_ < columns_ - 1) ++column_;
    }
    void index() {
        // A scroll happens when the cursor is on the region's bottom row; elsewhere the cursor
        // moves down and stops at the last row. A scroll leaves the cursor in place and the rows
        // outside the region alone.
        if (row_ != bottom_) {
            row_ = std::min(row_ + 1, rows_ - 1);
            return;
        }
        for (int r = top_; r < bottom_; ++r) cells_[r] = cells_[r + 1];
        cells_[bottom_] = std::string(columns_, ' ');
    }
    void control(const std::string& parameters, char final_byte) {
        std::vector<int> values;
        std::string digits;
        // The added semicolon closes the last number: 24;1 gives 24 and 1, an empty string gives a
        // single 0, and ?25 gives 25 because the question mark is skipped.
        for (const char c : parameters + ";") {
            if (c == ';') {
                values.push_back(digits.empty() ? 0 : std::stoi(digits));
                digits.clear();
            } else if (c != '?') {
                digits += c;
            }
        }
        switch (final_byte) {
        case 'H':
            row_ = std::clamp(values.at(0) - 1, 0, rows_ - 1);
            column_ = std::clamp(values.at(1) - 1, 0, columns_ - 1);
            break;
        case 'r':
            // Without two numbers the region is the whole screen again. Either way the cursor goes
            // home, so the sender has to place it anew.
            top_ = values.size() == 2 ? values[0] - 1 : 0;
            bottom_ = values.size() == 2 ? values[1] - 1 : rows_ - 1;
            row_ = column_ = 0;
            break;
        case 'A':
            row_ = std::max(row_ - std::max(values.at(0), 1), 0);
            break;
        case 'C':
            column_ = std::min(column_ + std::max(values.at(0), 1), columns_ - 1);
            break;
        case 'M':
        case 'L':
            // Deleting closes the gap from below and adds a blank last row; inserting pushes the
            // last row off. Both work from the cursor's row to the bottom of the screen whatever
            // the scroll region, and a count of 0 means 1.
            for (int n = 0; n < std::max(values.at(0), 1); ++n) {
                if (final_byte == 'M') {
                    cells_.erase(cells_.begin() + row_);
                    cells_.push_back(std::string(columns_, ' '));
                } else {
                    cells_.insert(cells_.begin() + row_, std::string(columns_, ' '));
                    cells_.pop_back();
                }
            }
            column_ = 0;
            break;
        case 'X':
            for (int n = 0; n < values.at(0) && column_ + n < columns_; ++n) cells_[row_][column_ + n] = ' ';
            break;
        case 'l':
        case 'h':
            ASSERT_EQ(values.at(0), 25);
            cursor_visible = final_byte == 'h';
            break;
        case 'm':
            break;
        default:
            ADD_FAILURE() << "unexpected control " << parameters << final_byte;
        }
    }

    int rows_, columns_;
    std::vector<std::string> cells_;
    int row_ = 0, column_ = 0, top_ = 0, bottom_;
};

// The console on the in-memory machine, its screen watched by a painter.
class PainterTest : public ::testing::Test, private pc::VideoObserver {
protected:
    pc::sim::SimMachine machine;
    std::unique_ptr<numlines::StringSpace> strings = std::make_unique<numlines::StringSpace>();
    std::unique_ptr<numlines::System> system = std::make_unique<numlines::System>(machine, *strings);
    std::unique_ptr<TerminalPainter> painter;
    std::unique_ptr<ModelTerminal> terminal;
    std::string sent;

    // `row` and `column` are the PC cursor's, counted from 0. The geometry's offset is added to a
    // PC row to get its terminal row.
    void start(TerminalGeometry geometry, uint8_t row, uint8_t column, std::vector<std::string> environment = {},
               pc::host::TerminalKind kind = pc::host::TerminalKind::addressable) {
        machine.set_environment(environment);
        machine.set_ega_info({0x00, 0x10, 0x00, 0x00});  // a plain CGA, so CGASNOWCHK=Y paces
        machine.set_display_combination({0x00, 0x00});
        machine.set_cursor({0x0607, row, column});
        painter = std::make_unique<TerminalPainter>(machine.video(), geometry, false, kind);
        terminal = std::make_unique<ModelTerminal>(geometry.rows, geometry.columns);
        terminal->show_shell_text();
        // PC row 24, counted from 0, is terminal row 40 with offset 15 and row 10 with offset -15.
        // A row off the terminal goes to the nearest one.
        terminal->place_cursor(std::clamp(row + 1 + geometry.row_offset, 1, geometry.rows), column + 1);
        // The observer is set after the painter is built, since its callbacks use the painter, and
        // before console_init, so that video changes from there on reach it.
        machine.video().set_observer(this);
        numlines::detect_display(system->machine, system->console);
        numlines::console_init(system->machine, system->console);
        sync_cursor();
        system->strings.reset(numlines::StringSpace::max_size);
    }
    // The painter is destroyed before the machine, so the observer must be gone by then.
    void TearDown() override { machine.video().set_observer(nullptr); }

    void put(const std::string& bytes) {
        numlines::console_put(system->machine, system->console,
                              {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    }
    // Writes at row 24, column 1, wherever the cursor was. The old text is not erased, so 99 over
    // 1234 leaves 9934.
    void progress(const std::string& text) {
        numlines::console_set_cursor(system->console, 24, 1);
        put(text);
    }
    void paint(bool final_state = false) {
        // Cursor moves do not come through the observer, so the painter is told of the cursor just
        // before it paints.
        sync_cursor();
        std::string out;
        painter->paint(out, final_state);
        sent += out;
        terminal->feed(out);
    }
    void restore_and_paint() {
        numlines::console_restore(system->machine, system->console);
        paint(true);
    }
    // Does not pass the PC cursor on first, unlike paint: the painter is to place the terminal's
    // cursor by the last text.
    void release() {
        std::string out;
        painter->release(out);
        sent += out;
        terminal->feed(out);
    }

private:
    void sync_cursor() {
        painter->set_cursor(machine.bios_cursor().row, machine.bios_cursor().column);
        // Bit 0x2000 of the cursor shape hides the cursor; the shape 0x0607 set in start has it
        // clear.
        painter->set_cursor_visible((machine.bios_cursor_shape() & 0x2000) == 0);
    }
    void cell_stored(uint16_t segment, uint16_t offset) override { painter->cell_stored(segment, offset); }
    void cells_moved(uint16_t segment, uint16_t destination, uint16_t source, uint16_t cells) override {
        painter->cells_moved(segment, destination, source, cells);
    }
    void cells_filled(uint16_t segment, uint16_t destination, uint16_t cells) override {
        painter->cells_filled(segment, destination, cells);
    }
};

// The shell text of a row before anything moved: row 1 is A, row 25 is Y, and the letters repeat
// after 26 rows.
std::string shell_row(int terminal_row, int columns = 80) {
    return std::string(columns, static_cast<char>('A' + (terminal_row - 1) % 26));
}

std::string with_text(std::string row, const std::string& text, int column = 1) {
    return row.replace(column - 1, text.size(), text);
}

TEST_F(PainterTest, ProgressTextIsDrawnOverTheShellTextAndNothingElse) {
    start({25, 80, 0}, 4, 10);
    // The cursor starts on row 5, so this carriage return just moves it down and nothing scrolls.
    put("\r");
    progress("001");
    progress("1234");
    progress("99");
    paint();
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(terminal->row(row), row == 24 ? with_text(shell_row(24), "9934") : shell_row(row)) << row;
    }
    EXPECT_FALSE(terminal->cursor_visible);
    restore_and_paint();
    EXPECT_TRUE(terminal->cursor_visible);
    EXPECT_EQ(terminal->cursor_row(), 24);
    EXPECT_EQ(terminal->cursor_column(), 3);
}

TEST_F(PainterTest, ScrollMovesTheShellTextAndKeepsRow25) {
    start({25, 80, 0}, 24, 5);
    put("\r");
    progress("001");
    paint();
    // A new line on row 25 scrolls rows 1 to 24 up by one, so row 1 shows B, and row 24 comes up
    // blank before 001 is written there.
    for (int row = 1; row <= 22; ++row) EXPECT_EQ(terminal->row(row), shell_row(row + 1)) << row;
    EXPECT_EQ(terminal->row(23), shell_row(24));
    EXPECT_EQ(terminal->row(24), with_text(std::string(80, ' '), "001"));
    EXPECT_EQ(terminal->row(25), shell_row(25));
    EXPECT_TRUE(terminal->region_reset());
}

TEST_F(PainterTest, ChangesBetweenPaintsCostOnePaintOfTheLastState) {
    start({25, 80, 0}, 3, 0);
    paint();
    sent.clear();
    for (int n = 1; n <= 100000; ++n) progress(std::to_string(n));
    paint();
    EXPECT_EQ(sent, "\x1b[24;1H\x1b[0m100000");
    sent.clear();
    progress("100001");
    paint();
    EXPECT_EQ(sent, "\r100001") << "from the row's start, the whole number";
    sent.clear();
    paint();
    EXPECT_EQ(sent, "");  // nothing changed, nothing sent
}

TEST_F(PainterTest, ScrollsAndWritesBetweenPaintsLandWhereTheyWouldOnAPc) {
    start({25, 80, 0}, 20, 0);
    // The first four words go on rows 21 to 24, then five and six each scroll once. So one ends on
    // row 19 over the letters of row 21, and five and six stand on rows scrolled in blank.
    put("one\rtwo\rthree\rfour\rfive\rsix");
    paint();
    EXPECT_EQ(terminal->row(25), shell_row(25));
    EXPECT_EQ(terminal->row(24), with_text(std::string(80, ' '), "six"));
    EXPECT_EQ(terminal->row(23), with_text(std::string(80, ' '), "five"));
    EXPECT_EQ(terminal->row(19), with_text(shell_row(21), "one"));
    EXPECT_EQ(terminal->row(20), with_text(shell_row(22), "two"));
    EXPECT_EQ(terminal->row(22), with_text(shell_row(24), "four"));
    EXPECT_EQ(terminal->row(1), shell_row(3));
}

TEST_F(PainterTest, PacedScrollReachesTheTerminalAsOneScroll) {
    start({25, 80, 0}, 23, 0, {"CGASNOWCHK=Y"});
    ASSERT_EQ(system->console.output, numlines::OutputPath::retrace_paced);
    put("x\ry");
    paint();
    EXPECT_EQ(terminal->row(1), shell_row(2));
    EXPECT_EQ(terminal->row(23), with_text(shell_row(24), "x"));
    EXPECT_EQ(terminal->row(24), with_text(std::string(80, ' '), "y"));
    EXPECT_EQ(terminal->row(25), shell_row(25));
}

TEST_F(PainterTest, TallerTerminalShowsThe25RowsThatEndAtTheCursor) {
    // The start-up cursor stood on terminal row 40: PC row 25 is terminal row 40.
    start({50, 80, 15}, 24, 0);
    put("\r");
    progress("042");
    paint();
    EXPECT_EQ(terminal->row(15), shell_row(15));  // above the PC screen: untouched
    EXPECT_EQ(terminal->row(16), shell_row(17));  // PC row 1 took PC row 2's text
    EXPECT_EQ(terminal->row(39), with_text(std::string(80, ' '), "042"));
    EXPECT_EQ(terminal->row(40), shell_row(40));
    EXPECT_EQ(terminal->row(41), shell_row(41));
}

TEST_F(PainterTest, ShorterAndNarrowerTerminalsShowWhatFits) {
    // Ten rows of 40 columns: PC rows 16 to 25, columns 1 to 40.
    start({10, 40, -15}, 24, 0);
    put("\r");
    // These 79 characters reach past the 40 columns shown: column 40 gets the first q and the rest
    // falls off the right edge.
    progress(std::string(39, 'p') + std::string(40, 'q'));
    // PC row 2 would be terminal row -13, so this text must not show anywhere.
    numlines::console_set_cursor(system->console, 2, 1);
    put("hidden row");
    paint();
    EXPECT_EQ(terminal->row(1), shell_row(2, 40));
    EXPECT_EQ(terminal->row(8), shell_row(9, 40));
    EXPECT_EQ(terminal->row(9), std::string(39, 'p') + "q");
    EXPECT_EQ(terminal->row(10), shell_row(10, 40));
    restore_and_paint();
    EXPECT_EQ(terminal->cursor_row(), 1);  // PC row 2 lies above the terminal: nearest row
}

TEST_F(PainterTest, OneShownRowOfTheScrollAreaIsBlankedByAScroll) {
    start({2, 80, -23}, 23, 0);
    progress("abc");
    // PC row 24 is terminal row 1, the one row of the scroll area in view, so no shown text can
    // move into it and its 80 cells must be blanked.
    put("\r");
    paint();
    EXPECT_EQ(terminal->row(1), std::string(80, ' '));
    EXPECT_EQ(terminal->row(2), shell_row(2));
}

TEST_F(PainterTest, FormFeedBlanksTheWholePcScreen) {
    start({25, 80, 0}, 5, 0);
    put("\x0C" "top");
    paint();
    EXPECT_EQ(terminal->row(1), with_text(std::string(80, ' '), "top"));
    for (int row = 2; row <= 25; ++row) EXPECT_EQ(terminal->row(row), std::string(80, ' ')) << row;
}

TEST_F(PainterTest, BellsBetweenPaintsRingTheTerminalOnce) {
    start({25, 80, 0}, 5, 0);
    painter->ring_bell();
    painter->ring_bell();
    paint();
    EXPECT_EQ(terminal->bells, 1);
    EXPECT_EQ(terminal->row(6), shell_row(6));
}

TEST_F(PainterTest, ReleaseShowsTheCursorAtTheStartOfTheLineBelowTheLastText) {
    start({25, 80, 0}, 24, 0);
    put("\r");
    progress("041");
    numlines::console_set_cursor(system->console, 5, 9);  // where the PC cursor stands does not count
    // No paint came before, so the release also has to draw the pending number.
    release();
    EXPECT_EQ(terminal->row(24), with_text(std::string(80, ' '), "041"));
    EXPECT_TRUE(terminal->cursor_visible);
    EXPECT_EQ(terminal->cursor_row(), 25);
    EXPECT_EQ(terminal->cursor_column(), 1);
}

TEST_F(PainterTest, RetakenTerminalShowsEveryWrittenCellAroundTheNewCursorRow) {
    start({25, 80, 0}, 24, 0);
    put("\r");
    progress("1999");
    paint();
    release();
    // The shell cleared the screen meanwhile and left its cursor on row 2.
    terminal = std::make_unique<ModelTerminal>(25, 80);
    terminal->place_cursor(2, 1);
    // The arguments are the rows, the columns and the cursor's row. PC row 24, where the number
    // goes, now lands on terminal row 2.
    painter->retake(25, 80, 2);
    progress("2000");
    paint();
    EXPECT_EQ(terminal->row(2), with_text(std::string(80, '.'), "2000"));  // whole, not only the digits that changed
    // Dots mean that nothing was drawn on these rows: blank PC cells must not wipe what the shell
    // shows.
    for (int row = 3; row <= 25; ++row) EXPECT_EQ(terminal->row(row), std::string(80, '.')) << row;
    EXPECT_EQ(terminal->row(1), std::string(80, '.'));
    EXPECT_FALSE(terminal->cursor_visible);
}

// Stopped after the new line before the first record and before the number: taken
// again with the cursor below the shell's line, the number lands on the cursor's row.
TEST_F(PainterTest, RetakenAfterOnlyTheFirstNewLineDrawsTheNumberOnTheCursorsRow) {
    start({25, 80, 0}, 24, 0);
    put("\r");
    paint();
    release();
    terminal = std::make_unique<ModelTerminal>(25, 80);
    terminal->place_cursor(25, 1);
    painter->retake(25, 80, 25);
    progress("001");
    paint();
    EXPECT_EQ(terminal->row(25), with_text(std::string(80, '.'), "001"));
    EXPECT_EQ(terminal->row(24), std::string(80, '.'));
}

// Cursor addressing or a scroll region, both of which name rows by number.
bool names_a_row(const std::string& sent) {
    for (size_t at = sent.find("\x1b["); at != std::string::npos; at = sent.find("\x1b[", at + 1)) {
        // The first byte past the digits and semicolons decides, so ESC [24;1H and ESC [1;24r
        // count, while ESC [2A and ESC [?25l do not.
        const size_t end = sent.find_first_not_of("0123456789;", at + 2);
        if (end != std::string::npos && (sent[end] == 'H' || sent[end] == 'r')) return true;
    }
    return false;
}

TEST_F(PainterTest, AReportedCursorIsNeverAddressedByRowNumber) {
    start({25, 80, 0}, 24, 0);
    painter->cursor_reported();
    put("\r");
    progress("001");
    paint();
    put("\rError 61  at pgm-ctr: 199 ");
    release();
    // Without row numbers, two scrolls that spare row 25 have to come from relative moves and from
    // deleted and inserted lines.
    EXPECT_FALSE(names_a_row(sent)) << testing::PrintToString(sent);
    // The report's new line scrolled rows 1 to 24 once more.
    EXPECT_EQ(terminal->row(22), shell_row(24));
    EXPECT_EQ(terminal->row(23), with_text(std::string(80, ' '), "001"));
    EXPECT_EQ(terminal->row(24), with_text(std::string(80, ' '), "Error 61  at pgm-ctr: 199 "));
    EXPECT_EQ(terminal->row(25), shell_row(25));
    EXPECT_EQ(terminal->cursor_row(), 25);
}

// The terminal shrank and moved its text before the run heard of it: the next update
// lands on the number's line, whole, and the report that follows still goes below it.
TEST_F(PainterTest, AfterAnUnannouncedShrinkTheNumberAndTheReportFollowTheirLine) {
    start({25, 80, 0}, 24, 0);
    painter->cursor_reported();
    put("\r");
    progress("1999");
    paint();
    terminal->drop_top_rows(9);  // 16 rows now; the painter still knows 25
    progress("2000");
    paint();
    // The number stood on row 24, and 24 - 9 is 15. Row 24, where the painter last drew it, no
    // longer exists.
    EXPECT_EQ(terminal->row(15), with_text(std::string(80, ' '), "2000"));
    EXPECT_EQ(terminal->row(14), shell_row(24)) << "the shell's text as the terminal moved it";
    put("\rError 61  at pgm-ctr: 199 ");
    paint();
    EXPECT_EQ(terminal->row(13), shell_row(24));
    EXPECT_EQ(terminal->row(14), with_text(std::string(80, ' '), "2000"));
    EXPECT_EQ(terminal->row(15), with_text(std::string(80, ' '), "Error 61  at pgm-ctr: 199 "));
    EXPECT_EQ(terminal->row(16), shell_row(25));
}

// Another program wrote lines between two updates: the next one goes to the start of
// the line the cursor is on and writes the whole number, not the digits that changed.
TEST_F(PainterTest, AfterAnotherProgramsOutputTheWholeNumberGoesOnTheCursorsLine) {
    start({25, 80, 0}, 24, 0);
    painter->cursor_reported();
    put("\r");
    progress("2724");
    paint();
    terminal->write_text("Traceback\r\n  line\r\n");
    // 2724 and 2733 share their first two digits, so sending the change alone would leave just 33
    // on the new line.
    progress("2733");
    paint();
    // Its second line feed scrolled the terminal on the bottom row.
    EXPECT_EQ(terminal->row(23), with_text(std::string(80, ' '), "2724Traceback"));
    EXPECT_EQ(terminal->row(24), with_text(shell_row(25), "  line"));
    EXPECT_EQ(terminal->row(25), with_text(std::string(80, ' '), "2733"));
}

TEST_F(PainterTest, AnchorIsThePcCursorBeforeAnyText) {
    start({25, 80, 0}, 7, 3);
    // Anchor rows are PC rows counted from 0: 7 is the start cursor's, and 23 is the row that
    // progress writes on.
    EXPECT_EQ(painter->anchor_row(), 7);
    progress("1");
    EXPECT_EQ(painter->anchor_row(), 23);
    put("\r");  // the error report's new line scrolls the number up
    EXPECT_EQ(painter->anchor_row(), 22);
}

struct DumbCase {
    const char* name;
    std::vector<std::string> steps;  // console output, one paint after each
    std::string sent;
};

class DumbTerminal : public PainterTest, public ::testing::WithParamInterface<DumbCase> {};

TEST_P(DumbTerminal, RewritesTheLineOfTheLastTextWithCarriageReturnsOnly) {
    start({25, 80, 0}, 24, 0, {}, pc::host::TerminalKind::dumb);
    for (const std::string& step : GetParam().steps) {
        if (step.rfind("progress:", 0) == 0) {
            progress(step.substr(9));
        } else {
            put(step);
        }
        paint();
    }
    release();
    EXPECT_EQ(sent, GetParam().sent);
    EXPECT_EQ(sent.find('\x1b'), std::string::npos);
}

// The first new line and an unchanged number send nothing, a changed number goes out after a
// carriage return, and the release ends the last line with CR LF unless no text was written.
INSTANTIATE_TEST_SUITE_P(
    Cases, DumbTerminal,
    ::testing::Values(
        DumbCase{"progress_in_place", {"\r", "progress:001", "progress:002", "progress:002", "progress:1000"},
                 "001\r002\r1000\r\n"},
        DumbCase{"error_report_on_a_line_of_its_own",
                 {"\r", "progress:007", "\rError 61  at pgm-ctr: 199 "},
                 "007\r\nError 61  at pgm-ctr: 199 \r\n"},
        DumbCase{"error_report_alone", {"\rError 53  at pgm-ctr: 153 "}, "Error 53  at pgm-ctr: 153 \r\n"},
        DumbCase{"nothing_written", {"\r"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The number goes on between two paints and the error report follows before the next:
// the line shows the final number before the report takes the line below.
TEST_F(PainterTest, DumbTerminalShowsTheFinalNumberAboveAReport) {
    const std::string report = "\rError 61  at pgm-ctr: 304 ";
    start({25, 80, 0}, 24, 0, {}, pc::host::TerminalKind::dumb);
    put("\r");
    progress("103");
    paint();
    // 113 is not painted before the report scrolls it up, so the painter has to send the line's
    // final text ahead of the report.
    progress("113");
    put(report);
    release();
    EXPECT_EQ(sent, "103\r113\r\nError 61  at pgm-ctr: 304 \r\n");
}

TEST_F(PainterTest, DumbTerminalShowsTheNumberAboveAReportThatCameBeforeAnyPaint) {
    start({25, 80, 0}, 24, 0, {}, pc::host::TerminalKind::dumb);
    put("\r");
    progress("113");
    put("\rError 61  at pgm-ctr: 304 ");
    release();
    EXPECT_EQ(sent, "113\r\nError 61  at pgm-ctr: 304 \r\n");
}

TEST_F(PainterTest, DumbTerminalRewritesAShorterTextOverTheLongerOne) {
    start({25, 80, 0}, 24, 0, {}, pc::host::TerminalKind::dumb);
    progress("12345");
    paint();
    numlines::console_set_cursor(system->console, 24, 1);
    // Byte 23 * 160 = 3680 starts row 24, at 2 bytes for each of 80 cells; 0x0720 is a space with
    // attribute 7. The fill reaches the painter through the observer.
    machine.video().fill(pc::VideoMemory::colour_segment, 23 * 160, 0x0720, 80);
    progress("ab");
    paint();
    // The three spaces cover 345, and the second carriage return and text leave the cursor right
    // after ab.
    EXPECT_EQ(sent, "12345\rab   \rab");
}

TEST(TerminalPainterGlyphs, PcCharactersBecomeUnicodeOnAUtf8Terminal) {
    pc::VideoMemory video;
    TerminalPainter painter(video, {25, 80, 0}, true);
    // A cell word holds the character in its low byte and the attribute in its high byte, so
    // 0x07C9 is character C9 with attribute 7.
    video.store(0xB800, 0, 0x07C9);  // ╔
    video.store(0xB800, 2, 0x0701);  // ☺
    video.store(0xB800, 4, 0x0700);  // blank
    video.store(0xB800, 6, 0x0782);  // é
    // No observer is set on this video memory, so the painter is told of each 2-byte cell by hand.
    for (uint16_t offset = 0; offset < 8; offset += 2) painter.cell_stored(0xB800, offset);
    std::string out;
    painter.paint(out);
    EXPECT_NE(out.find("\u2554\u263A \u00E9"), std::string::npos) << out;
}

}  // namespace
