/*
 * Checks the string operations built on the 64 KB arena: joining, substrings, length, single
 * characters and assignment to variables. The rule under test throughout is ownership: an
 * operation that succeeds releases its temporary operands, while constants and values pushed from
 * variables are references and stay allocated. The fixture resets the arena, builds temporaries
 * from text and turns the free byte count into bytes in use, so a test can prove both the
 * resulting text and that nothing leaked. Each stored value costs its length plus an 8-byte
 * header, which is where the "+ 8" terms come from. The last tests cover a tiny arena and a long
 * run of line numbering.
 */
#include "numtext/strings.h"

#include <gtest/gtest.h>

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

using numlines::StringSpace;
using numlines::StringValue;
using numlines::StringVariable;

class StringsTest : public ::testing::Test {
protected:
    void SetUp() override { space.reset(StringSpace::max_size); }

    // Builds a temporary in the arena, so the caller must hand it to a consuming operation or it
    // stays counted by in_use().
    StringValue make(const std::string& text) {
        const auto* first = reinterpret_cast<const uint8_t*>(text.data());
        return numlines::make_string(space, {first, text.size()});
    }
    // Copies the bytes out without consuming the value, so reading a text in an expectation does
    // not disturb the space accounting that follows.
    std::string text_of(StringValue value) const {
        const auto bytes = space.bytes(value);
        return {bytes.begin(), bytes.end()};
    }
    std::string text_of(const StringVariable& variable) const { return text_of(numlines::push_string(variable)); }
    // Counts from the 65,500 bytes free after a full reset, so the constants are excluded. Headers
    // are included, and so is any surplus from a free piece that was taken whole.
    uint32_t in_use() const { return 65500u - space.free_bytes(); }

    // The arena is 64 KB; keep it off the stack.
    std::unique_ptr<StringSpace> owner = std::make_unique<StringSpace>();
    // Must stay declared after owner: members are initialised in declaration order, and this
    // reference binds to the object owner points to.
    StringSpace& space = *owner;
};

// Positions count from 1, and an error of 0 means the call must succeed. A position past the end
// gives an empty result, whereas zero and negative positions are errors.
struct SubstringCase {
    std::string s;
    int16_t position;
    std::string result;
    uint16_t error;
};

class SubstringTest : public StringsTest, public ::testing::WithParamInterface<SubstringCase> {};

TEST_P(SubstringTest, FromPosition) {
    const SubstringCase& c = GetParam();
    const StringValue s = make(c.s);
    const uint32_t before = in_use();
    StringValue result{};
    EXPECT_THAT([&] { result = numlines::substring_from(space, s, c.position); }, ends_with(c.error));
    if (c.error != 0) {
        // A refused call leaves its operand allocated: "abc" holds 3 + 8 = 11 bytes both before
        // and after.
        EXPECT_EQ(in_use(), before);
        return;
    }
    EXPECT_TRUE(result.temporary);
    EXPECT_EQ(text_of(result), c.result);
    // The operand is gone; only the result remains.
    EXPECT_EQ(in_use(), c.result.empty() ? 0u : c.result.size() + 8);
}

INSTANTIATE_TEST_SUITE_P(Limits, SubstringTest, ::testing::Values(
    SubstringCase{" 1", 2, "1", 0},
    SubstringCase{"x", 2, "", 0},
    SubstringCase{"", 2, "", 0},
    SubstringCase{"abc", 1, "abc", 0},
    SubstringCase{"abc", 3, "c", 0},
    SubstringCase{"abc", 4, "", 0},
    SubstringCase{"abc", 32767, "", 0},
    SubstringCase{"abc", 0, "", error_code::bad_argument},
    SubstringCase{"abc", -1, "", error_code::bad_argument},
    SubstringCase{"abc", -32768, "", error_code::bad_argument}));

TEST_F(StringsTest, ConcatJoinsAndConsumesBothTemporaries) {
    const StringValue result = numlines::concat(space, make("0"), make("12"));
    EXPECT_EQ(text_of(result), "012");
    EXPECT_TRUE(result.temporary);
    EXPECT_EQ(in_use(), 3u + 8u);
    EXPECT_EQ(text_of(numlines::concat(space, StringValue{}, StringValue{})), "");
}

// The blocks are right at 36 (13 bytes), guard at 49 (13) and left at 62 (12), with the joined
// result above them at 74. The guard keeps the two freed pieces from merging and the result keeps
// left from going back to the free area, so both are listed. Unmerged pieces are appended, which
// makes the list order show the release order.
TEST_F(StringsTest, ConcatReleasesRightBeforeLeft) {
    const StringValue right = make("right");  // block at 36
    make("guard");
    const StringValue left = make("left");    // block at 62
    numlines::concat(space, left, right);
    ASSERT_EQ(space.free_list().size(), 2u);
    EXPECT_EQ(space.free_list()[0].start, 36);
    EXPECT_EQ(space.free_list()[1].start, 62);
}

TEST_F(StringsTest, ConcatLeavesReferencesAlone) {
    StringVariable variable;
    numlines::assign_string(space, variable, make("12"));
    const StringValue result = numlines::concat(space, space.constant_zero(), numlines::push_string(variable));
    EXPECT_EQ(text_of(result), "012");
    EXPECT_EQ(text_of(variable), "12");
    EXPECT_EQ(text_of(space.constant_zero()), "0");
    // The variable's "12" and the result "012" remain; the constant lies outside this count.
    EXPECT_EQ(in_use(), (2u + 8u) + (3u + 8u));
}

// 16,384 + 16,384 = 32,768 is one more than the longest value. The distinct error code shows that
// the length is checked before allocation, and both operands survive the failure.
TEST_F(StringsTest, ConcatLongerThanAnyValueIsRefusedBeforeSpaceIsSought) {
    const StringValue left = make(std::string(16384, 'a'));
    const StringValue right = make(std::string(16384, 'b'));
    const uint32_t before = in_use();
    EXPECT_THAT([&] { numlines::concat(space, left, right); }, raises(error_code::string_too_long));
    EXPECT_EQ(in_use(), before);
}

// 32,767 characters pass the length check, but the operands and the result together
// (at least 65,550 bytes) can never share the 65,500 free bytes.
TEST_F(StringsTest, ConcatOfExactlyTheLongestLengthRunsOutOfSpaceInstead) {
    // This operand occupies 32,774 bytes and leaves 32,726 free, while the result needs 32,767 + 8
    // = 32,775. The operand is still held while the result is allocated, so its own space cannot
    // help.
    const StringValue left = make(std::string(32766, 'a'));
    EXPECT_THAT([&] { numlines::concat(space, left, space.constant_zero()); }, raises(error_code::out_of_string_space));
    EXPECT_EQ(in_use(), 32766u + 8u);
}

TEST_F(StringsTest, LengthConsumesItsOperand) {
    EXPECT_EQ(numlines::string_length(space, StringValue{}), 0);
    EXPECT_EQ(numlines::string_length(space, make("012")), 3);
    EXPECT_EQ(in_use(), 0u);
    EXPECT_EQ(numlines::string_length(space, space.constant_outfile()), 11);
    EXPECT_EQ(text_of(space.constant_outfile()), "outfile.txt");
}

// The code is a signed 16-bit number, so values outside 0 to 255 can be passed and must be
// refused, not cut down to a byte.
struct CharCase {
    int16_t code;
    uint16_t error;
};

class CharStringTest : public StringsTest, public ::testing::WithParamInterface<CharCase> {};

TEST_P(CharStringTest, OneCharacter) {
    StringValue result{};
    EXPECT_THAT([&] { result = numlines::char_string(space, GetParam().code); }, ends_with(GetParam().error));
    if (GetParam().error != 0) {
        EXPECT_EQ(in_use(), 0u);
        return;
    }
    ASSERT_EQ(result.length, 1);
    EXPECT_TRUE(result.temporary);
    EXPECT_EQ(*space.data(result.address), static_cast<uint8_t>(GetParam().code));
}

INSTANTIATE_TEST_SUITE_P(Codes, CharStringTest, ::testing::Values(
    CharCase{9, 0}, CharCase{0, 0}, CharCase{255, 0},
    CharCase{256, error_code::bad_argument}, CharCase{-1, error_code::bad_argument},
    CharCase{-32768, error_code::bad_argument}, CharCase{32767, error_code::bad_argument}));

TEST_F(StringsTest, AssigningATemporaryTakesItsStorageOver) {
    StringVariable variable;
    const StringValue first = make("first");
    numlines::assign_string(space, variable, first);
    // An equal address proves the block was adopted and not copied. The variable now owns it, so
    // the temporary must not be released separately.
    EXPECT_EQ(variable.address, first.address);
    EXPECT_EQ(in_use(), 5u + 8u);
    const StringValue second = make("second value");
    numlines::assign_string(space, variable, second);
    EXPECT_EQ(variable.address, second.address);
    EXPECT_EQ(text_of(variable), "second value");
    // Only the second block of 12 + 8 bytes is left, so the replaced value was released by the
    // assignment.
    EXPECT_EQ(in_use(), 12u + 8u);
}

TEST_F(StringsTest, AssigningAConstantMakesAPrivateCopy) {
    StringVariable variable;
    numlines::assign_string(space, variable, space.constant_zero());
    EXPECT_NE(variable.address, space.constant_zero().address);
    EXPECT_EQ(text_of(variable), "0");
    EXPECT_EQ(in_use(), 1u + 8u);
    // Replacing the copy releases the copy, never the constant block.
    numlines::assign_string(space, variable, make("77"));
    numlines::assign_string(space, variable, StringValue{});
    EXPECT_EQ(space.free_bytes(), 65500u);
    EXPECT_EQ(text_of(space.constant_zero()), "0");
    EXPECT_EQ(text_of(space.constant_outfile()), "outfile.txt");
    // The copy's block is the one that came free; the constants' block is untouched.
    EXPECT_EQ(space.free_list(), (std::vector<numlines::FreePiece>{{36, 9}}));
}

TEST_F(StringsTest, AssigningAnotherVariableCopiesAndOwnContentIsKept) {
    StringVariable source;
    StringVariable target;
    numlines::assign_string(space, source, make("shared"));
    numlines::assign_string(space, target, make("old"));
    numlines::assign_string(space, target, numlines::push_string(source));
    EXPECT_NE(target.address, source.address);
    EXPECT_EQ(text_of(target), "shared");
    EXPECT_EQ(in_use(), 2u * (6u + 8u));

    const StringVariable before = target;
    // Assigning a variable to itself must keep the block: releasing the old value first would free
    // the very bytes being assigned.
    numlines::assign_string(space, target, numlines::push_string(target));
    EXPECT_EQ(target.address, before.address);
    EXPECT_EQ(text_of(target), "shared");
    EXPECT_EQ(in_use(), 2u * (6u + 8u));
}

TEST_F(StringsTest, EmptyValuesNeedNoSpaceEvenWhenItIsFull) {
    // The two blocks take 32,775 and 32,725 bytes, exactly the 65,500 available, so even a
    // one-byte value fails afterwards.
    space.alloc(32767);
    space.alloc(32717);
    ASSERT_EQ(space.free_bytes(), 0u);
    StringVariable variable;
    EXPECT_EQ(make("").length, 0);
    EXPECT_EQ(numlines::substring_from(space, space.constant_outfile(), 20).length, 0);
    EXPECT_EQ(numlines::concat(space, StringValue{}, StringValue{}).length, 0);
    numlines::assign_string(space, variable, make(""));
    // Address 0 marks a variable without storage.
    EXPECT_EQ(variable.address, 0);
    EXPECT_THAT([&] { numlines::char_string(space, 9); }, raises(error_code::out_of_string_space));
}

TEST(SmallArenaStrings, CommandTextFitsOnlyUpToFourCharacters) {
    auto space = std::make_unique<StringSpace>();
    space->reset(48);
    const std::string five = "ABCDE";
    const auto* bytes = reinterpret_cast<const uint8_t*>(five.data());
    // Five characters need 13 bytes, but a 48-byte arena has 12 left after its first 36. The
    // failed attempt must take nothing, or the four characters tried next, which need exactly 12,
    // would not fit.
    EXPECT_THAT([&] { numlines::make_string(*space, {bytes, 5}); }, raises(error_code::out_of_string_space));
    EXPECT_EQ(numlines::make_string(*space, {bytes, 4}).length, 4);
    EXPECT_EQ(space->free_bytes(), 0u);
}

// The numbering run's strings for one line: the line, the number text padded with
// "0" in front, the TAB; everything but the two variables' values goes again.
TEST_F(StringsTest, SpaceInUseDoesNotGrowFromLineToLine) {
    StringVariable number_text;
    StringVariable line_text;
    std::mt19937 random(7);
    uint32_t highest_top = 0;
    for (int line = 1; line <= 5000; ++line) {
        numlines::assign_string(space, line_text, make(std::string(random() % 256, 'x')));
        StringValue number = numlines::substring_from(space, make(" " + std::to_string(line)), 2);
        while (number.length < 3) {
            number = numlines::concat(space, space.constant_zero(), number);
        }
        numlines::assign_string(space, number_text, number);
        // Consuming a pushed variable must leave its storage alone, since number_text is consumed
        // again and then read below; the TAB's temporary, by contrast, is really released.
        numlines::consume_string(space, numlines::push_string(number_text));
        numlines::consume_string(space, numlines::char_string(space, 9));
        numlines::consume_string(space, numlines::push_string(line_text));
        numlines::consume_string(space, numlines::push_string(number_text));

        // A whole piece taken for a value may be up to 9 bytes larger than it needs.
        const auto occupied = [](const StringVariable& v) { return v.length == 0 ? 0u : v.length + 8u + 9u; };
        ASSERT_LE(in_use(), occupied(number_text) + occupied(line_text)) << "line " << line;
        ASSERT_EQ(text_of(number_text), line < 100 ? std::string(3 - std::to_string(line).size(), '0') + std::to_string(line)
                                                   : std::to_string(line));
        highest_top = std::max(highest_top, space.used_top());
    }
    // Bounds the highest top seen after a line by the room for four values of 255 characters: 36 +
    // 4 * 263 = 1,088. This catches fragmentation that creeps upwards even while the bytes in use
    // stay small.
    EXPECT_LT(highest_top, 36u + 4u * (255u + 8u));
}

}  // namespace
