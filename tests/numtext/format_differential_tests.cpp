// The two floating-point units give the same number texts.

#include "numtext/format_differential.h"

#include <gtest/gtest.h>

#include "pc/fp_x87.h"

namespace {

TEST(FormatDifferential, BothUnitsWriteTheSameTexts) {
    if (!pc::host_has_x87()) GTEST_SKIP() << "no x87 on this host";
    // A million and more where every digit is exact, and a sample beyond.
    const fp_test::DifferentialCounts counts = fp_test::run_differential(20240611, 340000, 20000);
    EXPECT_EQ(counts.identical_inside, 3 * 340000);
    EXPECT_EQ(counts.values_outside, 3 * 20000);
    RecordProperty("differing_outside", counts.differing_outside);
}

TEST(FormatDifferential, ReadingBackMeasuresTheLastDigit) {
    EXPECT_TRUE(fp_test::within_last_digit(" 1.234567890123456E+100 ", " 1.234567890123457E+100 "));
    EXPECT_TRUE(fp_test::within_last_digit(" 9.999999999999999E-100 ", " 1E-099 "));
    EXPECT_FALSE(fp_test::within_last_digit(" 1.234567890123456E+100 ", " 1.234567890123458E+100 "));
    EXPECT_FALSE(fp_test::within_last_digit(" 1.5 ", "-1.5 "));
}

}  // namespace
