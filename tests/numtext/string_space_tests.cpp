#include "numtext/string_space.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame/run_error.h"
#include "support/run_error_matchers.h"

namespace {

namespace error_code = numlines::error_code;
using test_support::ends_with;
using test_support::raises;

using numlines::FreePiece;
using numlines::RunError;
using numlines::StringSpace;
using Pieces = std::vector<FreePiece>;

// The arena is 64 KB; keep it off the stack.
class StringSpaceTest : public ::testing::Test {
protected:
    void SetUp() override { space->reset(StringSpace::max_size); }
    std::unique_ptr<StringSpace> space = std::make_unique<StringSpace>();
};

TEST_F(StringSpaceTest, StartsWithOnlyTheConstantsInUse) {
    EXPECT_EQ(space->free_bytes(), 65500u);
    EXPECT_EQ(space->used_top(), 36u);
    EXPECT_TRUE(space->free_list().empty());
    const auto zero = space->bytes(space->constant_zero());
    const auto outfile = space->bytes(space->constant_outfile());
    EXPECT_EQ(std::string(zero.begin(), zero.end()), "0");
    EXPECT_EQ(std::string(outfile.begin(), outfile.end()), "outfile.txt");
    EXPECT_FALSE(space->constant_zero().temporary);
    EXPECT_LT(space->constant_outfile().address + space->constant_outfile().length, 37);
}

TEST_F(StringSpaceTest, ResetForgetsEverythingButTheConstants) {
    const uint16_t head = space->file_table_head();
    ASSERT_LT(head + 2, 16);
    *space->data(head) = 0xA0;
    space->alloc(100);
    space->release(space->alloc(50), 50);
    space->reset(StringSpace::max_size);
    EXPECT_EQ(space->free_bytes(), 65500u);
    EXPECT_TRUE(space->free_list().empty());
    EXPECT_EQ(*space->data(head), 0);
    EXPECT_EQ(*space->data(head + 1), 0);
}

TEST_F(StringSpaceTest, LargestValuesAgainstTheFullArena) {
    const uint16_t first = space->alloc(32767);
    EXPECT_NE(first, 0);
    EXPECT_EQ(space->free_bytes(), 65500u - 32775u);
    EXPECT_THAT([&] { space->alloc(32767); }, raises(error_code::out_of_string_space));
    EXPECT_EQ(space->free_bytes(), 65500u - 32775u);
    EXPECT_NE(space->alloc(32717), 0);
    EXPECT_EQ(space->free_bytes(), 0u);
    EXPECT_EQ(space->used_top(), 65536u);
    // An empty value never needs storage.
    EXPECT_EQ(space->alloc(0), 0);
    EXPECT_THAT([&] { space->alloc(1); }, raises(error_code::out_of_string_space));
}

TEST_F(StringSpaceTest, LongerThanAnyValueNeverFits) {
    EXPECT_THAT([&] { space->alloc(32768); }, raises(error_code::out_of_string_space));
    EXPECT_EQ(space->free_bytes(), 65500u);
}

TEST_F(StringSpaceTest, FailedAllocationChangesNothing) {
    space->reset(200);
    const uint16_t a = space->alloc(40);
    space->alloc(1);
    space->release(a, 40);
    const Pieces before = space->free_list();
    const uint32_t top = space->used_top();
    EXPECT_THAT([&] { space->alloc(120); }, raises(error_code::out_of_string_space));
    EXPECT_EQ(space->free_list(), before);
    EXPECT_EQ(space->used_top(), top);
}

TEST(SmallStringSpace, MinimumMemoryBlockLeavesTwelveBytes) {
    auto space = std::make_unique<StringSpace>();
    space->reset(48);
    EXPECT_EQ(space->free_bytes(), 12u);
    EXPECT_THAT([&] { space->alloc(5); }, raises(error_code::out_of_string_space));
    // The 160-byte entry of the first open cannot fit either.
    EXPECT_THAT([&] { space->alloc(160); }, raises(error_code::out_of_string_space));
    EXPECT_EQ(space->alloc(0), 0);
    EXPECT_EQ(space->alloc(4), 44);
    EXPECT_EQ(space->free_bytes(), 0u);
}

// One step of a hand-worked sequence: allocate n bytes into slot `slot` (expecting its
// block at `block`), or release the slot; then the free list and the top as expected.
struct Step {
    enum class Kind { alloc, release } kind;
    int slot;
    uint16_t n;
    uint16_t block;
    Pieces free_list;
    uint32_t top;
};

constexpr auto A = Step::Kind::alloc;
constexpr auto R = Step::Kind::release;

void run_steps(StringSpace& space, const std::vector<Step>& steps) {
    std::map<int, std::pair<uint16_t, uint16_t>> slots;  // address, n
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        if (step.kind == A) {
            const uint16_t address = space.alloc(step.n);
            EXPECT_EQ(address, step.block + StringSpace::header_size);
            slots[step.slot] = {address, step.n};
        } else {
            const auto [address, n] = slots.at(step.slot);
            space.release(address, n);
        }
        EXPECT_EQ(space.free_list(), step.free_list);
        EXPECT_EQ(space.used_top(), step.top);
    }
}

TEST_F(StringSpaceTest, FirstFitCuttingMergingAndTopGiveBack) {
    run_steps(*space, {
        {A, 0, 10, 36, {}, 54},
        {A, 1, 10, 54, {}, 72},
        {A, 2, 10, 72, {}, 90},
        {A, 3, 10, 90, {}, 108},
        {A, 4, 10, 108, {}, 126},
        {A, 5, 10, 126, {}, 144},
        {A, 6, 10, 144, {}, 162},
        // No free neighbour: appended.
        {R, 1, 0, 0, {{54, 18}}, 162},
        {R, 4, 0, 0, {{54, 18}, {108, 18}}, 162},
        // Merged with the piece above: takes its place.
        {R, 3, 0, 0, {{54, 18}, {90, 36}}, 162},
        {R, 0, 0, 0, {{36, 36}, {90, 36}}, 162},
        // Merged with the piece below: stays in its place.
        {R, 5, 0, 0, {{36, 36}, {90, 54}}, 162},
        // First fit; 8 bytes would remain, so the whole piece is taken.
        {A, 7, 20, 36, {{90, 54}}, 162},
        // 41 bytes remain: cut from the upper end.
        {A, 8, 5, 131, {{90, 41}}, 162},
        // Nothing fits: taken from the free area.
        {A, 9, 100, 162, {{90, 41}}, 270},
        {R, 2, 0, 0, {{72, 59}}, 270},
        // Blocks at the top go back to the free area one by one.
        {R, 9, 0, 0, {{72, 59}}, 162},
        {R, 6, 0, 0, {{72, 59}}, 144},
        {R, 8, 0, 0, {{72, 59}}, 131},
        // The whole piece taken for 20 bytes comes back whole (36 bytes).
        {R, 7, 0, 0, {{36, 95}}, 131},
        {A, 10, 87, 36, {}, 131},
    });
}

TEST_F(StringSpaceTest, MergedWithBothNeighboursKeepsThePlaceOfTheLowerPiece) {
    std::vector<Step> steps;
    for (int slot = 0; slot < 7; ++slot) {
        const auto block = static_cast<uint16_t>(36 + 18 * slot);
        steps.push_back({A, slot, 10, block, {}, uint32_t{block} + 18});
    }
    const std::vector<Step> releases = {
        {R, 5, 0, 0, {{126, 18}}, 162},
        {R, 1, 0, 0, {{126, 18}, {54, 18}}, 162},
        {R, 3, 0, 0, {{126, 18}, {54, 18}, {90, 18}}, 162},
        {R, 4, 0, 0, {{54, 18}, {90, 54}}, 162},
        {R, 2, 0, 0, {{54, 90}}, 162},
        // At the top it goes back alone; the free piece beneath stays listed.
        {R, 6, 0, 0, {{54, 90}}, 144},
    };
    steps.insert(steps.end(), releases.begin(), releases.end());
    run_steps(*space, steps);
    EXPECT_EQ(space->free_bytes(), 65500u - 18u);
}

struct CutCase {
    uint16_t n;
    uint16_t block;
    Pieces free_list;
};

class CutTest : public StringSpaceTest, public ::testing::WithParamInterface<CutCase> {};

// A free piece of 28 bytes at 36, with a used block above it.
TEST_P(CutTest, CutsOnlyWhenTenBytesOrMoreRemain) {
    const uint16_t a = space->alloc(20);
    space->alloc(1);
    space->release(a, 20);
    ASSERT_EQ(space->free_list(), (Pieces{{36, 28}}));
    EXPECT_EQ(space->alloc(GetParam().n), GetParam().block + 8);
    EXPECT_EQ(space->free_list(), GetParam().free_list);
}

INSTANTIATE_TEST_SUITE_P(Rest, CutTest, ::testing::Values(
    CutCase{1, 55, {{36, 19}}},
    CutCase{10, 46, {{36, 10}}},
    CutCase{11, 36, {}},
    CutCase{20, 36, {}},
    CutCase{21, 73, {{36, 28}}}));

struct MergeCase {
    std::array<uint16_t, 3> lengths;  // three neighbouring values, a guard above them
    std::vector<int> releases;
    Pieces free_list;
};

class MergeLimitTest : public StringSpaceTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeLimitTest, MergedPieceHoldsAtMostTheLongestValue) {
    std::array<uint16_t, 3> addresses{};
    for (size_t i = 0; i < 3; ++i) {
        addresses[i] = space->alloc(GetParam().lengths[i]);
    }
    space->alloc(1);
    for (const int i : GetParam().releases) {
        space->release(addresses[i], GetParam().lengths[i]);
    }
    EXPECT_EQ(space->free_list(), GetParam().free_list);
}

INSTANTIATE_TEST_SUITE_P(Limits, MergeLimitTest, ::testing::Values(
    // 16,008 + 16,767 = 32,775: room for exactly one value of 32,767.
    MergeCase{{16000, 16759, 1}, {0, 1}, {{36, 32775}}},
    MergeCase{{16000, 16760, 1}, {0, 1}, {{36, 16008}, {16044, 16768}}},
    MergeCase{{16000, 16759, 1}, {1, 0}, {{36, 32775}}},
    MergeCase{{16000, 16760, 1}, {1, 0}, {{16044, 16768}, {36, 16008}}},
    MergeCase{{100, 100, 32551}, {0, 2, 1}, {{36, 32775}}},
    // Below fits, the piece above would overflow: it stays on its own.
    MergeCase{{100, 100, 32552}, {0, 2, 1}, {{36, 216}, {252, 32560}}},
    // Below would overflow: merged with the piece above instead.
    MergeCase{{32700, 100, 100}, {0, 2, 1}, {{36, 32708}, {32744, 216}}}));

// Random allocations and releases: live values never overlap each other or the free
// pieces, and releasing everything brings the arena back to its start.
TEST_F(StringSpaceTest, RandomUseKeepsValuesIntactAndAccountsEveryByte) {
    std::mt19937 random(12345);
    struct Live {
        uint16_t address;
        uint16_t n;
        uint8_t fill;
    };
    std::vector<Live> live;
    for (int round = 0; round < 20000; ++round) {
        const bool allocate = live.empty() || random() % 100 < 55;
        if (allocate) {
            const uint16_t n = random() % 4 == 0 ? static_cast<uint16_t>(random() % 3000)
                                                 : static_cast<uint16_t>(random() % 300);
            uint16_t address = 0;
            try {
                address = space->alloc(n);
            } catch (const RunError& error) {
                ASSERT_EQ(error.code, error_code::out_of_string_space);
                continue;
            }
            const auto fill = static_cast<uint8_t>(random());
            std::fill_n(space->data(address), n, fill);
            live.push_back({address, n, fill});
        } else {
            const size_t index = random() % live.size();
            const Live value = live[index];
            for (uint16_t i = 0; i < value.n; ++i) {
                ASSERT_EQ(space->data(value.address)[i], value.fill) << "round " << round;
            }
            space->release(value.address, value.n);
            live[index] = live.back();
            live.pop_back();
        }
    }
    for (const FreePiece& piece : space->free_list()) {
        ASSERT_GE(piece.start, 36);
        ASSERT_LE(piece.start + piece.size, space->used_top());
        for (const Live& value : live) {
            if (value.n == 0) {
                continue;
            }
            const bool apart = value.address + value.n <= piece.start ||
                               piece.start + piece.size <= value.address - 8;
            ASSERT_TRUE(apart);
        }
    }
    while (!live.empty()) {
        space->release(live.back().address, live.back().n);
        live.pop_back();
    }
    EXPECT_EQ(space->free_bytes(), 65500u);
}

}  // namespace
