/*
 * Runs the whole numbering program on a simulated DOS machine and checks what a user would see. A
 * test puts its input on the simulated disk, and sets cursor, memory or a write hook where needed,
 * all before run() is called with the command tail. It then compares the exit code with the output
 * text, the screen, the recorded DOS calls or the free string space. A new SimRun for every run
 * keeps disk and screen from carrying over.
 */
#include <gtest/gtest.h>

#include "support/sim_run.h"
#include "support/test_support.h"

namespace {

using test_support::record;
using test_support::SimRun;

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct LineCase {
    const char* name;
    std::string input;
    std::string output;
};

class NumberingRun : public ::testing::TestWithParam<LineCase> {};

TEST_P(NumberingRun, WritesOneRecordPerLine) {
    SimRun sim;
    sim.machine.disk().add_file("IN.TXT", GetParam().input);
    // The lower-case name must still find IN.TXT.
    EXPECT_EQ(sim.run(" in.txt"), 0);
    EXPECT_EQ(sim.output(), GetParam().output);
}

const std::string long_line(300, 'x');

INSTANTIATE_TEST_SUITE_P(
    Lines, NumberingRun,
    ::testing::Values(
        LineCase{"empty_file", "", ""},
        LineCase{"two_lines", "abc\r\nde\r\n", "001\tabc\r\n002\tde\r\n"},
        LineCase{"empty_line", "\r\n", record(1, "")},
        LineCase{"no_line_end", "abc", record(1, "abc")},
        LineCase{"lone_cr", "abc\r", record(1, "abc")},
        LineCase{"lf_only", "a\nb\n", record(1, "a\nb\n")},
        LineCase{"cr_cr_lf", "a\r\r\nb", record(1, "a") + record(2, "") + record(3, "b")},
        LineCase{"cr_lf_lf_lf", "a\r\n\n\nb", record(1, "a") + record(2, "b")},
        LineCase{"cr_after_lf_is_data", "a\n\rb\r", record(1, "a\n\rb")},
        LineCase{"end_mark", "ab\x1A" "cd", record(1, "ab")},
        LineCase{"end_mark_after_line", "abc\r\n\x1A", record(1, "abc")},
        LineCase{"end_mark_first", "\x1A" "abc\r\n", ""},
        LineCase{"high_bytes", "\x80\xFF\t\x01\r\n", record(1, "\x80\xFF\t\x01")},
        LineCase{"line_of_255", std::string(255, 'y') + "\r\n", record(1, std::string(255, 'y'))},
        LineCase{"line_of_254", std::string(254, 'y') + "\r\n", record(1, std::string(254, 'y'))},
        LineCase{"line_of_300", long_line + "\r\nz",
                 record(1, long_line.substr(0, 255)) + record(2, long_line.substr(255)) + record(3, "z")},
        LineCase{"cut_between_lf_and_cr", std::string(254, 'y') + "\n\rq\r",
                 record(1, std::string(254, 'y') + "\n") + record(2, "\rq")},
        LineCase{"block_of_128_ending_cr_lf", std::string(126, 'k') + "\r\n", record(1, std::string(126, 'k'))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumberingRunNumbers, ThousandthLineHasNoLeadingZero) {
    SimRun sim;
    std::string input;
    for (int i = 0; i < 1000; ++i) input += "l\r\n";
    sim.machine.disk().add_file("IN.TXT", input);
    EXPECT_EQ(sim.run(" IN.TXT"), 0);
    const std::string out = sim.output();
    EXPECT_EQ(out.substr(0, 6), "001\tl\r");
    // Four digits, tab, letter, CR and LF make the 8 characters.
    EXPECT_EQ(out.substr(out.size() - 8), "1000\tl\r\n");
}

TEST(NumberingRunScreen, ProgressAtRow24) {
    SimRun sim;
    sim.machine.disk().add_file("IN.TXT", "abc\r\nde\r\n");
    sim.machine.set_cursor({0x0607, 3, 0});
    EXPECT_EQ(sim.run(" IN.TXT"), 0);
    EXPECT_EQ(sim.machine.screen_text(), "002\n");
    // BIOS rows count from 0, so 23 is the 24th row.
    EXPECT_EQ(sim.machine.bios_cursor().row, 23);
    EXPECT_EQ(sim.machine.bios_cursor().column, 3);
    EXPECT_EQ(sim.machine.bios_cursor_shape(), 0x0607);
}

TEST(NumberingRunErrors, MissingInputReportsFiftyThree) {
    SimRun sim;
    sim.machine.disk().add_file("OUTFILE.TXT", "keep");
    EXPECT_EQ(sim.run(" NOSUCH.TXT"), 53);
    EXPECT_EQ(sim.machine.screen_text(), "Error 53  at pgm-ctr: 153 \n");
    // An existing output file must survive when the input can't be opened.
    EXPECT_EQ(sim.output(), "keep");
}

TEST(NumberingRunErrors, EmptyCommandLineReportsSixtyFour) {
    for (const char* tail : {"", "   "}) {
        SimRun sim;
        EXPECT_EQ(sim.run(tail), 64);
        EXPECT_EQ(sim.machine.screen_text(), "Error 64  at pgm-ctr: 153 \n");
        EXPECT_FALSE(sim.machine.disk().exists("OUTFILE.TXT"));
    }
}

TEST(NumberingRunDos, OneWritePerItemAnd128ByteReads) {
    SimRun sim;
    sim.machine.disk().add_file("IN.TXT", std::string(200, 'a') + "\r\n");
    ASSERT_EQ(sim.run(" IN.TXT"), 0);
    std::vector<uint32_t> writes, reads;
    for (const auto& call : sim.machine.disk().calls()) {
        if (call.function == pc::sim::DosFunction::write) writes.push_back(call.size);
        if (call.function == pc::sim::DosFunction::read) reads.push_back(call.size);
    }
    // One record is number, tab, text and line end, in that order.
    EXPECT_EQ(writes, (std::vector<uint32_t>{3, 1, 200, 2}));
    // Sizes are those asked for: the second read gets only 74 of the 202 bytes, and that short
    // count ends the input without a third read.
    EXPECT_EQ(reads, (std::vector<uint32_t>{128, 128}));
}

}  // namespace

namespace {

// After every line only the two variables' values and the two file entries hold
// string space, whatever the lengths of the lines.
TEST(NumberingRunStringSpace, SpaceInUseDoesNotGrowFromLineToLine) {
    SimRun sim;
    std::string input;
    // 37 and 300 share no factor, so every length from 0 to 299 comes up ten times.
    for (int i = 0; i < 3000; ++i) input += std::string(static_cast<size_t>((i * 37) % 300), static_cast<char>('a' + i % 26)) + "\r\n";
    sim.machine.disk().add_file("IN.TXT", input);
    numlines::System& system = *sim.system;
    uint32_t lowest_free = numlines::StringSpace::max_size;
    int checks = 0;
    int writes = 0;
    // The first write of each record sees the line's values settled and nothing else.
    sim.machine.disk().add_fault(pc::sim::DosFault::during(pc::sim::DosFunction::write, 0, [&] {
        // Picking out the first write relies on four writes per record.
        if (writes++ % 4 != 0) return;
        // Each block costs 8 bytes beyond its text; an empty line text holds no block.
        const uint32_t in_use_by_values = system.run.number_text.length + 8 +
                                          (system.run.line_text.length ? system.run.line_text.length + 8 : 0);
        const uint32_t entries = (32 + 128 + 8) + (32 + 1 + 8);
        const uint32_t free_now = system.strings.free_bytes();
        if (free_now < lowest_free) lowest_free = free_now;
        // A piece less than 10 bytes larger than asked is taken whole: up to 9 bytes a block.
        const uint32_t whole_piece_slack = 4 * 9;
        EXPECT_GE(free_now + whole_piece_slack, 65500u - entries - in_use_by_values);
        ++checks;
    }));
    EXPECT_EQ(sim.run(" IN.TXT"), 0);
    EXPECT_GE(checks, 3000);  // lines over 255 characters make more records
    // Even one byte lost per record would use up this margin of 1,000.
    EXPECT_GT(lowest_free, 65500u - 1000u);
}

// The pgm-ctr value tells the two failing steps apart. With 8 bytes of overhead, a 4-character
// name takes exactly the 12 free bytes.
TEST(NumberingRunStringSpace, SmallestMemoryBlockStopsWithFourteen) {
    struct Case {
        const char* tail;
        const char* screen;
    };
    // 2,271 paragraphs leave 12 free bytes: a name of 5 characters or more does not fit
    // at the command text, a shorter one fits and the input entry does not.
    for (const Case c : {Case{" LONGNAME.TXT", "Error 14  at pgm-ctr: 133 \n"}, Case{" A.T", "Error 14  at pgm-ctr: 153 \n"}}) {
        SimRun sim;
        sim.machine.disk().add_file("A.T", "x\r\n");
        sim.machine.set_memory_paragraphs(2271);
        EXPECT_EQ(sim.run(c.tail), 14) << c.tail;
        EXPECT_EQ(sim.machine.screen_text(), c.screen) << c.tail;
    }
}

}  // namespace
