/*
 * Checks how a run reports errors: the code comes back as the run's status, and a line with the
 * code and a pgm-ctr goes to the screen. The tests prepare a SimRun, add files and faults where
 * needed, start the program through run, then read back the screen, cursor and output. Faults must
 * be added before run, because they fire on a numbered DOS call inside it.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/sim_run.h"

namespace {

using pc::sim::DosFault;
using pc::sim::DosFunction;
using test_support::SimRun;

// A cell takes two bytes, character low and attribute high, so a row is 160 bytes and row 7 starts
// at offset 960. Trailing blanks are cut, so the report's final blank has to be checked through
// the cursor instead.
std::string row_text(SimRun& sim, int row) {  // 1-based, as written
    std::string text;
    for (int column = 0; column < 80; ++column) {
        const uint16_t offset = static_cast<uint16_t>((row - 1) * 160 + column * 2);
        text += static_cast<char>(sim.machine.video().load(pc::VideoMemory::colour_segment, offset) & 0xFF);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

TEST(ErrorReport, ReportIsOneLineWithTwoBlanksAndATrailingBlank) {
    SimRun sim;
    // Counted from 0, so the cursor stands in the sixth row; the report starts a new line at the
    // left of the seventh.
    sim.machine.set_cursor({0x0607, 5, 7});
    EXPECT_EQ(sim.run(" NOSUCH.TXT"), 53);
    EXPECT_EQ(row_text(sim, 7), "Error 53  at pgm-ctr: 153");
    // The cursor rests right after the final blank: no line end follows.
    EXPECT_EQ(sim.machine.bios_cursor().row, 6);
    // The text fills columns 0 to 24 and its blank column 25.
    EXPECT_EQ(sim.machine.bios_cursor().column, 26);
    const uint16_t attribute = sim.machine.video().load(pc::VideoMemory::colour_segment, 6 * 160) >> 8;
    EXPECT_EQ(attribute, 0x07);
}

TEST(ErrorReport, ErrorAfterProgressScrollsAndReportsOnRow24) {
    SimRun sim;
    sim.machine.disk().add_file("IN.TXT", "one\r\ntwo\r\nthree\r\n");
    // 17 bytes of input, then room for two records and "003", TAB and "th".
    sim.machine.disk().set_capacity(17 + 9 + 9 + 6);
    // The write of "three" finds room for two of its five characters, and that partial write gives
    // 61.
    EXPECT_EQ(sim.run(" IN.TXT"), 61);
    EXPECT_EQ(row_text(sim, 23), "002");
    EXPECT_EQ(row_text(sim, 24), "Error 61  at pgm-ctr: 318");
    EXPECT_EQ(sim.output(), "001\tone\r\n002\ttwo\r\n003\tth");
}

struct FailingCall {
    const char* name;
    DosFault fault;
    int32_t pgm_ctr;
    uint16_t code;
};

class EachCall : public ::testing::TestWithParam<FailingCall> {};

TEST_P(EachCall, ReportsItsOwnPgmCtr) {
    SimRun sim;
    // The long line does not fit in the first block, so the refill read comes before any record is
    // written.
    sim.machine.disk().add_file("IN.TXT", std::string(200, 'a') + "\r\nb\r\n");
    sim.machine.disk().add_fault(GetParam().fault);
    EXPECT_EQ(sim.run(" IN.TXT"), GetParam().code);
    const std::string expected = "Error " + std::to_string(GetParam().code) + "  at pgm-ctr: " +
                                 std::to_string(GetParam().pgm_ctr) + " \n";
    // Progress may stand above the report, as in second_record, so the comparison starts at
    // "Error"; it runs to the end of the screen, so text after the report fails too.
    EXPECT_EQ(sim.machine.screen_text().substr(sim.machine.screen_text().find("Error")), expected);
}

// Occurrences count per DOS function. A record takes four writes (number, tab, text, line end), so
// write 5 is the second record's number and shares pgm-ctr 304 with write 1.
INSTANTIATE_TEST_SUITE_P(
    DosFaults, EachCall,
    ::testing::Values(
        FailingCall{"open_input", DosFault::error(DosFunction::open, 1, 5), 153, 75},
        FailingCall{"input_length", DosFault::error(DosFunction::seek, 1, 6), 153, 51},
        FailingCall{"first_block", DosFault::critical(DosFunction::read, 1, 2), 153, 71},
        FailingCall{"create_output", DosFault::critical(DosFunction::create, 1, 0), 178, 70},
        FailingCall{"output_rewind", DosFault::critical(DosFunction::seek, 4, 2), 178, 71},
        FailingCall{"refill", DosFault::critical(DosFunction::read, 2, 4), 204, 72},
        FailingCall{"number_text", DosFault::critical(DosFunction::write, 1, 10), 304, 72},
        FailingCall{"tab", DosFault::critical(DosFunction::write, 2, 1), 311, 57},
        FailingCall{"line_text", DosFault::short_write(3, 10), 318, 61},
        FailingCall{"line_end", DosFault::short_write(4, 1), 320, 61},
        FailingCall{"second_record", DosFault::critical(DosFunction::write, 5, 9), 304, 27}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorReport, PendingFloatingPointErrorWinsOverTheFailingCall) {
    SimRun sim;
    sim.machine.disk().add_file("IN.TXT", "abc\r\n");
    numlines::System& system = *sim.system;
    // Two trapped exceptions before a failing write: the first one's code is reported,
    // with the pgm-ctr of the write.
    DosFault fault = DosFault::critical(DosFunction::write, 1, 10);
    fault.action = [&system] {
        uint16_t none = 0;
        system.fp.pending_fp_error.compare_exchange_strong(none, 11);
        // A failed exchange would leave the value it found in none. Reset to 0, the second store
        // can again succeed only if nothing is pending, and 11 already is.
        none = 0;
        system.fp.pending_fp_error.compare_exchange_strong(none, 6);
    };
    sim.machine.disk().add_fault(fault);
    // Without the pending code, this write fault would give 57, as the "tab" case shows.
    EXPECT_EQ(sim.run(" IN.TXT"), 11);
    EXPECT_NE(sim.machine.screen_text().find("Error 11  at pgm-ctr: 304 "), std::string::npos);
}

TEST(ErrorReport, PendingErrorIsRaisedByTheNextCheck) {
    SimRun sim;
    sim.machine.disk().add_file("IN.TXT", std::string(130, 'a') + "\r\n");
    numlines::System& system = *sim.system;
    // The read itself succeeds, so the error comes from a later check at 224, not from the refill
    // at 204.
    sim.machine.disk().add_fault(
        DosFault::during(DosFunction::read, 2, [&system] { system.fp.pending_fp_error.store(5); }));
    EXPECT_EQ(sim.run(" IN.TXT"), 5);
    EXPECT_NE(sim.machine.screen_text().find("Error 5  at pgm-ctr: 224 "), std::string::npos);
    EXPECT_EQ(sim.output(), "");
}

TEST(ProcessorHooks, DivideErrorInsideTheSystemGoesOnWithOverflowFlags) {
    SimRun sim;
    sim.machine.disk().add_file("IN.TXT", "");
    ASSERT_EQ(sim.run(" IN.TXT"), 0);
    // The hooks are removed at the end; put the system's back to raise on them.
    numlines::System& system = *sim.system;
    sim.machine.bus().exchange_vector(pc::vector::divide_error, &system.divide_error_hook);
    EXPECT_EQ(sim.machine.raise_processor_exception(pc::vector::divide_error, true).flags, 0x0AC5);
}

TEST(ProcessorHooks, DivideErrorElsewhereAndOverflowTrapRaise) {
    struct Case {
        uint8_t vector;
        uint16_t code;
    };
    for (const Case c : {Case{pc::vector::divide_error, 11}, Case{pc::vector::overflow, 6}}) {
        SimRun sim;
        sim.machine.disk().add_file("IN.TXT", "x\r\n");
        sim.machine.disk().add_fault(DosFault::during(
            DosFunction::read, 1, [&sim, c] { sim.machine.raise_processor_exception(c.vector, false); }));
        EXPECT_EQ(sim.run(" IN.TXT"), c.code);
        EXPECT_NE(sim.machine.screen_text().find("Error " + std::to_string(c.code) + "  at pgm-ctr: 153 "),
                  std::string::npos);
        // This test puts no routine on the vector, so null means the hook has been taken off.
        EXPECT_EQ(sim.machine.bus().vector(c.vector), nullptr);
    }
}

}  // namespace
