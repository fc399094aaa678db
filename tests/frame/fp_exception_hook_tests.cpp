// Vector 02h: trapped exceptions become the first pending code; other NMIs go on.

#include "frame/fp_exception_hook.h"

#include <gtest/gtest.h>

#include <cmath>

#include "frame/run_error.h"
#include "numtext/fp_test_values.h"
#include "pc/fp_unit.h"
#include "support/run_error_matchers.h"

namespace {

namespace error_code = numlines::error_code;

using fp_test::extended_from_double;
using fp_test::UnitKind;
using pc::Extended;

// Invalid is looked at first, then zero divide, then overflow; underflow and precision alone give
// 0. The instruction matters only for invalid, where it separates integer stores, divisions and
// the rest.
TEST(FpErrorCode, ClassifiesByStatusAndInstruction) {
    struct Case {
        uint16_t status;
        // The low three bits of the first instruction byte, followed by the second byte: FISTP
        // m32int, encoded DB 18, becomes 0x318.
        uint16_t opcode;
        uint16_t code;
    };
    const Case cases[] = {
        {pc::fp_status::invalid, 0x318, error_code::overflow},  // FISTP m32int
        {pc::fp_status::invalid, 0x710, error_code::overflow},  // FIST m16int
        {pc::fp_status::invalid, 0x738, error_code::bad_argument},  // FISTP m64int: not a 16- or 32-bit store
        {pc::fp_status::invalid, 0x0F1, error_code::division_by_zero},  // FDIV st, st(1)
        {pc::fp_status::invalid, 0x6F9, error_code::division_by_zero},  // FDIVP
        {pc::fp_status::invalid, 0x630, error_code::division_by_zero},  // FIDIV m16int
        {pc::fp_status::invalid, 0x2F1, error_code::bad_argument},  // FCMOV-area register form, no division
        {pc::fp_status::invalid, 0x0C9, error_code::bad_argument},  // FMUL
        {pc::fp_status::invalid | pc::fp_status::zero_divide, 0x0C9, error_code::bad_argument},
        {pc::fp_status::zero_divide, 0x0F1, error_code::division_by_zero},
        {pc::fp_status::zero_divide | pc::fp_status::overflow, 0x1F4, error_code::division_by_zero},
        {pc::fp_status::overflow, 0x1FD, error_code::overflow},
        {pc::fp_status::underflow | pc::fp_status::precision, 0x0C9, 0},
        {0, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(numlines::fp_error_code(c.status, c.opcode), c.code) << std::hex << c.opcode;
}

// Whatever had the vector before: sees only the interrupts that are not the unit's.
class PreviousRoutine final : public pc::InterruptRoutine {
public:
    // Leaves the frame alone, so a test can tell whether the hook itself changed the flags.
    void enter(pc::InterruptFrame&) override { ++entries; }
    int entries = 0;
};

// Runs each test on both the software unit and the x87, with traps from the unit delivered to the
// hook through a local vector slot.
class FpExceptionHookTest : public ::testing::TestWithParam<UnitKind> {
protected:
    FpExceptionHookTest() : unit(fp_test::make_unit(GetParam())) {
        numlines::select_fp_unit(mode, *unit);
        numlines::reset_fp_unit(mode);
        // The unit gets the address of the slot, not the hook. The constructor body runs after the
        // member initialisers, so the slot already points to the hook by now.
        unit->set_nmi_slot(&nmi_vector);
    }
    std::unique_ptr<pc::FpUnit> unit;
    numlines::FpMode mode;
    PreviousRoutine previous;
    // Built after mode and previous, which it refers to; keep this order of declaration.
    numlines::FpExceptionHook hook{mode, &previous};
    pc::InterruptRoutine* nmi_vector = &hook;
};

INSTANTIATE_TEST_SUITE_P(Units, FpExceptionHookTest, ::testing::Values(UnitKind::software, UnitKind::x87),
                         [](const auto& info) { return fp_test::unit_name(info.param); });

// The second trap multiplies a number near the top of the range, 2^16383, by 4 and so overflows,
// but the division by zero stays pending. The status word must read 0 after both, which shows that
// the unit is reset even when the new code is dropped.
TEST_P(FpExceptionHookTest, FirstTrapWinsAndEachOneResetsTheUnit) {
    (void)unit->divide(extended_from_double(1), Extended{0, 0});  // 11
    EXPECT_EQ(mode.pending_fp_error.load(), error_code::division_by_zero);
    EXPECT_EQ(unit->status_word(), 0);
    EXPECT_EQ(unit->control_word(), mode.fp_control_word);
    (void)unit->multiply(Extended{pc::Extended::integer_bit, 0x7FFE}, extended_from_double(4));  // 6
    EXPECT_EQ(mode.pending_fp_error.load(), error_code::division_by_zero);
    EXPECT_EQ(unit->status_word(), 0);
    EXPECT_EQ(previous.entries, 0);
    // The check clears the pending code as it throws, so the same error isn't raised twice.
    EXPECT_THAT([&] { numlines::check_fp_error(mode); }, test_support::raises(error_code::division_by_zero));
    EXPECT_EQ(mode.pending_fp_error.load(), 0);
    EXPECT_NO_THROW(numlines::check_fp_error(mode));
}

// 2^20000 is beyond the largest exponent, 16383, and overflows. The other two are both invalid
// operations, told apart only by the instruction: infinity minus infinity is a bad argument,
// infinity over infinity counts as division by zero.
TEST_P(FpExceptionHookTest, TrappedOverflowAndInvalidGiveTheirCodes) {
    (void)unit->scale(extended_from_double(1), extended_from_double(20000));
    // Exchanging with 0 empties the pending code; if it stayed, the next trap would be ignored and
    // the following check would see the old code.
    EXPECT_EQ(mode.pending_fp_error.exchange(0), error_code::overflow);
    (void)unit->subtract(extended_from_double(INFINITY), extended_from_double(INFINITY));
    EXPECT_EQ(mode.pending_fp_error.exchange(0), error_code::bad_argument);
    (void)unit->divide(extended_from_double(INFINITY), extended_from_double(INFINITY));
    EXPECT_EQ(mode.pending_fp_error.exchange(0), error_code::division_by_zero);
}

// One third is inexact, which sets the precision flag without a trap. The hook is then entered by
// hand, finds no error of the unit's and must pass the interrupt on, leaving the flags, the
// pending code and the status word as they were.
TEST_P(FpExceptionHookTest, OtherInterruptsGoToThePreviousRoutineUntouched) {
    (void)unit->divide(extended_from_double(1), extended_from_double(3));  // inexact only, masked
    pc::InterruptFrame frame;
    frame.flags = 0x0AC5;
    hook.enter(frame);  // a parity error, say
    EXPECT_EQ(previous.entries, 1);
    EXPECT_EQ(frame.flags, 0x0AC5);
    EXPECT_EQ(mode.pending_fp_error.load(), 0);
    EXPECT_NE(unit->status_word() & pc::fp_status::precision, 0);  // not reset
}

}  // namespace
