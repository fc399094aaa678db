// The bulk lane against the per-line run on the in-memory machine: generated inputs,
// memory grants and fault schedules, with everything both runs show and hand over
// compared at every display and at the end.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <string>
#include <vector>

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

// Short lines of every end, with the counter from its start, near where it stays and
// at it, and with the screen paced by the retrace: the lane's scan finds each end at
// every offset of its 64-byte steps and of the blocks.
TEST(BulkLane, ShortLinesOfEveryEndUnderEveryCache) {
    const size_t read_blocks[] = {256, 384, 1024, 4096};
    for (uint32_t seed = 0; seed < 60; ++seed) {
        const std::string input = lane_test::short_lines(seed, 3000);
        for (const size_t read_block : read_blocks) {
            Schedule schedule;
            schedule.read_block = read_block;
            schedule.start_count = seed % 3 == 0 ? std::optional<uint32_t>{} : seed % 3 == 1 ? 16777216u - 2000 : 16777216u;
            schedule.snow_check = seed % 4 == 0;
            const Comparison result = compare_runs(input, schedule);
            expect_same(result, "seed " + std::to_string(seed) + ", read block " + std::to_string(read_block));
        }
    }
}

// Returns behind line feeds, mostly data and some first in their line, many to each
// 64 bytes: the lane passes over the data ones and still ends the lines those returns
// start, at every offset of the steps and blocks. A batch whose first piece has one
// takes the walk whose masks leave them out, and gives the masks back at every piece
// it leaves to the others (a cut, a block's end).
TEST(BulkLane, ReturnsBehindLineFeedsUnderEveryCache) {
    const size_t read_blocks[] = {256, 384, 1024, 4096};
    for (uint32_t seed = 0; seed < 40; ++seed) {
        const std::string input = lane_test::returns_behind_line_feeds(seed, 2000);
        for (const size_t read_block : read_blocks) {
            Schedule schedule;
            schedule.read_block = read_block;
            schedule.start_count = seed % 2 == 0 ? std::optional<uint32_t>{} : 16777216u - 1000;
            const Comparison result = compare_runs(input, schedule);
            const std::string what = "seed " + std::to_string(seed) + ", read block " + std::to_string(read_block);
            expect_same(result, what);
            EXPECT_GE(result.lane.batches, 1u) << what << ": the lane never ran";
        }
    }
}

// Lines of 240 characters with a data return at the 229th, each behind a short line
// with one (so that every batch takes the walk whose masks leave them out): with every
// lead, that walk meets such a return in the window's last bytes, fewer than 64.
TEST(BulkLane, LongLinesWithDataReturnsAtEveryWindowEnd) {
    std::string lines;
    for (int line = 0; line < 40; ++line) {
        lines += "ab\n\rc\r" + std::string(228, 'e') + "\n\r" + std::string(10, 'e') + "\r";
    }
    for (const size_t read_block : {size_t{1024}, size_t{4096}}) {
        for (size_t lead = 0; lead < 320; ++lead) {
            Schedule schedule;
            schedule.read_block = read_block;
            schedule.start_count = 99;
            expect_same(compare_runs("ab\n\rc\r" + std::string(lead, 'r') + "\r\n" + lines, schedule),
                        "lead " + std::to_string(lead) + ", read block " + std::to_string(read_block));
        }
    }
}

// The masks that leave out the returns behind line feeds keep an end mark behind one,
// in a line and first in it, at every offset of the 64-byte steps.
TEST(BulkLane, EndMarkBehindALineFeedAmongDataReturns) {
    for (const char* const mark : {"xy\n\x1A", "xy\r\n\x1A"}) {
        for (size_t lead = 0; lead < 70; ++lead) {
            std::string input = "ab\n\rc\r" + std::string(lead, 'r') + "\r\n";
            for (int line = 0; line < 300; ++line) input += "ab\n\rc\r";
            input += mark;
            for (int line = 0; line < 100; ++line) input += "ab\n\rc\r";
            Schedule schedule;
            schedule.read_block = 4096;
            expect_same(compare_runs(input, schedule), "lead " + std::to_string(lead));
        }
    }
}

// The screen paced by the retrace takes the lane as the plain one does, the disk full
// and a Ctrl+Break included.
TEST(BulkLane, RetracePacedScreen) {
    const std::string input = generated_input(9, 400, false);
    Schedule schedule;
    schedule.snow_check = true;
    const Comparison whole = compare_runs(input, schedule);
    expect_same(whole, "paced");
    const uint64_t size = whole.reference.output.size();
    for (uint64_t space = size / 2; space < size / 2 + 200; ++space) {
        schedule.output_space = space;
        expect_same(compare_runs(input, schedule), "paced, space " + std::to_string(space));
    }
    schedule.output_space.reset();
    for (size_t byte = size / 2; byte < size / 2 + 200; byte += 7) {
        schedule.break_at_byte = byte;
        expect_same(compare_runs(input, schedule), "paced, break at byte " + std::to_string(byte));
    }
}

// Lines cut into pieces and text of line feeds only, under read-ahead blocks that put
// the cuts on every batch and block edge: the lane numbers the pieces and hands the cut
// state over as the per-line read leaves it.
TEST(BulkLane, CutLinesUnderEveryCache) {
    const size_t read_blocks[] = {256, 384, 1024, 4096};
    for (uint32_t seed = 0; seed < 40; ++seed) {
        const std::string inputs[] = {lane_test::cut_lines(seed, 120), lane_test::line_feed_text(seed, 40000)};
        for (const std::string& input : inputs) {
            for (const size_t read_block : read_blocks) {
                Schedule schedule;
                schedule.read_block = read_block;
                schedule.start_count = seed % 2 == 0 ? 99u : 16777216u - 60 + seed;
                const Comparison result = compare_runs(input, schedule);
                const std::string what = "seed " + std::to_string(seed) + ", read block " +
                                         std::to_string(read_block) + ", " + std::to_string(input.size()) + " bytes";
                EXPECT_EQ(result.differences, "") << what;
                // A read-ahead of two blocks seldom holds a whole piece beyond the one in hand.
                if (read_block > 256) {
                    EXPECT_GE(result.lane.batches, 1u) << what << ": the lane never ran";
                }
            }
        }
    }
}

// A full disk at every byte of a stretch of long records, with the space reserved and
// without: a short write inside a record, inside its number, its TAB, its line or its
// line end, hands over after the last record written whole.
TEST(BulkLane, CutLinesOnAFullDiskAtEveryByte) {
    const std::string input = lane_test::cut_lines(3, 200);
    for (const bool refused : {false, true}) {
        Schedule schedule;
        schedule.reservations_refused = refused;
        schedule.start_count = 99;
        const Comparison whole = compare_runs(input, schedule);
        expect_same(whole, "with room");
        const uint64_t size = whole.reference.output.size();
        for (uint64_t space = size / 3; space < size / 3 + 1200; ++space) {
            schedule.output_space = space;
            const Comparison result = compare_runs(input, schedule);
            expect_same(result, "space " + std::to_string(space) + (refused ? ", no reservation" : ""));
            EXPECT_EQ(result.reference.reported_code, 61) << space;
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

// From the smallest grant the start-up takes to past the one whose string space reaches
// the bound: below it the lane leaves every line to the per-line run, from it on the lane
// runs, and both ways the runs agree.
TEST(BulkLane, EveryMemoryGrantAroundTheStringSpaceBound) {
    const std::string input = generated_input(11, 250);
    bool ran_below = false, idle_above = false;
    uint16_t first_running = 0;
    for (uint16_t paragraphs = 2271; paragraphs < 2480; ++paragraphs) {
        Schedule schedule;
        schedule.memory_paragraphs = paragraphs;
        schedule.start_count = 500;
        const Comparison result = compare_runs(input, schedule);
        EXPECT_EQ(result.differences, "") << paragraphs << " paragraphs";
        const bool above = result.lane.arena >= numlines::string_space_bound;
        if (above && first_running == 0) first_running = paragraphs;
        ran_below |= !above && result.lane.batches != 0;
        idle_above |= above && result.lane.batches == 0;
    }
    EXPECT_FALSE(ran_below);
    EXPECT_FALSE(idle_above);
    EXPECT_GT(first_running, 2271);
}

// Where the number takes a digit more (999,999 -> 1,000,000 and 9,999,999 ->
// 10,000,000, the eighth digit being the last the number has) inside a batch of common
// lines, in each walk: the carry through every digit lengthens the record.
TEST(BulkLane, NumberTakesADigitMoreAmongCommonLines) {
    const std::string inputs[] = {plain_lines(1500), lane_test::short_lines(5, 1500, false),
                                  lane_test::returns_behind_line_feeds(3, 1500)};
    for (const std::string& input : inputs) {
        for (const uint32_t start : {999'000u, 9'999'000u}) {
            Schedule schedule;
            schedule.start_count = start;
            const Comparison result = compare_runs(input, schedule);
            const std::string what = "start " + std::to_string(start) + ", input of " + std::to_string(input.size());
            expect_same(result, what);
            EXPECT_NE(result.lane.output.find("\n" + std::to_string(start + 1000) + "\t"), std::string::npos) << what;
        }
    }
}

// Near the counter's last whole step, at it (where the count stays and the lane goes on
// with the same number) and past it (where the unit steps every count and the lane
// leaves the lines alone).
TEST(BulkLane, CounterNearAndPastItsLastWholeStep) {
    const std::string input = plain_lines(3000);
    constexpr uint32_t last_whole = 16777216;
    for (const uint32_t start : {last_whole - 300, last_whole - 129, last_whole - 1, last_whole, last_whole + 2,
                                 last_whole + 1000}) {
        Schedule schedule;
        schedule.start_count = start;
        const Comparison result = compare_runs(input, schedule);
        EXPECT_EQ(result.differences, "") << start;
        if (start <= last_whole) {
            EXPECT_GE(result.lane.batches, 1u) << start;
            size_t saturated = 0;
            for (size_t at = result.lane.output.find("16777216\t"); at != std::string::npos;
                 at = result.lane.output.find("16777216\t", at + 1)) {
                ++saturated;
            }
            EXPECT_EQ(saturated, std::min<size_t>(3000, 3001 - (last_whole - start))) << start;
        } else {
            EXPECT_EQ(result.lane.batches, 0u) << start;
        }
    }
}

}  // namespace

namespace {

// Line lengths that stress first fit: the per-line run over them must never use more
// string space than the bound allows.
std::string lines_of_lengths(const std::vector<uint32_t>& lengths) {
    std::string text;
    for (size_t i = 0; i < lengths.size(); ++i) text += std::string(lengths[i], static_cast<char>('a' + i % 26)) + "\r\n";
    return text;
}

std::vector<std::vector<uint32_t>> adversarial_lengths() {
    std::vector<std::vector<uint32_t>> all;
    std::mt19937 random(1277);
    for (const uint32_t low : {0u, 1u, 9u, 100u}) {
        for (const uint32_t high : {254u, 255u, 300u}) {
            std::vector<uint32_t> alternation;
            for (int i = 0; i < 400; ++i) alternation.push_back(i % 2 == 0 ? low : high);
            all.push_back(alternation);
        }
    }
    std::vector<uint32_t> ramp_up, ramp_down, saw;
    for (uint32_t n = 0; n <= 255; ++n) ramp_up.push_back(n);
    for (uint32_t n = 255; n-- > 0;) ramp_down.push_back(n);
    for (int i = 0; i < 1000; ++i) saw.push_back(static_cast<uint32_t>(i * 37 % 256));
    all.insert(all.end(), {ramp_up, ramp_down, saw});
    std::vector<uint32_t> permutation(255);
    for (uint32_t n = 0; n < 255; ++n) permutation[n] = n + 1;
    for (int i = 0; i < 60; ++i) {
        std::shuffle(permutation.begin(), permutation.end(), random);
        all.push_back(permutation);
    }
    for (int i = 0; i < 60; ++i) {
        std::vector<uint32_t> mix;
        for (int line = 0; line < 300; ++line) {
            const uint32_t kind = random() % 10;
            mix.push_back(kind < 6 ? random() % 256 : kind < 9 ? 200 + random() % 56 : 256 + random() % 1745);
        }
        all.push_back(mix);
    }
    std::vector<uint32_t> cut;
    for (uint32_t n = 254; n <= 2000; n += 31) cut.push_back(n);
    all.push_back(cut);
    return all;
}

TEST(StringSpaceBound, ThePerLineRunNeverUsesMore) {
    uint32_t highest = 0;
    for (const std::vector<uint32_t>& lengths : adversarial_lengths()) {
        for (const std::optional<uint32_t> start : {std::optional<uint32_t>{}, std::optional<uint32_t>{16777000}}) {
            Schedule schedule;
            schedule.start_count = start;
            const lane_test::RunRecord run = lane_test::run_numbering(lines_of_lengths(lengths), schedule, false);
            ASSERT_EQ(run.status, 0);
            EXPECT_LE(run.highest_used, numlines::string_space_bound) << lengths.size() << " lines";
            highest = std::max(highest, run.highest_used);
        }
    }
    // The bound is not wildly above what the run reaches.
    EXPECT_GT(highest, numlines::string_space_bound / 3);
    RecordProperty("highest_used", static_cast<int>(highest));
}

// The DOS room's own memory grant is the host's (only the in-memory machine is given
// another): its string space is past the bound, so on the host the lane always may run.
TEST(StringSpaceBound, TheHostsGrantIsPastIt) {
    test_support::SimRun sim;
    sim.machine.disk().add_file("IN.TXT", "a line\r\n");
    ASSERT_EQ(sim.run(" IN.TXT"), 0);
    EXPECT_GT(sim.system->strings.size(), numlines::string_space_bound);
}

}  // namespace
