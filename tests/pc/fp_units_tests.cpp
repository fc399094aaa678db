// The floating-point units: the software unit bit for bit against the x87, the
// constants, and trapped exceptions reaching the NMI vector.

#include "pc/fp_unit.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "numtext/fp_mode.h"
#include "numtext/fp_test_values.h"
#include "pc/fp_soft.h"
#include "pc/fp_x87.h"
#include "pc/machine.h"

namespace pc {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in namespace pc beside
// Extended. Hex is a sticky stream state, so std::dec puts the stream back for whatever is printed
// next.
void PrintTo(const Extended& x, std::ostream* out) {
    *out << std::hex << x.sign_exponent << ":" << x.significand << std::dec;
}
}  // namespace pc

namespace {

using fp_test::extended_from_double;
using fp_test::UnitKind;
using pc::Extended;

// These values are ORed into control words whose rounding field is zero, such as 0x037F. A base
// word with rounding bits already set would mix two modes.
constexpr std::array<uint16_t, 4> rounding_controls{pc::fp_control::round_nearest, pc::fp_control::round_down,
                                                    pc::fp_control::round_up, pc::fp_control::round_toward_zero};
// By the x87 layout, the low bits 0x32 mask denormal, underflow and precision, and leave invalid,
// zero divide and overflow unmasked. The 0x0300 part selects 64-bit precision, and the rounding
// field is zero, which is round to nearest.
constexpr uint16_t system_control_word = 0x0372;

std::string show(Extended x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04x:%016llx", x.sign_exponent, static_cast<unsigned long long>(x.significand));
    return buffer;
}

// How many representable values lie between two finite values of the same sign.
uint64_t ordinal_distance(Extended a, Extended b) {
    // Opposite signs give the largest distance, so any small bound fails. That includes +0 against
    // -0.
    if (a.negative() != b.negative()) return ~uint64_t{0};
    const auto ordinal = [](Extended v) {
        // The explicit integer bit is dropped so that neighbouring exponents join without a gap.
        // The largest significand at exponent 0x3FFE and integer_bit alone at 0x3FFF are then
        // exactly 1 apart. A 15-bit exponent above 63 fraction bits needs 78 bits, hence the
        // 128-bit type.
        return (static_cast<unsigned __int128>(v.biased_exponent()) << 63) | (v.significand & ~Extended::integer_bit);
    };
    const unsigned __int128 x = ordinal(a), y = ordinal(b);
    // The smaller is taken from the larger because the type is unsigned and a negative difference
    // would wrap.
    return static_cast<uint64_t>(x > y ? x - y : y - x);
}

// Operands that reach every path: specials, denormals, the edges of the range, and
// random values of every magnitude.
std::vector<Extended> operands(std::mt19937_64& random, int count) {
    // Each pair is the significand first, then the sign and exponent word. The first row is
    // therefore +0, -0, +1 and -1.
    std::vector<Extended> values{
        {0, 0}, {0, 0x8000}, {Extended::integer_bit, 0x3FFF}, {Extended::integer_bit, 0xBFFF},
        {Extended::integer_bit, 0x7FFF}, {Extended::integer_bit, 0xFFFF},  // infinities
        {0xC000000000000000ULL, 0xFFFF}, {0xA000000000000000ULL, 0x7FFF},  // quiet and signalling NaN
        {0x4000000000000000ULL, 0x4000},                                   // unnormal
        {1, 0}, {0x7FFFFFFFFFFFFFFFULL, 0x8000}, {Extended::integer_bit, 0},  // denormals, pseudo-denormal
        {~uint64_t{0}, 0x7FFE}, {Extended::integer_bit, 0x0001}, {Extended::integer_bit | 1, 0x403E},
        extended_from_double(0.5), extended_from_double(2.5), extended_from_double(-3.5), extended_from_double(1e10),
    };
    // The generator is drawn from exactly twice per value, so a given seed and count yield the
    // same list each run.
    for (int i = 0; i < count; ++i) {
        const uint64_t bits = random();
        const uint64_t shape = random();
        // Mostly near one another so that sums cancel and products stay in range;
        // now and then anywhere in the range.
        const uint16_t exponent = (shape & 7) == 0 ? static_cast<uint16_t>(shape >> 8) & 0x7FFF
                                                   : static_cast<uint16_t>(0x3FFF + static_cast<int>((shape >> 8) % 130) - 65);
        // Setting the integer bit makes the value normal unless the exponent drawn is 0 or 0x7FFF.
        // The near branch above gives exponents from 0x3FFF - 65 to 0x3FFF + 64.
        uint64_t significand = Extended::integer_bit | bits;
        // One value in four loses 0 to 63 low bits, since % binds tighter than <<. Short
        // significands make exact results and rounding ties likely, which full random ones almost
        // never do. A shift of 63 leaves only the integer bit, a power of two.
        if ((shape & 0x30) == 0) significand &= ~uint64_t{0} << (shape >> 40) % 64;
        values.push_back({significand, static_cast<uint16_t>(exponent | ((shape & 0x40) != 0 ? 0x8000 : 0))});
    }
    return values;
}

// Holds one unit of each kind and drives both with the same calls. The software unit is a plain
// member, while the x87 one is made only once the host is known to have the hardware.
class SoftAgainstX87 : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp, and GoogleTest then does not run the test body, so the null
        // x87 pointer is not followed.
        if (!pc::host_has_x87()) GTEST_SKIP() << "no x87 on this host";
        x87 = fp_test::make_unit(UnitKind::x87);
    }
    // Exception flags are sticky, so a test that wants the flags of a single operation calls this
    // before each one. The initialization has to come first, because it would replace a control
    // word loaded earlier.
    void use_control_word(uint16_t word) {
        soft.initialize();
        x87->initialize();
        soft.load_control_word(word);
        x87->load_control_word(word);
    }
    // Same result and same exception flags.
    template <typename Result>
    void expect_same(const Result& from_soft, const Result& from_x87, const std::string& what) {
        // Both operations have already run by now, as they were arguments of this call, so the
        // status words read next include their effects.
        EXPECT_EQ(from_soft, from_x87) << what;
        // The comparison is limited to the exception bits, and a difference elsewhere in the
        // status word does not fail the test.
        EXPECT_EQ(soft.status_word() & pc::fp_status::exceptions, x87->status_word() & pc::fp_status::exceptions)
            << what;
    }
    pc::SoftFpUnit soft;
    std::unique_ptr<pc::FpUnit> x87;
};

// Runs each operand against a spread of partners in all four rounding modes. The fixed seed makes
// a failure repeatable.
TEST_F(SoftAgainstX87, ArithmeticMatchesBitForBit) {
    std::mt19937_64 random(1);
    const std::vector<Extended> values = operands(random, 300);
    // Both units mask everything here, so that no operand traps part way.
    for (uint16_t rounding : rounding_controls) {
        for (size_t i = 0; i < values.size(); ++i) {
            // The step of 7 thins the pairs out. With 19 listed operands and 300 random ones, each
            // of the 319 values meets 46 partners, starting with itself at j = 0, instead of all
            // 319.
            for (size_t j = 0; j < values.size(); j += 7) {
                const Extended a = values[i];
                const Extended b = values[(i + j) % values.size()];
                const std::string what = show(a) + " " + show(b) + " rc " + std::to_string(rounding);
                // 0x037F masks all six exceptions and selects 64-bit precision, and its rounding
                // field is zero, ready for the OR.
                const uint16_t word = 0x037F | rounding;
                use_control_word(word);
                expect_same(soft.add(a, b), x87->add(a, b), "add " + what);
                use_control_word(word);
                expect_same(soft.subtract(a, b), x87->subtract(a, b), "subtract " + what);
                use_control_word(word);
                expect_same(soft.multiply(a, b), x87->multiply(a, b), "multiply " + what);
                use_control_word(word);
                expect_same(soft.divide(a, b), x87->divide(a, b), "divide " + what);
                use_control_word(word);
                expect_same(soft.compare(a, b), x87->compare(a, b), "compare " + what);
                // Stops at the first pair that differs, since one fault could otherwise print a
                // message for thousands of pairs.
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

TEST_F(SoftAgainstX87, SingleOperandOperationsMatchBitForBit) {
    std::mt19937_64 random(2);
    std::vector<Extended> values = operands(random, 3000);
    for (int i = 0; i < 2000; ++i) {  // fractions for F2XM1 and whole-number edges
        // Braced initializers are evaluated left to right, so the significand is drawn before the
        // exponent and the sequence stays fixed. Exponents run from 0x3FFE down by up to 69, which
        // gives positive values from 2^-70 to just below 1.
        values.push_back({Extended::integer_bit | random(), static_cast<uint16_t>(0x3FFF - 1 - static_cast<int>(random() % 70))});
    }
    for (uint16_t rounding : rounding_controls) {
        const uint16_t word = 0x037F | rounding;
        for (const Extended x : values) {
            const std::string what = show(x) + " rc " + std::to_string(rounding);
            use_control_word(word);
            expect_same(soft.round_to_integer(x), x87->round_to_integer(x), "round " + what);
            use_control_word(word);
            expect_same(soft.extract_exponent(x), x87->extract_exponent(x), "extract " + what);
            use_control_word(word);
            expect_same(soft.store_single(x), x87->store_single(x), "store single " + what);
            use_control_word(word);
            expect_same(soft.store_int64(x), x87->store_int64(x), "store int64 " + what);
            use_control_word(word);
            // The class and sign are compared field by field, without the flags that expect_same
            // would add.
            EXPECT_EQ(soft.examine(x).fp_class, x87->examine(x).fp_class) << what;
            EXPECT_EQ(soft.examine(x).negative, x87->examine(x).negative) << what;
            // The scale operand lies from 1 to just under 2^16. The larger ones exceed the whole
            // exponent range, so they push ordinary values into overflow as well as merely moving
            // them.
            const Extended by = {Extended::integer_bit | random(), static_cast<uint16_t>(0x3FFF + random() % 16)};
            use_control_word(word);
            expect_same(soft.scale(x, by), x87->scale(x, by), "scale " + what + " by " + show(by));
            // F2XM1 is defined only for arguments from -1 to 1. The exponent test keeps magnitudes
            // below 1, and the integer bit test drops zeros, unnormals and true denormals.
            const bool in_f2xm1_range = x.biased_exponent() < 0x3FFF && (x.significand & Extended::integer_bit) != 0;
            if (in_f2xm1_range) {
                // The x87's F2XM1 is within one unit in the last place, the software one
                // rounds its series correctly: they may be one apart.
                use_control_word(word);
                const Extended from_soft = soft.two_to_x_minus_1(x);
                const Extended from_x87 = x87->two_to_x_minus_1(x);
                // Only the results are compared here, and with a tolerance. Results of opposite
                // sign still fail, because their distance is the maximum.
                EXPECT_LE(ordinal_distance(from_soft, from_x87), 1U) << "f2xm1 " << what << " " << show(from_soft)
                                                                     << " " << show(from_x87);
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// The control word is loaded once, so the flags compared after each load are those gathered from
// all loads so far.
TEST_F(SoftAgainstX87, LoadsMatch) {
    std::mt19937_64 random(3);
    use_control_word(0x037F);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t bits = random();
        // One 64-bit draw feeds all the widths, each conversion keeping its low bits.
        const auto single = static_cast<uint32_t>(bits);
        expect_same(soft.load_single(single), x87->load_single(single), "single " + std::to_string(single));
        expect_same(soft.load_int16(static_cast<int16_t>(bits)), x87->load_int16(static_cast<int16_t>(bits)), "int16");
        expect_same(soft.load_int32(static_cast<int32_t>(bits)), x87->load_int32(static_cast<int32_t>(bits)), "int32");
        expect_same(soft.load_int64(static_cast<int64_t>(bits)), x87->load_int64(static_cast<int64_t>(bits)), "int64");
        if (::testing::Test::HasFailure()) return;
    }
    // A random draw seldom hits these: the smallest denormal, a negative denormal, infinity, a
    // signalling and a quiet NaN, and zero.
    for (uint32_t single : {0x00000001U, 0x80400000U, 0x7F800000U, 0xFF800001U, 0x7FC00000U, 0x00000000U}) {
        expect_same(soft.load_single(single), x87->load_single(single), "single " + std::to_string(single));
    }
    // -2^63 has no positive counterpart in int64_t, so a conversion that negates first in the
    // signed type would overflow.
    expect_same(soft.load_int64(INT64_MIN), x87->load_int64(INT64_MIN), "int64 min");
}

// The constant one is exact and must not change with the rounding mode, while the two logarithms
// are inexact and may differ in their last bit.
TEST_F(SoftAgainstX87, ConstantsAreRoundedByTheControlWord) {
    for (uint16_t rounding : rounding_controls) {
        for (pc::FpConstant constant : {pc::FpConstant::one, pc::FpConstant::log2_10, pc::FpConstant::log10_2}) {
            use_control_word(0x037F | rounding);
            expect_same(soft.load_constant(constant), x87->load_constant(constant),
                        "constant " + std::to_string(static_cast<int>(constant)) + " rc " + std::to_string(rounding));
        }
    }
    // So far the units were only compared with each other. These literals pin the software unit to
    // fixed values in round-to-nearest mode.
    use_control_word(system_control_word);
    EXPECT_EQ(soft.load_constant(pc::FpConstant::log2_10), (Extended{0xD49A784BCD1B8AFEULL, 0x4000}));
    EXPECT_EQ(soft.load_constant(pc::FpConstant::log10_2), (Extended{0x9A209A84FBCFF799ULL, 0x3FFD}));
}

// Stands in the NMI vector and notes what the unit showed when it was entered.
class NmiRecorder final : public pc::InterruptRoutine {
public:
    // Keeps a reference, so the unit has to outlive the recorder. The fixtures ensure this by
    // declaring their units first.
    explicit NmiRecorder(pc::FpUnit& unit) : unit_(unit) {}
    // The environment is copied at the moment of entry, before later operations can change the
    // status word or the last opcode.
    void enter(pc::InterruptFrame&) override { seen.push_back(unit_.environment()); }
    std::vector<pc::FpEnvironment> seen;

private:
    pc::FpUnit& unit_;
};

// Runs one unit under the system control word with a recorder in its NMI slot. Members are built
// in declaration order, so the unit exists before the recorder refers to it.
class TrapTest : public ::testing::TestWithParam<UnitKind> {
protected:
    TrapTest() : unit(fp_test::make_unit(GetParam())), recorder(*unit) {
        unit->initialize();
        unit->load_control_word(system_control_word);
        // The unit is given the address of the pointer and not the routine itself, which lets a
        // test change the vector after set-up.
        unit->set_nmi_slot(&nmi_vector);
    }
    std::unique_ptr<pc::FpUnit> unit;
    NmiRecorder recorder;
    pc::InterruptRoutine* nmi_vector = &recorder;
};

INSTANTIATE_TEST_SUITE_P(Units, TrapTest, ::testing::Values(UnitKind::software, UnitKind::x87),
                         [](const auto& info) { return fp_test::unit_name(info.param); });

TEST_P(TrapTest, UnmaskedExceptionsEnterTheNmiVectorWithStatusAndOpcode) {
    const Extended zero{0, 0};
    const Extended one = extended_from_double(1);
    // This is 2^16383. Its square would need exponent 32766, far past the largest finite one, so
    // the product overflows.
    const Extended huge{Extended::integer_bit, 0x7FFE};
    struct Case {
        Extended result;
        uint16_t status_bit;
        uint16_t opcode;
    };
    // The braces fix the evaluation order, so the recorder's entries line up with the cases by
    // index. The integer stored by the last case is carried in a significand so that it fits the
    // same struct.
    const Case cases[] = {
        {unit->divide(zero, zero), pc::fp_status::invalid, pc::x87_opcode::fdiv},
        {unit->divide(one, zero), pc::fp_status::zero_divide, pc::x87_opcode::fdiv},
        {unit->multiply(huge, huge), pc::fp_status::overflow, pc::x87_opcode::fmul},
        {unit->subtract(extended_from_double(INFINITY), extended_from_double(INFINITY)), pc::fp_status::invalid,
         pc::x87_opcode::fsub},
        {Extended{static_cast<uint64_t>(unit->store_int64(extended_from_double(1e30))), 0}, pc::fp_status::invalid,
         pc::x87_opcode::fistp_m64},
    };
    // An assertion and not an expectation, because the loop below indexes seen by case number.
    ASSERT_EQ(recorder.seen.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Tests only the bit this case is about. The unit is not initialized between cases, so the
        // others are not compared.
        EXPECT_NE(recorder.seen[i].status_word & cases[i].status_bit, 0) << i;
        EXPECT_EQ(recorder.seen[i].opcode, cases[i].opcode) << i;
    }
    // The masked response is what the step carries on with.
    EXPECT_EQ(cases[0].result, (Extended{0xC000000000000000ULL, 0xFFFF}));
    // One divided by zero, and the overflow below under round to nearest, both carry on as
    // positive infinity.
    EXPECT_EQ(cases[1].result, (Extended{Extended::integer_bit, 0x7FFF}));
    EXPECT_EQ(cases[2].result, (Extended{Extended::integer_bit, 0x7FFF}));
    // 1e30 does not fit a 64-bit integer. The x87 stores its integer indefinite instead, which is
    // INT64_MIN, or 2^63 when read as unsigned.
    EXPECT_EQ(cases[4].result.significand, uint64_t{1} << 63);
}

TEST_P(TrapTest, MaskedExceptionsOnlySetTheirFlags) {
    // This is 2^-16382, the smallest normal value. Its square, 2^-32764, lies below even the
    // smallest denormal.
    const Extended tiny{Extended::integer_bit, 0x0001};
    (void)unit->multiply(tiny, tiny);                                   // underflow
    (void)unit->divide(extended_from_double(1), extended_from_double(3));  // inexact
    (void)unit->load_single(0x00000001U);                                   // denormal operand
    EXPECT_TRUE(recorder.seen.empty());
    EXPECT_NE(unit->status_word() & pc::fp_status::underflow, 0);
    EXPECT_NE(unit->status_word() & pc::fp_status::precision, 0);
    EXPECT_NE(unit->status_word() & pc::fp_status::denormal, 0);
    // The summary bit belongs to unmasked exceptions, so three masked ones have to leave it clear.
    EXPECT_EQ(unit->status_word() & pc::fp_status::error_summary, 0);
}

TEST_P(TrapTest, TrapWithAnEmptyVectorLeavesTheProcessRunning) {
    // Clearing the variable is enough, as the unit was given its address. The division then gives
    // the masked result and the error summary stays set.
    nmi_vector = nullptr;
    EXPECT_EQ(unit->divide(extended_from_double(1), Extended{0, 0}), (Extended{Extended::integer_bit, 0x7FFF}));
    EXPECT_NE(unit->status_word() & pc::fp_status::error_summary, 0);
}

TEST_P(TrapTest, StartUpControlWordGivesTheSystemWord) {
    numlines::FpMode mode;
    numlines::select_fp_unit(mode, *unit);
    // Selecting a unit leaves it at its initial word and only notes the system word in the mode.
    // The word is loaded by the reset below.
    EXPECT_EQ(unit->control_word(), pc::fp_control::after_init);
    EXPECT_EQ(mode.fp_control_word, system_control_word);
    // A word differing in masks, precision and rounding disturbs the unit, so the check after the
    // reset cannot pass on a leftover value.
    unit->load_control_word(0x0C7F);
    numlines::reset_fp_unit(mode);
    EXPECT_EQ(unit->control_word(), system_control_word);
    EXPECT_EQ(unit->status_word(), 0);
}


// The fused steps against the plain sequences they stand for, on the same kind of
// unit: results, status and traps alike, under every precision and rounding and with
// the precision exception unmasked too. The status carries over from case to case, as
// it does in a run.
class FusedStepTest : public ::testing::TestWithParam<UnitKind> {
protected:
    // The units are declared before the recorders, so both references are valid here. Each unit
    // has its own recorder, so traps can be counted and compared separately.
    FusedStepTest()
        : fused(fp_test::make_unit(GetParam())), sequence(fp_test::make_unit(GetParam())), fused_traps(*fused),
          sequence_traps(*sequence) {
        fused->set_nmi_slot(&fused_vector);
        sequence->set_nmi_slot(&sequence_vector);
    }
    // Called once per control word and not per case. Calling it for each case would clear the
    // status that is meant to carry over.
    void load_control_word(uint16_t word) {
        for (pc::FpUnit* unit : {fused.get(), sequence.get()}) {
            unit->initialize();
            unit->load_control_word(word);
        }
    }
    void expect_same_state(const std::string& where) {
        EXPECT_EQ(fused->status_word(), sequence->status_word()) << where;
        // This returns from the helper only, before back() could compare entries that do not
        // belong together. The test itself goes on.
        ASSERT_EQ(fused_traps.seen.size(), sequence_traps.seen.size()) << where;
        if (!fused_traps.seen.empty()) {
            // The helper runs after each case, so looking at the latest trap keeps pace with the
            // list as it grows.
            EXPECT_EQ(fused_traps.seen.back().opcode, sequence_traps.seen.back().opcode) << where;
            EXPECT_EQ(fused_traps.seen.back().status_word, sequence_traps.seen.back().status_word) << where;
        }
    }
    // Gives 14 words: three precisions times four roundings, plus the two added at the end.
    static std::vector<uint16_t> control_words() {
        std::vector<uint16_t> words;
        for (const uint16_t precision : {pc::fp_control::precision_64, pc::fp_control::precision_53,
                                         pc::fp_control::precision_24}) {
            for (const uint16_t rounding : rounding_controls) {
                // The mask clears both the precision and rounding fields first. For 53-bit
                // precision rounding down, 0x0372 becomes 0x0072 and then 0x0672.
                words.push_back(static_cast<uint16_t>((system_control_word & ~0x0F00) | precision | rounding));
            }
        }
        words.push_back(0x037F);                                                     // all masked
        // An exception has the same bit position in the status word as its mask has in the control
        // word, so the status constant can clear the mask: 0x0372 becomes 0x0352.
        words.push_back(system_control_word & ~pc::fp_status::precision);             // inexact traps
        return words;
    }
    std::unique_ptr<pc::FpUnit> fused;
    std::unique_ptr<pc::FpUnit> sequence;
    NmiRecorder fused_traps;
    NmiRecorder sequence_traps;
    pc::InterruptRoutine* fused_vector = &fused_traps;
    pc::InterruptRoutine* sequence_vector = &sequence_traps;
};

INSTANTIATE_TEST_SUITE_P(Units, FusedStepTest, ::testing::Values(UnitKind::software, UnitKind::x87),
                         [](const auto& info) { return fp_test::unit_name(info.param); });

TEST_P(FusedStepTest, CounterStepMatchesItsSequence) {
    // Several of these surround 2^24, where a single can no longer hold each whole number. Adding
    // one to 0x4B800000, which is 16777216, gives a tie that rounds back to 16777216 under round
    // to nearest.
    std::vector<uint32_t> singles{
        0x00000000, 0x80000000, 0x3F800000, 0x40000000, 0x447A0000, 0x4B7FFFFF, 0x4B800000, 0x4B7FFFFE,
        0x4B800001, 0x3F000000, 0x3FC00000, 0xBF800000, 0x00000001, 0x007FFFFF, 0x7F7FFFFF, 0xFF7FFFFF,
        0x7F800000, 0xFF800000, 0x7FC00000, 0x7F800001, 0x33800000, 0x4AFFFFFF,
    };
    std::mt19937_64 random(7);
    for (int i = 0; i < 200; ++i) singles.push_back(static_cast<uint32_t>(random()));
    // Whole numbers below 2^25, about half of them past 2^24, where the conversion to float
    // already rounds odd values.
    for (int i = 0; i < 200; ++i) singles.push_back(std::bit_cast<uint32_t>(static_cast<float>(random() % (1U << 25))));
    for (const uint16_t word : control_words()) {
        load_control_word(word);
        for (const uint32_t bits : singles) {
            const std::string where = "control " + std::to_string(word) + ", single " + std::to_string(bits);
            // The qualified name calls the base class version directly, bypassing any override in
            // the unit. That is the plain sequence the fused step is held to.
            EXPECT_EQ(fused->increment_single(bits), sequence->pc::FpUnit::increment_single(bits)) << where;
            expect_same_state(where);
        }
    }
}

TEST_P(FusedStepTest, FormatterScanMatchesItsSequence) {
    std::mt19937_64 random(11);
    std::vector<Extended> values = operands(random, 400);
    // Whole numbers around 2^52, 2^53, 2^63 and 2^64 sit beside plain fractions. The literal
    // 9007199254740993 is not a double and becomes 9007199254740992.
    for (const double whole : {1.0, 7.0, 1e15, 4503599627370496.0, 4503599627370497.0, 9007199254740993.0,
                               9.2233720368547758e18, 1.8446744073709552e19, 0.5, 0.75, 1.5, 123456.703125}) {
        values.push_back(extended_from_double(whole));
        values.push_back(extended_from_double(-whole));
    }
    // The values 1, 4, 13, 40 and so on climb through all magnitudes below 2^62. Stopping there
    // keeps v * 3 + 1 within 64 bits. A temporary unit does the loading, so the status of the
    // tested units is untouched.
    for (uint64_t v = 1; v < (uint64_t{1} << 62); v = v * 3 + 1) values.push_back(pc::SoftFpUnit().load_int64(static_cast<int64_t>(v)));
    std::vector<uint32_t> singles{0x3F800000, 0x4B800000, 0x4B7FFFFF, 0x00000001, 0x7F800001, 0x7FC00000,
                                  0xFF800000, 0x80000000, 0x3DCCCCCD, 0x47F12366};
    for (int i = 0; i < 200; ++i) singles.push_back(static_cast<uint32_t>(random()));
    // Compares field by field, so that a failure names the part of the scan that differs.
    const auto expect_same_scan = [](const pc::FpDecimalScan& a, const pc::FpDecimalScan& b, const std::string& where) {
        EXPECT_EQ(a.examined.fp_class, b.examined.fp_class) << where;
        EXPECT_EQ(a.examined.negative, b.examined.negative) << where;
        EXPECT_EQ(a.parts, b.parts) << where;
        EXPECT_EQ(a.k, b.k) << where;
        EXPECT_EQ(a.whole, b.whole) << where;
        EXPECT_EQ(a.whole_value, b.whole_value) << where;
    };
    for (const uint16_t word : control_words()) {
        // Loaded outside the limit loop, so the status also carries over from limit 15 to limit
        // 40.
        load_control_word(word);
        // 15 is the formatter's limit; 40 reaches values too big for a 64-bit store.
        for (const int32_t limit : {15, 40}) {
            for (const Extended& x : values) {
                const std::string where = "control " + std::to_string(word) + ", value " + show(x);
                expect_same_scan(fused->scan_decimal(x, limit), sequence->pc::FpUnit::scan_decimal(x, limit), where);
                expect_same_state(where);
            }
            for (const uint32_t bits : singles) {
                const std::string where = "control " + std::to_string(word) + ", single " + std::to_string(bits);
                expect_same_scan(fused->scan_single_decimal(bits, limit),
                                 sequence->pc::FpUnit::scan_single_decimal(bits, limit), where);
                expect_same_state(where);
            }
        }
    }
}

}  // namespace
