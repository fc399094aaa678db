/*
 * Exercises a decoder that takes a raw byte stream in pieces and calls back with each data byte
 * and a mark: plain, error or break. One table of streams is decoded whole and then again at each
 * pair of cut points, so whatever the decoder keeps between two feeds is tried at each position. A
 * second test looks at the decoder between two feeds, in the middle of a mark.
 */
#include "pc/host/serial/line_error_marks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc::host {
namespace {

struct Decoded {
    uint8_t byte;
    LineMark mark;
    bool operator==(const Decoded&) const = default;
};

// One decoder takes all the pieces, so its state carries over the cuts. The cuts must ascend and
// stay within the stream, since a piece's length is an unsigned difference; equal cuts feed an
// empty piece.
std::vector<Decoded> decode_in_pieces(const std::string& raw, const std::vector<size_t>& cuts) {
    LineErrorMarks marks;
    std::vector<Decoded> out;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(raw.size());
    for (const size_t to : ends) {
        const auto* data = reinterpret_cast<const uint8_t*>(raw.data()) + from;
        marks.feed(std::span<const uint8_t>(data, to - from),
                   [&](uint8_t byte, LineMark mark) { out.push_back({byte, mark}); });
        from = to;
    }
    return out;
}

constexpr LineMark none = LineMark::none;
constexpr LineMark error = LineMark::error;
constexpr LineMark brk = LineMark::break_condition;

struct MarkCase {
    std::string raw;
    std::vector<Decoded> expected;
};

TEST(LineErrorMarks, DecodesEveryMarkWhereverTheReadsSplit) {
    // The lengths are spelled out because a string built from a bare literal would end at its
    // first zero byte. In FF FF FF 00 FF the first two bytes are one plain FF and the last three
    // an FF with an error.
    const std::vector<MarkCase> cases = {
        {"abc", {{'a', none}, {'b', none}, {'c', none}}},
        {std::string("\xFF\xFF", 2), {{0xFF, none}}},
        {std::string("a\xFF\0\0b", 5), {{'a', none}, {0x00, brk}, {'b', none}}},
        {std::string("\xFF\0x\xFF\xFFy", 6), {{'x', error}, {0xFF, none}, {'y', none}}},
        {std::string("\xFF\xFF\xFF\0\xFF", 5), {{0xFF, none}, {0xFF, error}}},
        {std::string("\xFFq", 2), {{0xFF, none}, {'q', none}}},  // a lone FF was data
        {std::string("\0\0\xFF\0\0\0", 6), {{0, none}, {0, none}, {0, brk}, {0, none}}},
    };
    for (const MarkCase& c : cases) {
        const std::vector<Decoded> whole = decode_in_pieces(c.raw, {});
        EXPECT_EQ(whole, c.expected) << "whole: " << testing::PrintToString(c.raw);
        // Every way of cutting the stream into two and three reads gives the same bytes.
        for (size_t first = 0; first <= c.raw.size(); ++first) {
            // Starting at the first cut keeps the cuts ascending and includes empty reads; "abc"
            // gives 10 pairs.
            for (size_t second = first; second <= c.raw.size(); ++second) {
                EXPECT_EQ(decode_in_pieces(c.raw, {first, second}), c.expected)
                    << testing::PrintToString(c.raw) << " cut at " << first << ", " << second;
            }
        }
    }
}

TEST(LineErrorMarks, KnowsWhenAMarkIsUnfinished) {
    LineErrorMarks marks;
    const uint8_t escape[] = {0xFF, 0x00};
    marks.feed(std::span<const uint8_t>(escape), [](uint8_t, LineMark) { FAIL() << "nothing is complete yet"; });
    EXPECT_TRUE(marks.inside_mark());
    const uint8_t end[] = {'k'};
    // Counts the calls, as the checks inside the callback would pass unnoticed if it never ran.
    int seen = 0;
    marks.feed(std::span<const uint8_t>(end), [&](uint8_t byte, LineMark mark) {
        EXPECT_EQ(byte, 'k');
        EXPECT_EQ(mark, LineMark::error);
        ++seen;
    });
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(marks.inside_mark());
}

}  // namespace
}  // namespace pc::host
