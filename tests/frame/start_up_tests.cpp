/*
 * Runs the whole program to check its start and its end: refusals for DOS version or memory, the
 * choice of floating-point unit, Ctrl+Break at different moments, and what is put back afterwards.
 * The StartUp fixture places its own routines on the watched vectors before the run, so that
 * restored vectors and passed-on keys can be recognised. Keys are pressed from callbacks inside
 * DOS calls, which fixes the exact point of the run they hit. Tests that need other machines or
 * several runs create their own SimRun.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "support/sim_run.h"
#include "support/test_support.h"

namespace {

using pc::sim::DosFault;
using pc::sim::DosFunction;
using test_support::SimRun;

constexpr uint8_t break_key = 0x46;
constexpr uint8_t ctrl = 0x04, left_shift = 0x02, alt = 0x08;

// The order matters: the fixture's before array runs parallel to this one, and keyboard_before
// relies on the keyboard vector being at index 3.
constexpr std::array<uint8_t, 6> watched_vectors = {pc::vector::divide_error, pc::vector::nmi,
                                                    pc::vector::overflow,     pc::vector::keyboard,
                                                    pc::vector::critical_error, pc::vector::timer};

// What each vector held before the system started; counts what was passed on to it.
class StartupRoutine final : public pc::InterruptRoutine {
public:
    void enter(pc::InterruptFrame&) override { ++entries; }
    int entries = 0;
};

// The output expected for lines(count): the same texts, each with its number in front.
std::string records(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += test_support::record(static_cast<uint32_t>(i), "line " + std::to_string(i));
    return text;
}

std::string lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\r\n";
    return text;
}

class StartUp : public ::testing::Test {
public:
    // Public because the lambdas in the Ending table call it from outside the class. The
    // occurrence counts all writes of the run, four to a record: 1 is the first record's number, 5
    // the second's.
    void press_ctrl_break_at_write(int occurrence, uint8_t shift_flags = ctrl) {
        sim.machine.disk().add_fault(DosFault::during(DosFunction::write, occurrence, [this, shift_flags] {
            sim.machine.press_key(break_key, shift_flags);
        }));
    }

protected:
    void SetUp() override {
        for (size_t i = 0; i < watched_vectors.size(); ++i) sim.machine.bus().exchange_vector(watched_vectors[i], &before[i]);
        sim.machine.disk().add_file("IN.TXT", lines(5));
    }

    // Compares addresses, so a vector left on a hook or cleared fails. The depth of 0 also shows
    // that every disabling of interrupts was undone.
    void expect_vectors_as_at_start() {
        for (size_t i = 0; i < watched_vectors.size(); ++i) {
            EXPECT_EQ(sim.machine.bus().vector(watched_vectors[i]), &before[i])
                << "vector " << int{watched_vectors[i]};
        }
        EXPECT_EQ(sim.machine.interrupt_disable_depth(), 0);
    }

    // Port writes that programme timer channel 0 to mode 3 with count 0.
    int standard_timer_programmings() const {
        // The three writes must follow each other directly: the control byte, then the low and
        // high byte of the count. The timer takes a count of 0 as 65536, the slowest rate.
        const std::vector<pc::sim::PortWrite>& writes = sim.machine.port_writes();
        int found = 0;
        // Written as i + 2 < size, since size - 2 would wrap round with fewer than two writes.
        for (size_t i = 0; i + 2 < writes.size(); ++i) {
            if (writes[i].port == pc::port::timer_control && writes[i].value == 0x36 &&
                writes[i + 1].port == pc::port::timer_channel0 && writes[i + 1].value == 0 &&
                writes[i + 2].port == pc::port::timer_channel0 && writes[i + 2].value == 0) {
                ++found;
            }
        }
        return found;
    }

    SimRun sim;
    std::array<StartupRoutine, watched_vectors.size()> before{};
    // Must stay below before, which it refers to.
    StartupRoutine& keyboard_before = before[3];
};

struct Refusal {
    const char* name;
    uint8_t dos_major;
    uint16_t paragraphs;
    const char* message;
};

class EachRefusal : public StartUp, public ::testing::WithParamInterface<Refusal> {};

// The refusal must come before anything is touched: no disk call, no output file, no vector
// changed and no timer programmed.
TEST_P(EachRefusal, WritesOnlyItsMessageAtTheCursorAndEnds) {
    sim.machine.set_dos_version(GetParam().dos_major, 0);
    sim.machine.set_memory_paragraphs(GetParam().paragraphs);
    sim.machine.set_cursor({0x0607, 4, 10});
    EXPECT_EQ(sim.run(" IN.TXT"), 1);
    const std::string message = GetParam().message;
    // Row 5 from column 11, nothing before or after it.
    EXPECT_EQ(sim.machine.screen_text(), std::string(10, ' ') + message + "\n");
    EXPECT_EQ(sim.machine.bios_cursor().row, 4);
    // The cursor stays on the message's row, right behind it: column 33 for the 23 characters of
    // the DOS message.
    EXPECT_EQ(sim.machine.bios_cursor().column, 10 + message.size());
    EXPECT_TRUE(sim.machine.disk().calls().empty());
    EXPECT_FALSE(sim.machine.disk().exists("OUTFILE.TXT"));
    expect_vectors_as_at_start();
    EXPECT_EQ(standard_timer_programmings(), 0);
}

// DOS 1 reports major version 0. The 2270 case is one paragraph below the least memory accepted,
// 2271, which the next test uses; its version is valid, so only memory can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Checks, EachRefusal,
    ::testing::Values(Refusal{"dos_1", 0, 0x9000, "Requires DOS #2.XX/3.XX"},
                      // The version is checked first.
                      Refusal{"dos_1_small_memory", 0, 100, "Requires DOS #2.XX/3.XX"},
                      Refusal{"memory_2270", 5, 2270, "Program too big to fit in memory"},
                      Refusal{"memory_tiny", 2, 16, "Program too big to fit in memory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartUp, EveryDosFrom2OnAndTheLeastMemoryPassTheChecks) {
    for (const uint8_t major : {2, 3, 4, 5, 7, 10}) {
        SimRun run;
        run.machine.disk().add_file("IN.TXT", lines(2));
        run.machine.set_dos_version(major, 0);
        // The cast makes gtest print the version as a number rather than as a character.
        EXPECT_EQ(run.run(" IN.TXT"), 0) << int{major};
        EXPECT_EQ(run.output(), records(2));
    }
    SimRun least;
    least.machine.disk().add_file("IN.TXT", lines(2));
    least.machine.set_memory_paragraphs(2271);
    least.run(" IN.TXT");
    // Past the checks: whatever the run then meets, the start was not refused.
    EXPECT_EQ(least.machine.screen_text().find("Program too big"), std::string::npos);
}

// The lambda gets the SimRun separately because sim is protected in StartUp and can't be reached
// through the fixture reference.
struct Ending {
    const char* name;
    std::function<void(StartUp&, SimRun&)> arrange;
    int status;
};

class EachEnd : public StartUp, public ::testing::WithParamInterface<Ending> {};

TEST_P(EachEnd, PutsTheVectorsAndTheTimerBack) {
    GetParam().arrange(*this, sim);
    EXPECT_EQ(sim.run(" IN.TXT"), GetParam().status);
    expect_vectors_as_at_start();
    // Once at start-up, once at the end; the speaker is off at the end.
    EXPECT_EQ(standard_timer_programmings(), 2);
    // Bits 0 and 1 of port 61h gate timer channel 2 and the speaker; both have to be clear.
    EXPECT_EQ(sim.machine.bus().in(pc::port::system_control) & 0x03, 0);
}

// A break ends with status 0 just like a normal end, so the status can't tell them apart;
// ended_by_break does.
INSTANTIATE_TEST_SUITE_P(
    Ends, EachEnd,
    ::testing::Values(
        Ending{"normal", [](StartUp&, SimRun&) {}, 0},
        Ending{"run_error", [](StartUp&, SimRun& sim) { sim.machine.disk().add_fault(DosFault::error(DosFunction::open, 1, 2)); }, 53},
        Ending{"ctrl_break", [](StartUp& test, SimRun&) { test.press_ctrl_break_at_write(1); }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartUp, CtrlBreakEndsTheRunAfterTheCurrentRecordAndDiscardsTypedKeys) {
    // During the second record's number text.
    press_ctrl_break_at_write(5);
    // Two typed keys, a and b, wait in the buffer with the scan code in the high byte. They are
    // still there when the run starts, so an empty buffer afterwards shows that the ending
    // discarded them.
    sim.machine.push_key(0x1E61);
    sim.machine.push_key(0x3062);
    EXPECT_EQ(sim.run(" IN.TXT"), 0);
    // The break arrives at the first of the second record's four writes, yet that record is
    // completed; the request is acted on only after it.
    EXPECT_EQ(sim.output(), records(2));
    EXPECT_EQ(sim.machine.keys_waiting(), 0U);
    // The second progress text is never shown, and no message either.
    EXPECT_EQ(sim.machine.screen_text(), "001\n");
    EXPECT_EQ(keyboard_before.entries, 0);
    EXPECT_TRUE(sim.ended_by_break) << "a stopped run is no success";
}

// Whether the first read is full (40 lines) or short (the 5-line file fits in one
// block): a break pending before it is not held, so the run stops after the first record.
TEST(StartUpBreak, CtrlBreakWhileOpeningEndsAfterTheFirstRecord) {
    // A block holds 128 bytes: the 351 bytes of 40 lines fill the first read, while the 40 bytes
    // of 5 lines leave it short.
    for (const int line_count : {40, 5}) {
        SCOPED_TRACE(line_count);
        SimRun sim;
        sim.machine.disk().add_file("IN.TXT", lines(line_count));
        sim.machine.disk().add_fault(DosFault::during(DosFunction::open, 1, [&sim] { sim.machine.press_key(break_key, ctrl); }));
        EXPECT_EQ(sim.run(" IN.TXT"), 0);
        EXPECT_EQ(sim.output(), records(1));
        EXPECT_TRUE(sim.ended_by_break);
    }
}

// A read that comes back short with a break pending holds what had arrived: the run
// numbers all of it, then ends as a break does, without showing the last number.
TEST_F(StartUp, CtrlBreakDuringAShortReadNumbersTheRestFirst) {
    // Replaces the fixture's five lines with 36 bytes, less than a block. The last line has no
    // line end, but its record is expected with one all the same.
    sim.machine.disk().add_file("IN.TXT", lines(4) + "part");
    sim.machine.disk().add_fault(DosFault::during(DosFunction::read, 1, [this] { sim.machine.press_key(break_key, ctrl); }));
    EXPECT_EQ(sim.run(" IN.TXT"), 0);
    EXPECT_EQ(sim.output(), records(4) + test_support::record(5, "part"));
    // Only one number is on the screen, as each display overwrites the one before.
    EXPECT_EQ(sim.machine.screen_text(), "004\n");
    EXPECT_TRUE(sim.ended_by_break);
}

TEST_F(StartUp, CtrlBreakDuringStartUpIsForgotten) {
    // The resize happens during start-up, when the hook is already on but the request is not yet
    // kept. A break during the later open does count, as the test above shows.
    sim.machine.set_resize_action([this] { sim.machine.press_key(break_key, ctrl); });
    EXPECT_EQ(sim.run(" IN.TXT"), 0);
    EXPECT_EQ(sim.output(), records(5));
    EXPECT_FALSE(sim.ended_by_break);
    EXPECT_EQ(keyboard_before.entries, 0);  // the hook had it, and init_run forgot it
}

TEST_F(StartUp, CtrlWithShiftOrAltAndBreakGoesToTheSavedHandler) {
    // Writes 2 and 6 are the tabs of the first two records. Either press would end the run early
    // if it were taken as a break; instead all five records come out and both keys reach the saved
    // handler.
    press_ctrl_break_at_write(2, ctrl | left_shift);
    press_ctrl_break_at_write(6, ctrl | alt);
    EXPECT_EQ(sim.run(" IN.TXT"), 0);
    EXPECT_EQ(sim.output(), records(5));
    EXPECT_EQ(keyboard_before.entries, 2);
}

struct FpChoice {
    const char* name;
    bool is_286;
    bool coprocessor_fitted;
    uint16_t equipment_word;
    bool coprocessor_used;
};

class EachFpChoice : public ::testing::TestWithParam<FpChoice> {};

TEST_P(EachFpChoice, WithoutASettingTheMachineDecides) {
    SimRun sim;
    sim.machine.set_processor_286(GetParam().is_286);
    sim.machine.set_coprocessor_present(GetParam().coprocessor_fitted);
    sim.machine.set_equipment_word(GetParam().equipment_word);
    // The missing file ends the run early, but the unit has been chosen by then, so the status is
    // not looked at.
    sim.run(" NOSUCH.TXT");
    EXPECT_EQ(sim.system->frame.coprocessor_used, GetParam().coprocessor_used);
    // Checks the unit itself as well as the flag: the pointer must be the machine's own
    // coprocessor or its software unit.
    pc::FpUnit* const expected =
        GetParam().coprocessor_used ? sim.machine.processor().coprocessor() : &sim.machine.processor().software_fp_unit();
    EXPECT_EQ(sim.system->fp.unit, expected);
}

// The equipment words differ in bit 1, which lists a coprocessor: set in 0x0022, clear in 0x0020.
INSTANTIATE_TEST_SUITE_P(
    Probe, EachFpChoice,
    ::testing::Values(
        // An 80286 or later asks the coprocessor itself; the equipment word does not count.
        FpChoice{"at_fitted", true, true, 0x0020, true},
        FpChoice{"at_missing", true, false, 0x0022, false},
        // An 8086 or 8088 believes the equipment word.
        FpChoice{"xt_listed", false, true, 0x0022, true},
        FpChoice{"xt_unlisted", false, true, 0x0020, false},
        // Listed but not there: software arithmetic rather than none.
        FpChoice{"xt_listed_missing", false, false, 0x0022, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct CoprocessorVariable {
    const char* name;
    std::vector<std::string> environment;
    bool is_286;
    uint16_t equipment_word;
    bool coprocessor_used;
};

class EachCoprocessorVariable : public ::testing::TestWithParam<CoprocessorVariable> {};

// The coprocessor is fitted throughout. On an 8086 whose equipment word lists none, only
// a "yes" uses it; on an 80286 the probe finds it, so only a "no" keeps it out.
TEST_P(EachCoprocessorVariable, DecidesTheCoprocessor) {
    SimRun sim;
    sim.machine.set_environment(GetParam().environment);
    sim.machine.set_processor_286(GetParam().is_286);
    sim.machine.set_equipment_word(GetParam().equipment_word);
    sim.run(" NOSUCH.TXT");
    EXPECT_EQ(sim.system->frame.coprocessor_used, GetParam().coprocessor_used);
}

// Bit 1 is clear, so an 8086 finds no coprocessor listed.
constexpr uint16_t none_listed = 0x0020;

// Y and T, in either case, mean yes and F means no. N, an empty value and a bare name leave the
// decision to the machine's test, so each gives true on the 80286 and, where tried, false on the
// 8086. The name must be exactly 87, followed by an equals sign or a blank. In first_match_counts,
// taking the later Y would give true.
INSTANTIATE_TEST_SUITE_P(
    Setting87, EachCoprocessorVariable,
    ::testing::Values(
        CoprocessorVariable{"y_without_test", {"87=Y"}, false, none_listed, true},
        CoprocessorVariable{"yes_lower_case", {"PATH=C:\\", "87=yes"}, false, none_listed, true},
        CoprocessorVariable{"true_is_yes", {"87=t"}, false, none_listed, true},
        CoprocessorVariable{"blank_for_equals", {"87 Y"}, false, none_listed, true},
        CoprocessorVariable{"f_despite_coprocessor", {"87=F"}, true, 0x0022, false},
        CoprocessorVariable{"n_leaves_the_test", {"87=N"}, true, none_listed, true},
        CoprocessorVariable{"n_is_not_yes", {"87=N"}, false, none_listed, false},
        CoprocessorVariable{"empty_value", {"87="}, true, none_listed, true},
        CoprocessorVariable{"bare_name", {"87"}, true, none_listed, true},
        CoprocessorVariable{"bare_name_not_yes", {"87"}, false, none_listed, false},
        CoprocessorVariable{"longer_name", {"870=Y"}, false, none_listed, false},
        CoprocessorVariable{"longer_name_not_no", {"870=F"}, true, none_listed, true},
        CoprocessorVariable{"first_match_counts", {"87=F", "87=Y"}, true, none_listed, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
