// The terminal's answers to the cursor question, taken out of what it sends wherever
// they come, and the typed keys around them kept in order.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pc/host/screen/terminal_input.h"

namespace {

using pc::host::CursorReport;
using pc::host::take_cursor_report;
using pc::host::TerminalInput;
using Clock = TerminalInput::Clock;

// `left` is what the input string must hold after the call, since take_cursor_report edits its
// argument in place.
struct ParseCase {
    const char* name;
    std::string bytes;
    std::optional<CursorReport> report;
    std::string left;
};

class CursorReportParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CursorReportParse, TakesTheFirstWholeReportAndLeavesTheRest) {
    const ParseCase& c = GetParam();
    std::string bytes = c.bytes;
    const std::optional<CursorReport> report = take_cursor_report(bytes);
    ASSERT_EQ(report.has_value(), c.report.has_value());
    if (report) {
        EXPECT_EQ(report->row, c.report->row);
        EXPECT_EQ(report->column, c.report->column);
    }
    EXPECT_EQ(bytes, c.left);
}

// The cases mark the limits of a report: five digits are accepted and six are not, both numbers
// must be present and unsigned, and the final byte must be R. Bytes that form no whole report stay
// as they were, so the one cut short can still be completed by a later read.
INSTANTIATE_TEST_SUITE_P(
    Cases, CursorReportParse,
    ::testing::Values(ParseCase{"whole", "\x1b[24;1R", CursorReport{24, 1}, ""},
                      ParseCase{"large", "\x1b[99999;120R", CursorReport{99999, 120}, ""},
                      ParseCase{"among_keys", "ab\x1b[3;7Rcd", CursorReport{3, 7}, "abcd"},
                      ParseCase{"after_an_arrow_key", "\x1b[A\x1b[5;2R", CursorReport{5, 2}, "\x1b[A"},
                      ParseCase{"two_take_the_first", "\x1b[1;1R\x1b[2;2R", CursorReport{1, 1}, "\x1b[2;2R"},
                      ParseCase{"no_row", "\x1b[;5R", std::nullopt, "\x1b[;5R"},
                      ParseCase{"no_column", "\x1b[5;R", std::nullopt, "\x1b[5;R"},
                      ParseCase{"signed_row", "\x1b[-5;3R", std::nullopt, "\x1b[-5;3R"},
                      ParseCase{"too_many_digits", "\x1b[123456;1R", std::nullopt, "\x1b[123456;1R"},
                      ParseCase{"other_final_byte", "\x1b[5;3H", std::nullopt, "\x1b[5;3H"},
                      ParseCase{"cut_short", "\x1b[24;", std::nullopt, "\x1b[24;"},
                      ParseCase{"keys_only", "hello", std::nullopt, "hello"}),
    [](const auto& info) { return std::string(info.param.name); });

// Takes the keys out as it reads them, so a second call returns those that became keys since. A
// held-back start of an answer ends the loop and stays in the input.
std::string keys_of(TerminalInput& input) {
    std::string keys;
    while (input.key_waiting()) keys += input.take_key();
    return keys;
}

// The reads join to x, ESC [12;40R and y. Both numbers are cut in two, 1 and 2 for row 12, 4 and 0
// for column 40, so nothing may be taken before the R.
TEST(TerminalInput, AnswerSplitOverReadsIsTakenOnceWhole) {
    TerminalInput input;
    input.received("x\x1b[1");
    EXPECT_FALSE(input.take_answer());
    input.received("2;4");
    EXPECT_FALSE(input.take_answer());
    input.received("0Ry");
    const std::optional<CursorReport> report = input.take_answer();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->row, 12);
    EXPECT_EQ(report->column, 40);
    EXPECT_EQ(keys_of(input), "xy");
}

// An answer that missed the wait comes with, or split between, typed keys: it is
// dropped, and the keys go on in order; the start of one is no key until it is whole.
TEST(TerminalInput, LateAnswerIsDroppedFromTheKeysWhereverItComes) {
    // The same ten bytes each time: whole, cut after the ESC, and cut inside the report.
    const std::vector<std::vector<std::string>> reads = {
        {"ab\x1b[7;1Rcd"}, {"ab\x1b", "[7;1Rcd"}, {"ab\x1b[7", ";", "1R", "cd"}};
    for (const std::vector<std::string>& pieces : reads) {
        TerminalInput input;
        input.await_late_answer(Clock::now() + std::chrono::hours(1));
        std::string keys;
        for (const std::string& piece : pieces) {
            input.received(piece);
            // Keys are drained after each read, so a start of the answer let through too early
            // would show up in `keys`.
            keys += keys_of(input);
        }
        EXPECT_EQ(keys, "abcd") << "in " << pieces.size() << " reads";
        EXPECT_FALSE(input.late_answer_until()) << "no longer awaited once it came";
    }
}

TEST(TerminalInput, KeysThatOnlyLookLikeAnAnswersStartGoOnOnceTheyCannotBeOne) {
    TerminalInput input;
    input.await_late_answer(Clock::now() + std::chrono::hours(1));
    input.received("\x1b[");
    EXPECT_FALSE(input.key_waiting());
    // An A after ESC [ rules a report out, so the three bytes become keys; the answer itself has
    // not come and is still awaited.
    input.received("A");
    EXPECT_EQ(keys_of(input), "\x1b[A");
    EXPECT_TRUE(input.late_answer_until());
}

TEST(TerminalInput, WithNoAnswerAwaitedEveryByteIsAKeyAndTheRestGoesBackWithoutAnswers) {
    TerminalInput input;
    // The two bytes that are held back while an answer is awaited count as keys at once here.
    // keys_left still cuts out the report they grow into, and so returns just the q.
    input.received("\x1b[");
    EXPECT_TRUE(input.key_waiting());
    input.received("3;3Rq");
    EXPECT_EQ(input.keys_left(), "q");
    input.clear();
    EXPECT_FALSE(input.key_waiting());
}

}  // namespace
