// The counter and the formatter's texts, through both floating-point units.

#include "numtext/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "frame/run_error.h"
#include "numtext/fp_mode.h"
#include "numtext/fp_test_values.h"
#include "numtext/line_counter.h"

namespace {

using fp_test::extended_from_double;
using fp_test::extended_from_float;
using fp_test::ModeWithUnit;
using fp_test::UnitKind;
using numlines::format_number;
using pc::Extended;

std::string text_of(const numlines::NumberText& text) { return {text.chars.data(), text.length}; }

class NumberTextTest : public ::testing::TestWithParam<UnitKind> {
protected:
    ModeWithUnit fp{GetParam()};
    std::string format(const Extended& x) { return text_of(format_number(fp.mode, x)); }
    uint32_t count_from(uint32_t bits, int steps) {
        for (int i = 0; i < steps; ++i) bits = numlines::increment_counter(fp.mode, bits);
        return bits;
    }
};

INSTANTIATE_TEST_SUITE_P(Units, NumberTextTest, ::testing::Values(UnitKind::software, UnitKind::x87),
                         [](const auto& info) { return fp_test::unit_name(info.param); });

struct Case {
    Extended value;
    const char* text;
};

TEST_P(NumberTextTest, FormatsEveryEdgeCase) {
    const std::vector<Case> cases{
        // What the counter can hold; the texts the counter's string drops its blank from.
        {extended_from_float(1), " 1 "},
        {extended_from_float(9), " 9 "},
        {extended_from_float(10), " 10 "},
        {extended_from_float(99), " 99 "},
        {extended_from_float(100), " 100 "},
        {extended_from_float(999), " 999 "},
        {extended_from_float(1000), " 1000 "},
        {extended_from_float(9999999), " 9999999 "},
        {extended_from_float(10000000), " 10000000 "},
        {extended_from_float(16777215), " 16777215 "},
        {extended_from_float(16777216), " 16777216 "},
        // Error numbers and pgm-ctr values keep their trailing blank.
        {extended_from_double(5), " 5 "},
        {extended_from_double(62), " 62 "},
        {extended_from_double(0), " 0 "},
        {extended_from_double(123456), " 123456 "},
        {extended_from_double(-5), "-5 "},
        {extended_from_double(-0.0), " 0 "},
        // Fractions: positional form, zeros stripped.
        {extended_from_double(0.5), " .5 "},
        {extended_from_double(1.5), " 1.5 "},
        {extended_from_double(-2.5), "-2.5 "},
        {extended_from_float(0.1F), " .1000000014901161 "},
        {extended_from_float(123456.7F), " 123456.703125 "},
        {extended_from_double(0.125), " .125 "},
        {extended_from_double(0.1), " .1 "},
        {extended_from_double(0.0625), " 6.25E-002 "},
        // Beyond the integer case and the exact powers.
        {extended_from_double(4503599627370496.0), " 4503599627370496 "},
        {extended_from_double(1e16), " 1E+016 "},
        {extended_from_float(1e20F), " 1.000000020040877E+020 "},
        {extended_from_float(0.05F), " 5.000000074505806E-002 "},
        {extended_from_double(1e300), " 1E+300 "},
        {extended_from_double(-1.25e-300), "-1.25E-300 "},
        {extended_from_double(1e-17), " 1E-017 "},
        {extended_from_double(1e-16), " 1E-016 "},
        {extended_from_float(3.4028234663852886e38F), " 3.402823466385289E+038 "},
        {extended_from_double(123.0e15), " 1.23E+017 "},
        // Exponents of a thousand and more get all their digits. Far out the computed
        // power decides the last digit: 2^16383 is 5.9486574767861588...E+4931.
        {Extended{0x8000000000000000ULL, 0x7FFE}, " 5.94865747678616E+4931 "},
        {Extended{0x8000000000000000ULL, 0x3FFF + 4000}, " 1.318204093430943E+1204 "},
        // Denormal, pseudo-denormal and unnormal classes give "0"; a denormal single
        // is normal once widened.
        {Extended{0x0000000000000001ULL, 0x0000}, " 0 "},
        {Extended{0x8000000000000000ULL, 0x8000}, " 0 "},
        {Extended{0x4000000000000000ULL, 0x3FFF}, " 0 "},
        {Extended{0x0000000000000000ULL, 0x4005}, " 0 "},
        {extended_from_float(1e-45F), " 1.401298464324817E-045 "},
        // NaN, infinity and the encodings the x87 does not support: no digits.
        {extended_from_double(std::numeric_limits<double>::infinity()), ""},
        {extended_from_double(-std::numeric_limits<double>::infinity()), ""},
        {extended_from_double(std::numeric_limits<double>::quiet_NaN()), ""},
        {Extended{0xC000000000000000ULL, 0xFFFF}, ""},
        {Extended{0x4000000000000000ULL, 0x7FFF}, ""},  // pseudo-NaN
        {Extended{0x0000000000000000ULL, 0x7FFF}, ""},  // pseudo-infinity
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format(c.value), c.text) << std::hex << c.value.sign_exponent << ":" << c.value.significand;
    }
    EXPECT_EQ(fp.mode.pending_fp_error.load(), 0);
}

TEST_P(NumberTextTest, IntegerFormsFormatTheirValue) {
    EXPECT_EQ(text_of(numlines::format_int16(fp.mode, 53)), " 53 ");
    EXPECT_EQ(text_of(numlines::format_int16(fp.mode, -32768)), "-32768 ");
    EXPECT_EQ(text_of(numlines::format_int32(fp.mode, 153)), " 153 ");
    EXPECT_EQ(text_of(numlines::format_int32(fp.mode, 2147483647)), " 2147483647 ");
    EXPECT_EQ(text_of(numlines::format_int32(fp.mode, -2147483647 - 1)), "-2147483648 ");
}

TEST_P(NumberTextTest, CounterCountsExactlyUpTo2To24AndStaysThere) {
    uint32_t count = 0;
    count = count_from(count, 1);
    EXPECT_EQ(std::bit_cast<float>(count), 1.0F);
    count = count_from(std::bit_cast<uint32_t>(16777214.0F), 1);
    EXPECT_EQ(std::bit_cast<float>(count), 16777215.0F);
    count = count_from(count, 1);
    EXPECT_EQ(std::bit_cast<float>(count), 16777216.0F);
    count = count_from(count, 5);
    EXPECT_EQ(std::bit_cast<float>(count), 16777216.0F);
    EXPECT_EQ(format(fp.unit->load_single(count)), " 16777216 ");
    EXPECT_NO_THROW(numlines::check_fp_error(fp.mode));
}

TEST_P(NumberTextTest, CounterRunsThroughEveryValue) {
    uint32_t count = 0;
    for (uint32_t expected = 1; expected <= 16777216; ++expected) {
        count = numlines::increment_counter(fp.mode, count);
        if (std::bit_cast<float>(count) != static_cast<float>(expected)) {
            FAIL() << "count " << expected;
        }
    }
    EXPECT_EQ(fp.mode.pending_fp_error.load(), 0);
}

TEST_P(NumberTextTest, SingleTextsMatchTheLoadedValuesTexts) {
    // Whole singles take a short way to their digits; every class and the edges of that
    // way must come out exactly as the general formatter writes the loaded value.
    const std::vector<uint32_t> singles{
        0x00000000, 0x80000000,  // zeros
        0x3F800000, 0x3F000000, 0x3FC00000, 0x3F7FFFFF,  // 1, 0.5, 1.5, just below 1
        0x4B000000, 0x4B000001, 0x4AFFFFFF, 0x4B7FFFFF, 0x4B800000, 0x4B800001,  // 2^23, 2^24 around
        0x4F000000, 0x4F7FFFFF, 0x4F800000, 0x5A0E1BCA,  // 2^31, just below 2^32, 2^32, 1e16
        0xBF800000, 0xCB800000,  // -1, -2^24
        0x00000001, 0x007FFFFF,  // denormals
        0x7F800000, 0x7FC00000, 0xFF800000, 0x7F7FFFFF,  // infinity, NaN, -infinity, largest
    };
    for (const uint32_t bits : singles) {
        EXPECT_EQ(text_of(numlines::format_single(fp.mode, bits)), format(fp.unit->load_single(bits)))
            << std::hex << bits;
    }
    EXPECT_EQ(fp.mode.pending_fp_error.load(), 0);
}

TEST_P(NumberTextTest, CounterStepsMatchTheUnitsOwnSum) {
    // Whole counts below 2^24 step without the unit; every other value, and the step
    // that rounds back to 2^24, must come out as the unit's own sum would.
    const std::vector<uint32_t> counts{
        0x00000000, 0x80000000, 0x3F800000, 0x3F000000, 0x3FC00000,  // zeros, 1, 0.5, 1.5
        0x4B000000, 0x4AFFFFFF, 0x4B7FFFFE, 0x4B7FFFFF, 0x4B800000,  // 2^23, 2^24 - 2, 2^24 - 1, 2^24
        0x4B800001, 0x4F800000, 0xBF800000, 0xC0000000,              // beyond 2^24, 2^32, -1, -2
        0x00000001, 0x7F800000, 0xFF800000, 0x7F7FFFFF,              // denormal, infinities, largest
    };
    for (const uint32_t bits : counts) {
        EXPECT_EQ(numlines::increment_counter(fp.mode, bits), fp.unit->increment_single(bits)) << std::hex << bits;
    }
    EXPECT_EQ(fp.mode.pending_fp_error.load(), 0);
}

TEST_P(NumberTextTest, ScalingPowerThatOverflowsTrapsAndStillGivesAText) {
    // 10^(15 - k) is beyond the range for the smallest normal values.
    const std::string text = format(Extended{0x8000000000000000ULL, 0x0001});
    EXPECT_EQ(fp.mode.pending_fp_error.load(), 6);
    EXPECT_FALSE(text.empty());
    EXPECT_LE(text.size(), numlines::NumberText{}.chars.size());
    EXPECT_THROW(numlines::check_fp_error(fp.mode), numlines::RunError);
    // The unit was reset: the next number formats as ever.
    EXPECT_EQ(format(extended_from_double(62)), " 62 ");
    EXPECT_EQ(fp.mode.pending_fp_error.load(), 0);
}

}  // namespace
