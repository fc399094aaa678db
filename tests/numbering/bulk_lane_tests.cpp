// The bulk lane against the per-line run on the in-memory machine: generated inputs,
// memory grants and fault schedules, with everything both runs show and hand over
// compared at every display and at the end.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <string>

#include "numbering/bulk_lane_differential.h"
#include "numbering/generated_input.h"

namespace {

using lane_test::compare_runs;
using lane_test::generated_input;
using lane_test::plain_lines;
using lane_test::Comparison;
using lane_test::Schedule;

void expect_same(const Comparison& result, const std::string& what) {
    EXPECT_EQ(result.differences, "") << what;
    EXPECT_GE(result.lane.batches, 1u) << what << ": the lane never ran";
    EXPECT_FALSE(result.lane.displays.empty()) << what;
}

TEST(BulkLane, GeneratedInputsUnderEveryCache) {
    struct Cache {
        size_t read_block, write_block;
    };
    const Cache caches[] = {{1024, 4096}, {256, 256}, {384, 1000}, {4096, 65536}};
    uint64_t handovers = 0;
    for (uint32_t seed = 0; seed < 120; ++seed) {
        const std::string input = generated_input(seed, 400);
        for (const Cache& cache : caches) {
            Schedule schedule;
            schedule.read_block = cache.read_block;
            schedule.write_block = cache.write_block;
            schedule.start_count = seed % 3 == 0 ? std::optional<uint32_t>{} : std::optional<uint32_t>{seed * 997};
            const Comparison result = compare_runs(input, schedule);
            expect_same(result, "seed " + std::to_string(seed) + ", read block " + std::to_string(cache.read_block));
            handovers += result.lane.batches;
        }
    }
    EXPECT_GT(handovers, 120u * 4);
}

TEST(BulkLane, DiskFullAtEveryByte) {
    const std::string input = generated_input(7, 300, false);
    const Comparison whole = compare_runs(input, {});
    ASSERT_EQ(whole.differences, "");
    const uint64_t size = whole.reference.output.size();
    for (uint64_t space = size / 2; space < size / 2 + 700; ++space) {
        Schedule schedule;
        schedule.output_space = space;
        const Comparison result = compare_runs(input, schedule);
        expect_same(result, "space " + std::to_string(space));
        EXPECT_EQ(result.reference.reported_code, 61) << space;
    }
}

// Without a reservation every record the lane numbers is written at once, and a write
// that comes up short hands over after the last record written whole.
TEST(BulkLane, WithoutAReservationTheDiskFillsAtEveryByte) {
    const std::string input = generated_input(7, 300, false);
    for (const size_t write_block : {size_t{4096}, size_t{700}}) {
        Schedule schedule;
        schedule.reservations_refused = true;
        schedule.write_block = write_block;
        const Comparison whole = compare_runs(input, schedule);
        expect_same(whole, "with room, block " + std::to_string(write_block));
        ASSERT_EQ(whole.reference.status, 0);
        const uint64_t size = whole.reference.output.size();
        for (uint64_t space = size / 2; space < size / 2 + 700; ++space) {
            schedule.output_space = space;
            const Comparison result = compare_runs(input, schedule);
            expect_same(result, "space " + std::to_string(space) + ", block " + std::to_string(write_block));
            EXPECT_EQ(result.reference.reported_code, 61) << space;
            EXPECT_EQ(result.lane.output.size(), space) << "the bytes that fitted";
        }
    }
}

TEST(BulkLane, CtrlBreakAtEveryRecord) {
    const std::string input = plain_lines(400);
    const Comparison whole = compare_runs(input, {});
    ASSERT_EQ(whole.differences, "");
    const std::string& output = whole.reference.output;
    // Every byte of the records from the 150th to the 170th.
    const size_t first = output.find("150\t");
    const size_t last = output.find("171\t");
    for (size_t byte = first; byte < last; ++byte) {
        Schedule schedule;
        schedule.write_block = 2048;
        schedule.break_at_byte = byte;
        const Comparison result = compare_runs(input, schedule);
        expect_same(result, "break at byte " + std::to_string(byte));
        EXPECT_LT(result.lane.output.size(), output.size()) << byte;
    }
}

TEST(BulkLane, CtrlBreakSeenByTheLaneItself) {
    const std::string input = plain_lines(2000);
    const Comparison whole = compare_runs(input, {});
    ASSERT_EQ(whole.differences, "");
    int tried = 0;
    for (const auto& [count, state] : whole.lane.displays) {
        const auto shown = static_cast<uint32_t>(std::bit_cast<float>(count));
        if (shown < 150) continue;
        Schedule schedule;
        schedule.break_at_display = shown;
        const Comparison result = compare_runs(input, schedule);
        expect_same(result, "break while showing " + std::to_string(shown));
        // The break came as the lane was about to take over: it writes one record, and
        // the screen keeps the number before it.
        EXPECT_EQ(result.lane.screen, std::to_string(shown) + "\n");
        EXPECT_EQ(std::count(result.lane.output.begin(), result.lane.output.end(), '\n'), shown + 1);
        if (++tried == 12) break;
    }
    EXPECT_GT(tried, 2);
}

TEST(BulkLane, EveryMemoryGrantNearTheSmallest) {
    const std::string input = generated_input(11, 250);
    for (uint16_t paragraphs = 2271; paragraphs < 2420; ++paragraphs) {
        Schedule schedule;
        schedule.memory_paragraphs = paragraphs;
        schedule.start_count = 500;
        const Comparison result = compare_runs(input, schedule);
        EXPECT_EQ(result.differences, "") << paragraphs << " paragraphs";
    }
}

TEST(BulkLane, CounterNearItsLastWholeStep) {
    const std::string input = plain_lines(400);
    for (const uint32_t start : {16777216u - 300, 16777216u - 129, 16777216u - 1, 16777216u}) {
        Schedule schedule;
        schedule.start_count = start;
        const Comparison result = compare_runs(input, schedule);
        EXPECT_EQ(result.differences, "") << start;
        EXPECT_NE(result.lane.output.find("16777216\t"), std::string::npos) << start;
    }
}

}  // namespace
