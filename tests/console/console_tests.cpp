#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "frame/run_error.h"
#include "frame/system.h"
#include "numtext/strings.h"
#include "pc/sim/sim_machine.h"
#include "support/run_error_matchers.h"

namespace {

using numlines::DisplayAdapter;
using numlines::OutputPath;

// As a signed 16-bit value this is -32768. In the cursor table it leaves its coordinate as it was,
// whereas -1 is refused like other positions off the screen.
constexpr int16_t keep = static_cast<int16_t>(0x8000);

// A console on the in-memory machine, set up the way start-up sets it up.
class ConsoleTest : public ::testing::Test {
protected:
    pc::sim::SimMachine machine;
    std::unique_ptr<numlines::StringSpace> strings = std::make_unique<numlines::StringSpace>();
    std::unique_ptr<numlines::System> system = std::make_unique<numlines::System>(machine, *strings);

    // Row and column are 0-based here, so start(3, 23, 0) puts the cursor at row 24, column 1. The
    // mode and cursor must be on the machine before detection and initialisation run. The 80 is
    // passed for 40-column modes too; the width the helpers use comes from the console's mode
    // parameters instead.
    void start(uint8_t mode = 3, uint8_t row = 0, uint8_t column = 0, uint8_t page = 0) {
        machine.set_video_mode({mode, 80, page});
        machine.set_cursor({0x0607, row, column});
        numlines::detect_display(system->machine, system->console);
        numlines::console_init(system->machine, system->console);
        // write() builds its text as a string in this space, so the space has to be set up before
        // the first write().
        system->strings.reset(numlines::StringSpace::max_size);
    }
    numlines::Console& console() { return system->console; }
    // Passes pointer and length, so a NUL inside the bytes is output like any other and does not
    // end them.
    void put(const std::string& bytes) {
        numlines::console_put(system->machine, system->console,
                              {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    }
    // Unlike put(), this takes the progress-text path: it can start a new line before the text,
    // and it can end the run by throwing when a break is pending.
    void write(const std::string& text) {
        numlines::console_write(system->machine, system->console, system->strings, system->run_ending,
                                numlines::make_string(system->strings,
                                                      {reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
    }
    uint16_t segment() const { return system->console.mode_parameters.video_segment; }
    int width() const { return system->console.mode_parameters.columns; }
    // Adds the active page's offset, so a position means the same on any page. Row 24, column 1 in
    // 80 columns gives index 1840 and byte offset 3680 within the page.
    uint16_t cell(int row, int column) {  // 1-based
        const int index = (row - 1) * width() + column - 1;
        return machine.video().load(segment(), static_cast<uint16_t>(system->console.page_offset + index * 2));
    }
    // The row's characters, trailing blanks and empty cells dropped.
    std::string row_text(int row) {
        std::string text;
        // Only the low byte is kept, so text comparisons ignore the attribute. Empty cells in
        // front of text stay in the string as NULs, which is what lets callers use substr with a
        // column index.
        for (int column = 1; column <= width(); ++column) text += static_cast<char>(cell(row, column) & 0xFF);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
        return text;
    }
    // Puts text into video memory the way an earlier program would have left it.
    void preset_row(int row, const std::string& text) {
        // Call it after start(), since segment() reads the mode parameters. The row length is
        // fixed at 80 columns and the page at 0. Attribute 1Eh differs from the console's 07h, so
        // a cell left alone can be told from one written again; the store also marks the cells as
        // written.
        for (size_t i = 0; i < text.size(); ++i) {
            machine.video().store(segment(), static_cast<uint16_t>((static_cast<size_t>(row - 1) * 80 + i) * 2),
                                  static_cast<uint16_t>(0x1E00 | static_cast<uint8_t>(text[i])));
        }
    }
    // Reads the console's own position, not the machine's BIOS cursor, which stays where it was
    // while the run goes on.
    std::pair<int, int> cursor() { return {console().row + 1, console().column + 1}; }
};

// --- Control codes and glyphs.

struct ControlCase {
    // Becomes part of the generated test's name, so it must be unique within its table and hold
    // only letters, digits and underscores.
    const char* name;
    int start_row, start_column;  // 1-based
    std::string bytes;
    int end_row, end_column;
};

class ControlCodes : public ConsoleTest, public ::testing::WithParamInterface<ControlCase> {};

// The table gives 1-based positions and start() wants 0-based ones, hence the subtraction;
// cursor() converts back for the comparison.
TEST_P(ControlCodes, MoveTheCursor) {
    const ControlCase& c = GetParam();
    start(3, static_cast<uint8_t>(c.start_row - 1), static_cast<uint8_t>(c.start_column - 1));
    put(c.bytes);
    EXPECT_EQ(cursor(), std::make_pair(c.end_row, c.end_column));
}

// The edges differ by direction. Left from column 1 goes to the end of the row above, (3, 1) to
// (2, 80), but right at column 80 stays. Down stops at row 24 and also on row 25, while a line end
// from either of those rows finishes at row 24, column 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlCodes,
    ::testing::Values(ControlCase{"lf", 5, 10, "\n", 6, 1}, ControlCase{"cr_is_lf", 5, 10, "\r", 6, 1},
                      ControlCase{"home", 12, 40, "\x0B", 1, 1}, ControlCase{"right", 3, 3, "\x1C", 3, 4},
                      ControlCase{"right_at_last_column_stays", 3, 80, "\x1C", 3, 80},
                      ControlCase{"left", 3, 3, "\x1D", 3, 2},
                      ControlCase{"left_from_column_1_to_row_above", 3, 1, "\x1D", 2, 80},
                      ControlCase{"left_at_home_stays", 1, 1, "\x1D", 1, 1}, ControlCase{"up", 7, 9, "\x1E", 6, 9},
                      ControlCase{"up_on_row_1_stays", 1, 9, "\x1E", 1, 9},
                      ControlCase{"down", 7, 9, "\x1F", 8, 9}, ControlCase{"down_on_row_24_stays", 24, 9, "\x1F", 24, 9},
                      ControlCase{"down_on_row_25_stays", 25, 9, "\x1F", 25, 9},
                      ControlCase{"bell_does_not_move", 4, 4, "\x07", 4, 4},
                      ControlCase{"lf_on_row_23", 23, 5, "\n", 24, 1},
                      ControlCase{"lf_on_row_24_stays", 24, 5, "\n", 24, 1},
                      ControlCase{"lf_on_row_25_goes_to_24", 25, 5, "\n", 24, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, EveryOtherByteIsAGlyphWithTheTextAttribute) {
    start(3, 2, 0);
    // The explicit length of 10 is needed because the first byte is NUL: built from the pointer
    // alone, the string would be empty and the loop below would check nothing.
    const std::string glyphs{"\x00\x01\x06\x08\x0E\x1B\x20\x7F\x80\xFF", 10};
    put(glyphs);
    for (size_t i = 0; i < glyphs.size(); ++i) {
        EXPECT_EQ(cell(3, static_cast<int>(i) + 1), 0x0700 | static_cast<uint8_t>(glyphs[i])) << i;
    }
    // Ten glyphs from column 1 leave the cursor at column 11, so the NUL and the low codes in the
    // list each advance it by one like a letter.
    EXPECT_EQ(cursor(), std::make_pair(3, 11));
}

// Port 61h is shared with the keyboard hook's acknowledge, so the pulse is written
// with interrupts disabled.
TEST_F(ConsoleTest, BellPulsesTheSpeakerAndWritesNothing) {
    start(3, 4, 4);
    put("\x07");
    std::vector<uint8_t> speaker;
    // The machine records writes to all ports, so those to other ports are skipped. Just the two
    // low bits are compared, which leaves the pulse free to carry the port's other bits along
    // unchanged.
    for (const pc::sim::PortWrite& write : machine.port_writes()) {
        if (write.port != pc::port::system_control) continue;
        speaker.push_back(write.value & 0x03);
        EXPECT_TRUE(write.interrupts_disabled);
    }
    EXPECT_EQ(speaker, (std::vector<uint8_t>{0x03, 0x00}));
    // A depth of zero shows that each disabling of interrupts was paired with an enabling, even
    // though the writes themselves happened while disabled.
    EXPECT_EQ(machine.interrupt_disable_depth(), 0);
    EXPECT_EQ(cell(5, 5), 0);
}

// Unlike a scroll, which leaves row 25 alone, the form feed clears that row as well. The blank is
// 0720h, a space in attribute 07h, so the preset 1Eh attribute has to go too.
TEST_F(ConsoleTest, FormFeedBlanksAll25RowsAndHomes) {
    start(3, 10, 10);
    preset_row(1, "top");
    preset_row(25, "bottom");
    put("\x0C");
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(cell(row, 1), 0x0720) << row;
    EXPECT_EQ(cell(25, 80), 0x0720);
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
}

// A start column and the blanks expected from it. Stops lie 8 columns apart, at 1, 9, 17 and so
// on: from column 12 five blanks fill 12 to 16 and the cursor rests on 17.
struct TabCase {
    int start_column;  // 1-based
    int spaces;
};

class TabStops : public ConsoleTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabStops, WriteSpacesToTheNextStop) {
    start(3, 4, static_cast<uint8_t>(GetParam().start_column - 1));
    // Both rows are filled with '#' in attribute 1Eh, so a cell equal to 0720h can only have come
    // from the TAB. Counting those cells gives the number of blanks whatever column they begin at.
    preset_row(5, std::string(80, '#'));
    preset_row(6, std::string(80, '#'));
    put("\t");
    int blanks = 0;
    for (int column = 1; column <= 80; ++column) blanks += cell(5, column) == 0x0720;
    EXPECT_EQ(blanks, GetParam().spaces);
    // From column 73 eight blanks end at 81, one past the margin, which is expected as row 6,
    // column 1. From column 79 two blanks give 81 as well.
    const int end = GetParam().start_column + GetParam().spaces;  // 1-based, may be 81
    EXPECT_EQ(cursor(), end > 80 ? std::make_pair(6, 1) : std::make_pair(5, end));
    EXPECT_EQ(cell(6, 1) & 0xFF, '#');  // a TAB that reaches the margin wraps but writes nothing more
}

INSTANTIATE_TEST_SUITE_P(Table, TabStops,
                         ::testing::Values(TabCase{1, 8}, TabCase{2, 7}, TabCase{8, 1}, TabCase{9, 8},
                                           TabCase{12, 5}, TabCase{73, 8}, TabCase{79, 2}, TabCase{80, 1}));

// Begins at column 37, where the next stop would be 41. Four blanks fill 37 to 40, the cursor
// wraps, and the 'x' lands in the first column of row 2.
TEST_F(ConsoleTest, TabInA40ColumnModeStopsAtTheMargin) {
    start(1, 0, 36);
    put("\tx");
    EXPECT_EQ(cell(1, 40), 0x0720);
    EXPECT_EQ(cell(2, 1), 0x0700 | 'x');
    EXPECT_EQ(cursor(), std::make_pair(2, 2));
}

// --- Wrapping and scrolling.

TEST_F(ConsoleTest, ReachingTheMarginWrapsAtOnce) {
    // Begins at column 76, so the five letters fill 76 to 80 exactly. The wrap happens with the
    // last letter and does not wait for another one, which is why the cursor is already on row 11
    // before 'f' is written.
    start(3, 9, 75);
    put("abcde");
    EXPECT_EQ(row_text(10).substr(75), "abcde");
    EXPECT_EQ(cursor(), std::make_pair(11, 1));
    put("f");
    EXPECT_EQ(row_text(11), "f");
}

TEST_F(ConsoleTest, NewLineOnRow24ScrollsRows2To24UpAndKeepsRow25) {
    start(3, 23, 7);
    // Each row gets its own text, so a row that moved by the wrong distance, or was copied after
    // being overwritten, shows up as a wrong number.
    for (int row = 1; row <= 25; ++row) preset_row(row, "row " + std::to_string(row));
    put("\n");
    for (int row = 1; row <= 22; ++row) EXPECT_EQ(row_text(row), "row " + std::to_string(row + 1));
    EXPECT_EQ(row_text(23), "row 24");
    EXPECT_EQ(row_text(24), "");
    // Both ends of the freed row are checked in full, character and attribute, since row_text()
    // would take an empty cell for a blank.
    EXPECT_EQ(cell(24, 1), 0x0720);
    EXPECT_EQ(cell(24, 80), 0x0720);
    EXPECT_EQ(row_text(25), "row 25");
    EXPECT_EQ(cell(25, 1), 0x1E00 | 'r');  // untouched, its own attribute kept
    EXPECT_EQ(cursor(), std::make_pair(24, 1));
}

// Begins on row 25. The line end does not simply step up to row 24: it scrolls too, so the old row
// 24 is kept on row 23 and is not written over.
TEST_F(ConsoleTest, NewLineOnRow25MovesToRow24AndScrolls) {
    start(3, 24, 0);
    for (int row = 1; row <= 25; ++row) preset_row(row, "row " + std::to_string(row));
    put("\r");
    EXPECT_EQ(row_text(1), "row 2");
    EXPECT_EQ(row_text(23), "row 24");
    EXPECT_EQ(row_text(24), "");
    EXPECT_EQ(row_text(25), "row 25");
    EXPECT_EQ(cursor(), std::make_pair(24, 1));
}

TEST_F(ConsoleTest, WritingOnRow25WrapsIntoTheScrollArea) {
    // Begins at row 25, column 79. "xy" fills the last two columns, the wrap scrolls rows 1 to 24,
    // and 'z' goes to the freed row 24, while row 25 keeps its text.
    start(3, 24, 78);
    preset_row(24, "old 24");
    put("xyz");
    EXPECT_EQ(row_text(25).substr(78), "xy");
    EXPECT_EQ(row_text(23), "old 24");
    EXPECT_EQ(row_text(24), "z");
    EXPECT_EQ(cursor(), std::make_pair(24, 2));
}

TEST_F(ConsoleTest, ScrollIsOneBlockMoveAndOneFill) {
    struct Counter final : pc::VideoObserver {
        int stores = 0, moves = 0, fills = 0;
        uint16_t moved = 0, filled = 0;
        void cell_stored(uint16_t, uint16_t) override { ++stores; }
        void cells_moved(uint16_t, uint16_t, uint16_t, uint16_t cells) override {
            ++moves;
            moved = cells;
        }
        void cells_filled(uint16_t, uint16_t, uint16_t cells) override {
            ++fills;
            filled = cells;
        }
    } counter;
    start(3, 23, 0);
    // Attached after start(), so that changes made during initialisation are not counted.
    machine.video().set_observer(&counter);
    put("\n");
    // The observer is a local of this test and the machine outlives it, so the pointer must be
    // taken back before the observer goes out of scope.
    machine.video().set_observer(nullptr);
    EXPECT_EQ(counter.moves, 1);
    // Rows 2 to 24 are 23 rows of 80 cells, 1840 in one move; the fill then blanks the 80 cells of
    // row 24. No single stores may occur beside them.
    EXPECT_EQ(counter.moved, 23 * 80);
    EXPECT_EQ(counter.fills, 1);
    EXPECT_EQ(counter.filled, 80);
    EXPECT_EQ(counter.stores, 0);
}

// A progress text is one store of a run of cells, and the screen hears only of the
// cells that changed: the next number differs in its last digit alone.
TEST_F(ConsoleTest, ProgressTextIsOneRunOfChangedCells) {
    struct Runs final : pc::VideoObserver {
        std::vector<std::pair<uint16_t, uint16_t>> runs;  // first offset, cells
        // A single store is recorded as a run of one cell, so output done cell by cell would
        // appear here as several runs and fail the comparison.
        void cell_stored(uint16_t segment, uint16_t offset) override { cells_stored(segment, offset, 1); }
        void cells_moved(uint16_t, uint16_t, uint16_t, uint16_t) override {}
        void cells_filled(uint16_t, uint16_t, uint16_t) override {}
        void cells_stored(uint16_t, uint16_t destination, uint16_t cells) override { runs.emplace_back(destination, cells); }
    } observer;
    start(3, 23, 0);
    machine.video().set_observer(&observer);
    write("1000");
    numlines::console_set_cursor(system->console, 24, 1);
    write("1001");
    numlines::console_set_cursor(system->console, 24, 1);
    write("1001");
    machine.video().set_observer(nullptr);
    const uint16_t row_24 = 23 * 160;
    // The first text changes four empty cells from offset 3680. The second differs only in its
    // fourth character, 3 cells or 6 bytes further on, so one cell is reported at 3686. The third
    // changes nothing and is announced through cells_rewritten(), which this observer does not
    // record, so no third run appears.
    const std::vector<std::pair<uint16_t, uint16_t>> expected{{row_24, 4}, {row_24 + 6, 1}};
    EXPECT_EQ(observer.runs, expected);
    EXPECT_EQ(row_text(24), "1001");
    EXPECT_EQ(cursor(), std::make_pair(24, 5));
}

// A text of glyphs over cells an earlier program left is stored whole: the run's marks
// are new even where a character is the same.
TEST_F(ConsoleTest, RunOverCellsLeftByAnEarlierProgramMarksThemWritten) {
    start(3, 23, 0);
    // fill() clears the marks, where preset_row() would set them. The cells already hold just the
    // value that write() stores, so the marks are the only thing that can show the run stored
    // them.
    machine.video().fill(segment(), 23 * 160, 0x0731, 80);  // "1" in attribute 07h, not written
    write("11");
    EXPECT_TRUE(machine.video().written(segment(), 23 * 160));
    EXPECT_TRUE(machine.video().written(segment(), 23 * 160 + 2));
    // The third cell also holds "1" but lies beyond the two-character text, so its mark has to
    // stay clear.
    EXPECT_FALSE(machine.video().written(segment(), 23 * 160 + 4));
}

// --- console_write: the progress text.

struct WriteCase {
    const char* name;
    int start_row, start_column;
    std::string text;
    int text_row, text_column;  // where the text begins
    int end_row, end_column;
};

class ProgressWrite : public ConsoleTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ProgressWrite, PreWrapsOnlyWhenTheTextWouldRunPastTheMargin) {
    const WriteCase& c = GetParam();
    start(3, static_cast<uint8_t>(c.start_row - 1), static_cast<uint8_t>(c.start_column - 1));
    write(c.text);
    EXPECT_EQ(cursor(), std::make_pair(c.end_row, c.end_column));
    // The empty case must be skipped: its text column of 0 would become a huge index after the
    // subtraction, and substr would throw.
    if (!c.text.empty()) {
        EXPECT_EQ(row_text(c.text_row).substr(static_cast<size_t>(c.text_column - 1), 3), c.text.substr(0, 3));
    }
}

// Three characters from column 78 end exactly at 80 and stay on their row; from 79 they would end
// at 81, so a new line comes first. On row 24 the exact fill wraps and scrolls, which moves the
// text itself to row 23. The 170 characters start on row 6, fill rows 6 and 7, and put their last
// 10 on row 8, leaving the cursor at column 11.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressWrite,
    ::testing::Values(WriteCase{"fits", 24, 1, "001", 24, 1, 24, 4},
                      WriteCase{"exactly_fills_the_row", 10, 78, "abc", 10, 78, 11, 1},
                      WriteCase{"one_too_many_starts_a_new_line", 10, 79, "abc", 11, 1, 11, 4},
                      WriteCase{"exact_fill_on_row_24_scrolls", 24, 78, "abc", 23, 78, 24, 1},
                      WriteCase{"empty_writes_nothing", 10, 80, "", 0, 0, 10, 80},
                      WriteCase{"longer_than_the_width_wraps_over_rows", 5, 40, std::string(170, 'w'), 6, 1, 8, 11}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, ShorterProgressTextLeavesTheEndOfTheEarlierOne) {
    start(3, 5, 0);
    for (int row = 1; row <= 25; ++row) preset_row(row, "row " + std::to_string(row));
    numlines::console_set_cursor(system->console, 24, 1);
    // Nothing after the text is blanked. "row 24" becomes "123454" after this write and "999454"
    // after the next, so shorter text leaves the tail of what stood there.
    write("12345");
    numlines::console_set_cursor(system->console, 24, 1);
    write("999");
    EXPECT_EQ(row_text(24), "999454");  // over "row 24"
    EXPECT_EQ(row_text(1), "row 1");  // no scroll
    EXPECT_EQ(cursor(), std::make_pair(24, 4));
}

TEST_F(ConsoleTest, BreakPendingEndsTheRunBeforeWritingAndDiscardsKeys) {
    start(3, 23, 0);
    // Two keys are left waiting so that the empty buffer checked below proves the break path
    // discarded more than just one.
    machine.push_key(0x1E61);
    machine.push_key(0x3062);
    // Set directly, without going through the keyboard. console_write() acts on the flag before it
    // stores anything, so row 24 stays empty, and clears it on the way out.
    console().break_pending = true;
    EXPECT_THROW(write("007"), pc::sim::Terminated);
    EXPECT_EQ(row_text(24), "");
    EXPECT_EQ(machine.keys_waiting(), 0u);
    EXPECT_FALSE(console().break_pending);
    EXPECT_EQ(machine.bios_cursor_shape(), 0x0607);  // restored on the way out
}

// --- console_set_cursor.

struct CursorCase {
    uint8_t mode;
    int16_t row, column;
    bool accepted;
    int end_row, end_column;  // starting from row 3, column 7
};

class SetCursor : public ConsoleTest, public ::testing::WithParamInterface<CursorCase> {};

// A refused call must leave row, column and offset as they were, so refused cases expect the
// starting position, row 3, column 7.
TEST_P(SetCursor, AcceptsOnlyPositionsOnTheScreen) {
    const CursorCase& c = GetParam();
    start(c.mode, 2, 6);
    if (c.accepted) {
        numlines::console_set_cursor(system->console, c.row, c.column);
    } else {
        EXPECT_THAT([&] { numlines::console_set_cursor(system->console, c.row, c.column); },
                    test_support::raises(numlines::error_code::bad_argument));
    }
    EXPECT_EQ(cursor(), std::make_pair(c.end_row, c.end_column));
    // The console keeps the cell's byte offset beside row and column, and the two must agree after
    // accepted and refused calls alike. Row 24, column 1 in mode 3 gives 23 * 80 * 2 = 3680 beyond
    // the page's start.
    EXPECT_EQ(console().cursor_offset, console().page_offset + ((c.end_row - 1) * console().mode_parameters.columns +
                                                               c.end_column - 1) * 2);
}

// The column limit follows the mode: 80 is accepted in mode 3, but 41 is already refused in mode
// 1. A kept coordinate does not excuse a bad partner: with the row kept and column 81, or row 0
// and the column kept, the whole call is refused.
INSTANTIATE_TEST_SUITE_P(Table, SetCursor,
                         ::testing::Values(CursorCase{3, 24, 1, true, 24, 1}, CursorCase{3, 25, 1, true, 25, 1},
                                           CursorCase{3, 1, 80, true, 1, 80}, CursorCase{3, 26, 1, false, 3, 7},
                                           CursorCase{3, 0, 1, false, 3, 7}, CursorCase{3, 24, 0, false, 3, 7},
                                           CursorCase{3, 24, 81, false, 3, 7}, CursorCase{3, -1, 1, false, 3, 7},
                                           CursorCase{3, 26, 81, false, 3, 7}, CursorCase{1, 1, 40, true, 1, 40},
                                           CursorCase{1, 1, 41, false, 3, 7}, CursorCase{3, keep, 9, true, 3, 9},
                                           CursorCase{3, 12, keep, true, 12, 7}, CursorCase{3, keep, keep, true, 3, 7},
                                           CursorCase{3, keep, 81, false, 3, 7}, CursorCase{3, 0, keep, false, 3, 7}));

// --- Start-up: the adapter, the snow check, the shape and the palette.

struct AdapterCase {
    const char* name;
    std::vector<std::string> environment;
    uint8_t mode;
    pc::EgaInfo ega;
    pc::DisplayCombination combination;
    bool snow_check;
    uint8_t adapters;
};

// The second value, 10h, is what rules this one out: the table accepts 03h there and refuses 04h.
constexpr pc::EgaInfo no_ega{0x00, 0x10, 0x00, 0x00};
constexpr pc::EgaInfo ega_colour{0x00, 0x03, 0x00, 0x09};
constexpr pc::EgaInfo ega_mono{0x01, 0x03, 0x00, 0x09};
constexpr pc::DisplayCombination no_vga{0x00, 0x00};
// Both bytes count. 1Ah has to come first, and the table accepts 08h and 0Bh as the second byte
// but not 09h.
constexpr pc::DisplayCombination vga{0x1A, 0x08};

// Turns a flag into its byte, so that the rows below can combine several with | and compare them
// with the console's stored bits.
constexpr uint8_t bits(DisplayAdapter a) { return static_cast<uint8_t>(a); }
constexpr uint8_t colour = bits(DisplayAdapter::colour);
constexpr uint8_t mono = bits(DisplayAdapter::monochrome);

class Adapters : public ConsoleTest, public ::testing::WithParamInterface<AdapterCase> {};

TEST_P(Adapters, DecideTheSnowCheck) {
    const AdapterCase& c = GetParam();
    // These three inputs are read while start() detects the display and initialises the console,
    // so setting them afterwards would come too late.
    machine.set_environment(c.environment);
    machine.set_ega_info(c.ega);
    machine.set_display_combination(c.combination);
    start(c.mode);
    EXPECT_EQ(console().snow_check, c.snow_check);
    EXPECT_EQ(console().display_adapter.bits, c.adapters);
}

// By default the check is on for a colour mode with neither an EGA nor a VGA or MCGA found, and
// off otherwise. The variable overrides that both ways: y or True turns it on even for a VGA or
// monochrome, false or F turns it off. Other contents, such as 1, "no" or nothing, leave the
// default, as does a name in lower case.
INSTANTIATE_TEST_SUITE_P(
    Table, Adapters,
    ::testing::Values(
        AdapterCase{"plain_cga", {}, 3, no_ega, no_vga, true, colour},
        AdapterCase{"plain_cga_mode_0", {}, 0, no_ega, no_vga, true, colour},
        AdapterCase{"vga", {}, 3, ega_colour, vga, false, colour | bits(DisplayAdapter::ega_colour_display) |
                                                                     bits(DisplayAdapter::vga_or_mcga)},
        AdapterCase{"mcga_without_ega", {}, 3, no_ega, {0x1A, 0x0B}, false, colour | bits(DisplayAdapter::vga_or_mcga)},
        AdapterCase{"ega_colour", {}, 3, ega_colour, no_vga, false, colour | bits(DisplayAdapter::ega_colour_display)},
        AdapterCase{"ega_mono_display", {}, 7, ega_mono, no_vga, false, mono | bits(DisplayAdapter::ega_mono_display)},
        AdapterCase{"ega_cl_too_high_is_no_ega", {}, 3, {0x00, 0x03, 0x00, 0x0C}, no_vga, true, colour},
        AdapterCase{"ega_bh_2_is_no_ega", {}, 3, {0x02, 0x03, 0x00, 0x09}, no_vga, true, colour},
        AdapterCase{"ega_bl_4_is_no_ega", {}, 3, {0x00, 0x04, 0x00, 0x09}, no_vga, true, colour},
        AdapterCase{"vga_code_9_is_no_vga", {}, 3, no_ega, {0x1A, 0x09}, true, colour},
        AdapterCase{"vga_al_not_1a_is_no_vga", {}, 3, no_ega, {0x00, 0x08}, true, colour},
        AdapterCase{"mono_with_hercules_retrace", {}, 7, no_ega, no_vga, false, mono | bits(DisplayAdapter::hercules)},
        AdapterCase{"y_forces_on_a_vga", {"CGASNOWCHK=y"}, 3, ega_colour, vga, true,
                    colour | bits(DisplayAdapter::ega_colour_display) | bits(DisplayAdapter::vga_or_mcga)},
        AdapterCase{"true_forces_on_mono", {"CGASNOWCHK=True"}, 7, no_ega, no_vga, true,
                    mono | bits(DisplayAdapter::hercules)},
        AdapterCase{"false_forces_off_a_cga", {"CGASNOWCHK=false"}, 3, no_ega, no_vga, false, colour},
        AdapterCase{"f_after_a_blank", {"CGASNOWCHK F"}, 3, no_ega, no_vga, false, colour},
        AdapterCase{"one_leaves_the_default", {"CGASNOWCHK=1"}, 3, no_ega, no_vga, true, colour},
        AdapterCase{"empty_leaves_the_default", {"CGASNOWCHK="}, 3, no_ega, no_vga, true, colour},
        AdapterCase{"bare_name_leaves_the_default", {"CGASNOWCHK"}, 3, no_ega, no_vga, true, colour},
        AdapterCase{"lower_case_name_is_another_variable", {"cgasnowchk=F"}, 3, no_ega, no_vga, true, colour},
        AdapterCase{"n_is_not_no", {"CGASNOWCHK=no"}, 3, no_ega, no_vga, true, colour}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, PacedOutputOnlyInThe80ColumnColourModes) {
    // The variable forces the snow check on in all four modes, so the differences in output path
    // below come from the mode alone.
    machine.set_environment({"CGASNOWCHK=Y"});
    start(3);
    EXPECT_EQ(console().output, OutputPath::retrace_paced);
    start(2);
    EXPECT_EQ(console().output, OutputPath::retrace_paced);
    start(1);
    EXPECT_EQ(console().output, OutputPath::plain);
    start(7);
    EXPECT_EQ(console().output, OutputPath::plain);
}

// The same writing, with and without the snow check, must leave the same screen.
TEST(ConsoleSnowCheck, PacedOutputLeavesTheSameScreen) {
    const auto screen_after = [](const std::vector<std::string>& environment) {
        pc::sim::SimMachine machine;
        auto strings = std::make_unique<numlines::StringSpace>();
        auto system = std::make_unique<numlines::System>(machine, *strings);
        machine.set_environment(environment);
        machine.set_ega_info(no_ega);
        machine.set_display_combination(no_vga);
        machine.set_cursor({0x0607, 20, 70});
        for (uint16_t i = 0; i < 25 * 80; ++i) {
            machine.video().store(0xB800, static_cast<uint16_t>(2 * i), static_cast<uint16_t>(0x1700 | ('a' + i % 26)));
        }
        numlines::detect_display(system->machine, system->console);
        numlines::console_init(system->machine, system->console);
        const std::string text = "first\tline\rsecond\x1D\x1Ex\x1F\x1Cy long enough to wrap around the right margin "
                                 "of the screen once more\n\n\n\n\n";
        numlines::console_put(system->machine, system->console,
                              {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
        std::vector<uint16_t> cells;
        for (uint16_t i = 0; i < 25 * 80; ++i) {
            const auto offset = static_cast<uint16_t>(2 * i);
            cells.push_back(machine.video().load(0xB800, offset));
            cells.push_back(machine.video().written(0xB800, offset));
        }
        EXPECT_EQ(machine.interrupt_disable_depth(), 0);
        EXPECT_EQ(system->console.output,
                  environment.empty() ? OutputPath::retrace_paced : OutputPath::plain);
        cells.push_back(system->console.row);
        cells.push_back(system->console.column);
        return cells;
    };
    EXPECT_EQ(screen_after({}), screen_after({"CGASNOWCHK=F"}));
}

struct ShapeCase {
    uint8_t mode;
    uint16_t reported, saved;
};

class CursorShape : public ConsoleTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(CursorShape, IsCorrectedHiddenForTheRunAndRestoredAtTheEnd) {
    // start() is not used here because it sets the shape to 0607h, while these cases need their
    // own reported shape in place before initialisation.
    machine.set_video_mode({GetParam().mode, 80, 0});
    machine.set_cursor({GetParam().reported, 4, 2});
    numlines::detect_display(system->machine, system->console);
    numlines::console_init(system->machine, system->console);
    EXPECT_EQ(console().saved_shape, GetParam().saved);
    // Bit 2000h hides the cursor. Shapes that came in with it already set, such as 2607h, keep it,
    // so those cursors remain hidden after the restore as well.
    EXPECT_EQ(machine.bios_cursor_shape(), GetParam().saved | 0x2000);
    numlines::console_set_cursor(system->console, 24, 9);
    EXPECT_EQ(machine.bios_cursor().row, 4);  // the hidden cursor is not moved during the run
    numlines::console_restore(system->machine, system->console);
    EXPECT_EQ(machine.bios_cursor_shape(), GetParam().saved);
    // Restore brings the BIOS cursor to where the console's own position stands: row 24, column 9
    // set above becomes 23 and 8 counted from 0.
    EXPECT_EQ(machine.bios_cursor().row, 23);
    EXPECT_EQ(machine.bios_cursor().column, 8);
}

// 0607h is changed to 0B0Ch in mode 7 only. 0067h becomes 0607h in either mode. The hide bit is
// carried through a correction, so 2067h gives 2607h, and the remaining shapes are saved as
// reported.
INSTANTIATE_TEST_SUITE_P(Table, CursorShape,
                         ::testing::Values(ShapeCase{3, 0x0607, 0x0607}, ShapeCase{7, 0x0607, 0x0B0C},
                                           ShapeCase{7, 0x2607, 0x2B0C}, ShapeCase{3, 0x0067, 0x0607},
                                           ShapeCase{7, 0x0067, 0x0607}, ShapeCase{3, 0x2067, 0x2607},
                                           ShapeCase{7, 0x0B0C, 0x0B0C}, ShapeCase{3, 0x0D0E, 0x0D0E}));

struct PaletteCase {
    const char* name;
    uint8_t mode;
    pc::EgaInfo ega;
    std::vector<uint8_t> palette;  // empty: no reset
};

class EgaPalette : public ConsoleTest, public ::testing::WithParamInterface<PaletteCase> {};

TEST_P(EgaPalette, IsResetAtInitAndAtRestore) {
    machine.set_ega_info(GetParam().ega);
    start(GetParam().mode);
    numlines::console_restore(system->machine, system->console);
    const auto& set = machine.palettes_set();
    // Without an EGA the palette must not be touched at all, neither by initialisation nor by
    // restore.
    if (GetParam().palette.empty()) {
        EXPECT_TRUE(set.empty());
        return;
    }
    // One setting comes from initialisation and one from restore. A wrong count ends the test
    // here; otherwise both are compared whole, so their length has to match as well as their
    // values.
    ASSERT_EQ(set.size(), 2u);
    for (const auto& registers : set) {
        EXPECT_EQ(std::vector<uint8_t>(registers.begin(), registers.end()), GetParam().palette);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EgaPalette,
    ::testing::Values(PaletteCase{"colour_display", 3, ega_colour, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38,
                                                                     0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00}},
                      PaletteCase{"mono_display", 7, ega_mono, {0x00, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x00,
                                                                0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x00}},
                      PaletteCase{"no_ega", 3, no_ega, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Modes and pages.

TEST_F(ConsoleTest, MonochromeModeWritesAtB000) {
    start(7, 2, 0);
    put("mono");
    EXPECT_EQ(segment(), pc::VideoMemory::mono_segment);
    // Row 3 begins at byte 2 * 160 = 320. The two segments have separate cells in the video
    // memory, so the same offset at B800h must still be 0.
    EXPECT_EQ(machine.video().load(pc::VideoMemory::mono_segment, 2 * 160), 0x0700 | 'm');
    EXPECT_EQ(machine.video().load(pc::VideoMemory::colour_segment, 2 * 160), 0);
}

TEST_F(ConsoleTest, ActivePageOffsetsEveryCell) {
    start(3, 0, 0, 2);
    put("p");
    // Page 2 begins at 2000h, which is 1000h bytes for each page before it. The load uses the raw
    // offset because cell() adds the console's own page offset and would hide a wrong one.
    EXPECT_EQ(machine.video().load(pc::VideoMemory::colour_segment, 0x2000), 0x0700 | 'p');
    EXPECT_EQ(machine.video().load(pc::VideoMemory::colour_segment, 0), 0);
}

// start() still passes 80 with the mode, so wrapping after column 40 shows that the width is taken
// from the mode parameters.
TEST_F(ConsoleTest, FortyColumnModeWrapsAt40) {
    start(1, 0, 38);
    put("abc");
    EXPECT_EQ(cell(1, 39), 0x0700 | 'a');
    EXPECT_EQ(cell(1, 40), 0x0700 | 'b');
    EXPECT_EQ(cell(2, 1), 0x0700 | 'c');
    EXPECT_EQ(console().mode_parameters.page_size, 0x0800);
}

TEST_F(ConsoleTest, GraphicsModeKeepsTheCursorRulesButStoresNothing) {
    // Begins at row 24, column 79: 'a' and 'b' use up the row, the wrap keeps the cursor on row 24
    // as a scroll would, and 'c' leaves it at column 2.
    start(0x12, 23, 78);
    put("abc");
    EXPECT_EQ(console().output, OutputPath::not_shown);
    EXPECT_EQ(cursor(), std::make_pair(24, 2));
    // Looks at the marks and not the values, over the whole 32 KB of both windows. ASSERT stops at
    // the first marked cell, where EXPECT could report thousands.
    for (uint16_t offset = 0; offset < 0x8000; offset += 2) {
        ASSERT_FALSE(machine.video().written(pc::VideoMemory::colour_segment, offset));
        ASSERT_FALSE(machine.video().written(pc::VideoMemory::mono_segment, offset));
    }
    numlines::console_restore(system->machine, system->console);
    EXPECT_EQ(machine.bios_cursor().row, 23);
    EXPECT_EQ(machine.bios_cursor().column, 1);
}

TEST(ModeParameters, ModesWithoutARowTakeThe80ColumnTextRow) {
    // 83h is looked up as it stands and not taken for mode 3, so it gets plain output. The mode is
    // cast to int in the messages because a uint8_t would print as a character.
    for (const uint8_t mode : {0x08, 0x0C, 0x13, 0x83}) {
        const numlines::ModeParameters p = numlines::mode_parameters_for(mode);
        EXPECT_EQ(p.columns, 80) << int(mode);
        EXPECT_EQ(p.video_segment, pc::VideoMemory::colour_segment) << int(mode);
        EXPECT_EQ(p.output, numlines::CharacterOutput::plain) << int(mode);
    }
    // Two modes that do have a row of their own, to show that the lookup does not simply give the
    // default row for everything.
    EXPECT_EQ(numlines::mode_parameters_for(7).crtc_status_port, pc::port::crtc_status_mono);
    EXPECT_EQ(numlines::mode_parameters_for(2).output, numlines::CharacterOutput::paced_with_snow_check);
}

}  // namespace
