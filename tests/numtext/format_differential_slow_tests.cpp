// The long run of the two units against each other.

#include "numtext/format_differential.h"

#include <gtest/gtest.h>

#include "pc/fp_x87.h"

namespace {

TEST(FormatDifferentialSlow, BothUnitsWriteTheSameTextsOverALongRun) {
    if (!pc::host_has_x87()) GTEST_SKIP() << "no x87 on this host";
    const fp_test::DifferentialCounts counts = fp_test::run_differential(7, 10000000, 1000000);
    EXPECT_EQ(counts.identical_inside, 3 * 10000000);
    RecordProperty("differing_outside", counts.differing_outside);
}

}  // namespace
