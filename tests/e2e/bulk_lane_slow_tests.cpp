// The real binary with the bulk lane against the one built without it over a file that
// runs past the counter's last whole number, where every count stays 16,777,216.

#include <gtest/gtest.h>

#include <cstdint>

#include "e2e/bulk_lane_runs.h"

namespace {

TEST(BulkLaneBinarySlow, PastTheCountersLastWholeNumber) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime makes 16,777,300 lines line by line outlast any run's limit";
#endif
    constexpr uint32_t lines = 16'777'300;
    test_support::ScratchDir dir;
    test_support::write_repeated(dir / "input.txt", "x\r\n", lines);
    const lane_e2e::Outcome lane = lane_e2e::run_both_and_compare(dir, "input.txt", {}, "16,777,300 lines");
    EXPECT_EQ(lane.end.status, 0);
}

}  // namespace
