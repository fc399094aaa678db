#pragma once
// How a text file's bytes make lines, for every reader of them: the per-line read of a
// disk file and of a serial port, its shortcut for a line inside the block in hand, and
// the bulk lane. Each rule is written here once; the readers only gather the bytes.

#include <cstddef>
#include <cstdint>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace numlines::line_rules {

inline constexpr uint8_t carriage_return = 0x0D;
inline constexpr uint8_t line_feed = 0x0A;
// Ends a disk file's data: a short read leaves one behind its last byte, and one
// inside the file ends the data there too.
inline constexpr uint8_t end_mark = 0x1A;
// A line is cut into pieces of this many characters.
inline constexpr uint16_t longest_piece = 255;

// A carriage return ends the line, except right after a line feed, where it is data.
inline bool return_ends_line(bool after_line_feed) { return !after_line_feed; }

// The first byte from `from` on that is not a line feed, or `end`: the line feeds after
// the carriage return that ended a line belong to that line.
inline const uint8_t* past_line_feeds(const uint8_t* from, const uint8_t* end) {
    while (from < end && *from == line_feed) ++from;
    return from;
}

// The first carriage return or end mark in [from, end), or end when there is none;
// sixteen bytes at a time where the processor compares them at once.
inline const uint8_t* find_return_or_end_mark(const uint8_t* from, const uint8_t* end) {
#if defined(__SSE2__)
    const __m128i returns = _mm_set1_epi8(static_cast<char>(carriage_return));
    const __m128i marks = _mm_set1_epi8(static_cast<char>(end_mark));
    for (; end - from >= 16; from += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, returns), _mm_cmpeq_epi8(bytes, marks));
        if (const int found = _mm_movemask_epi8(hits)) return from + __builtin_ctz(static_cast<unsigned>(found));
    }
#endif
    for (; from < end; ++from) {
        if (*from == carriage_return || *from == end_mark) return from;
    }
    return end;
}

// What a piece cut at 255 characters hands on to the next read of the same line: that a
// cut line goes on, and whether its last character was a line feed (so that a carriage
// return first in the next piece is data). 0 between lines.
using CutState = uint8_t;
inline constexpr CutState cut_line_goes_on = 0x01;
inline constexpr CutState cut_after_line_feed = 0x02;

inline CutState cut_after(bool after_line_feed) {
    return static_cast<CutState>(cut_line_goes_on | (after_line_feed ? cut_after_line_feed : 0));
}
inline bool carried_line_feed(CutState carried) { return (carried & cut_after_line_feed) != 0; }
inline bool carried_line_goes_on(CutState carried) { return (carried & cut_line_goes_on) != 0; }

// How the bytes from a piece's start end it, as far as they show.
enum class PieceEnding : uint8_t {
    unsettled,  // the bytes end first
    line_end,   // a carriage return that ends the line; line feeds after it belong to it
    end_mark,   // the mark, which stays for the next read
    cut,        // 255 characters, and the line goes on
    past_end,   // the mark, first in a line that does not go on: a read past the end
};

// A piece's characters and what ends them: they run from the piece's start for
// `length` bytes, and `after` is the byte behind what ended them (behind the carriage
// return, on the mark, or behind the 255th character).
struct PieceText {
    uint16_t length = 0;
    const uint8_t* after = nullptr;
    PieceEnding ending = PieceEnding::unsettled;
    CutState cut = 0;  // what a cut piece hands on
};

// The 255 characters from `line`, which the caller has with the byte behind them: that
// byte decides whether the line goes on. A line end right there ends the piece too.
inline PieceText full_piece_text_at(const uint8_t* line) {
    const uint8_t* const behind = line + longest_piece;
    const bool after_line_feed = behind[-1] == line_feed;
    if (*behind == carriage_return && return_ends_line(after_line_feed)) {
        return {longest_piece, behind + 1, PieceEnding::line_end, 0};
    }
    if (*behind == end_mark) return {longest_piece, behind, PieceEnding::end_mark, 0};
    return {longest_piece, behind, PieceEnding::cut, cut_after(after_line_feed)};
}

// The characters of the piece that starts at `line`, with `carried` handed on from the
// piece before it, as the bytes [line, end) show them: up to the first carriage return
// that is no data after a line feed; or up to an end mark; or 255 characters, with a
// line end right behind them.
inline PieceText piece_text_at(const uint8_t* line, const uint8_t* end, CutState carried) {
    const auto rest = static_cast<size_t>(end - line);
    const bool window_ends_first = rest <= longest_piece;
    const uint8_t* const scan_end = window_ends_first ? end : line + longest_piece;
    for (const uint8_t* from = line;;) {
        const uint8_t* const stop = find_return_or_end_mark(from, scan_end);
        if (stop == scan_end) {
            if (window_ends_first) return {};
            return full_piece_text_at(line);
        }
        const auto length = static_cast<uint16_t>(stop - line);
        if (*stop == end_mark) {
            if (length == 0 && !carried_line_goes_on(carried)) return {0, stop, PieceEnding::past_end, 0};
            return {length, stop, PieceEnding::end_mark, 0};
        }
        const bool after_line_feed = length == 0 ? carried_line_feed(carried) : stop[-1] == line_feed;
        if (return_ends_line(after_line_feed)) return {length, stop + 1, PieceEnding::line_end, 0};
        from = stop + 1;  // the return is data, and the piece goes on
    }
}

// One read of a line (a piece, when the line is cut): where it starts, how many
// characters it has, where the next read starts (none when the bytes at hand do not
// settle the piece), and what it hands on to that read.
struct Piece {
    const uint8_t* text = nullptr;
    uint16_t length = 0;
    const uint8_t* next = nullptr;
    CutState cut = 0;
    bool settled() const { return next != nullptr; }
};

// The piece whose characters `text` gives, from `line`, when the bytes up to `end`
// settle where the next read starts: past the line feeds after a line end. None when
// the bytes end first, also when they end inside those line feeds, and at a read past
// the end, which the per-line read reports.
inline Piece piece_of(const uint8_t* line, const PieceText& text, const uint8_t* end) {
    switch (text.ending) {
    case PieceEnding::line_end: {
        const uint8_t* const next = past_line_feeds(text.after, end);
        if (next == end) return {};
        return {line, text.length, next, 0};
    }
    case PieceEnding::end_mark:
    case PieceEnding::cut:
        return {line, text.length, text.after, text.cut};
    case PieceEnding::unsettled:
    case PieceEnding::past_end:
        break;
    }
    return {};
}

// The piece that starts at `line`, with `carried` handed on from the piece before it,
// when the bytes [line, end) settle it.
[[gnu::noinline]] inline Piece piece_at(const uint8_t* line, const uint8_t* end, CutState carried) {
    return piece_of(line, piece_text_at(line, end, carried), end);
}

// The pieces of a window of bytes one after another, for a reader that takes many: the
// carriage returns and end marks of 64 bytes at a time are found at once, as a bit
// mask, so that each short line costs a count of trailing zeros rather than a scan.
class WindowPieces {
public:
    // How a walk over the masks takes its pieces.
    enum class Walk : uint8_t {
        // Every common piece, with what the piece before handed on; it notes a line with
        // a return in it that is data after a line feed (met_data_return).
        pieces,
        // Lines after lines: nothing handed on either way. A return that is data costs
        // its line one more mask bit.
        lines,
        // The same, for lines with data returns in them: its masks hold only the returns
        // that may end a line, so a line costs its ending return's bit alone. A return
        // first in the line, which ends it, is looked at apart.
        lines_past_data_returns,
    };

    WindowPieces(const uint8_t* begin, const uint8_t* end) : end_(end) { look_at(begin); }

    // The piece that starts at `line`, on from the last one asked for (or at the
    // window's start), as piece_at gives it.
    [[gnu::always_inline]] Piece piece_at(const uint8_t* line, CutState carried) {
        Piece piece{line};
        if (common_piece_at<Walk::pieces>(line, carried, piece.length, piece.next, piece.cut)) return piece;
        return line_rules::piece_at(line, end_, carried);
    }

    // The common piece, settled from the mask: a line that a carriage return within 255
    // characters ends (one that is data after a line feed stays in it), or 255
    // characters and the byte behind them; the line feeds after a line end end inside
    // the window. Its length, where the next read starts and what it hands on; false,
    // with none of them set, for any other piece (at an end mark, or where the window
    // ends first), which piece_at settles. Outside Walk::pieces neither the piece
    // before nor this one hands anything on (`carried` 0, and a full piece only where
    // its line ends right behind it): the forms for a loop over ordinary lines, each
    // starting behind a line end. Walk::lines_past_data_returns runs between
    // enter_walk and leave_walk.
    template <Walk walk>
    [[gnu::always_inline]] bool common_piece_at(const uint8_t* line, CutState carried, uint16_t& length,
                                                const uint8_t*& next, CutState& cut) {
        constexpr bool cut_pieces = walk == Walk::pieces;
        constexpr bool past_data_returns = walk == Walk::lines_past_data_returns;
        if constexpr (!cut_pieces) carried = 0;
        // The mask leaves out a return behind the line feeds of the line before.
        if (past_data_returns && *line == carriage_return) return line_ends_at(line, line, length, next, cut);
        // The loop of ordinary lines found this one full already: no stop in its 255
        // characters, with the bytes it looked at since passed.
        const bool known_full = cut_pieces && line == known_full_;
        for (const uint8_t* from = line; !known_full;) {
            auto offset = static_cast<size_t>(from - base_);
            if (offset >= stretch) {
                look_at<past_data_returns>(from);
                offset = 0;
            }
            bool full = false;
            // Bit i: a carriage return or end mark at from + i.
            for (uint64_t ahead = stops_ >> offset; ahead != 0; ahead &= ahead - 1) {
                const uint8_t* const stop = from + static_cast<unsigned>(__builtin_ctzll(ahead));
                const auto characters = static_cast<size_t>(stop - line);
                if (characters >= longest_piece) {
                    full = true;
                    break;
                }
                if (*stop != carriage_return) return false;
                // Past data returns, the mask holds no return behind a line feed.
                if (!past_data_returns &&
                    !return_ends_line(stop == line ? carried_line_feed(carried) : stop[-1] == line_feed)) {
                    // A return that is data after a line feed: the line goes on to the next bit.
                    if constexpr (cut_pieces) met_data_return_ = true;
                    continue;
                }
                return line_ends_at(line, stop, length, next, cut);
            }
            // None (more) in the bytes looked at: a full piece when they reach past its
            // 255 characters, else the next 64, unless the window ends first.
            if (full || static_cast<size_t>(base_ + stretch - line) >= longest_piece) break;
            if (static_cast<size_t>(end_ - base_) <= stretch) return false;
            from = base_ + stretch;
        }
        // 255 characters without a line end: the byte behind them decides.
        if (static_cast<size_t>(end_ - line) <= longest_piece) return false;
        const PieceText text = full_piece_text_at(line);
        if (!cut_pieces && text.cut != 0) {
            known_full_ = line;
            return false;
        }
        const uint8_t* after = text.after;
        if (text.ending == PieceEnding::line_end) {
            after = past_line_feeds(after, end_);
            if (after == end_) return false;
        }
        length = longest_piece;
        next = after;
        cut = text.cut;
        return true;
    }

    // Whether a piece of Walk::pieces had a return in it that is data.
    bool met_data_return() const { return met_data_return_; }

    // Walk::lines_past_data_returns takes the lines from `line` on, which starts behind
    // a line end; leave_walk gives the other walks their masks back.
    void enter_walk(const uint8_t* line) { look_at<true>(line); }
    void leave_walk() { look_at<false>(base_); }

private:
    static constexpr size_t stretch = 64;

    // The line from `line` ends at the carriage return `stop`: settled when the line
    // feeds after it end inside the window.
    [[gnu::always_inline]] bool line_ends_at(const uint8_t* line, const uint8_t* stop, uint16_t& length,
                                             const uint8_t*& next, CutState& cut) const {
        const uint8_t* const after = past_line_feeds(stop + 1, end_);
        if (after == end_) return false;
        length = static_cast<uint16_t>(stop - line);
        next = after;
        cut = 0;
        return true;
    }

    // The mask of the carriage returns and end marks in the 64 bytes from `from`, or
    // in fewer where the window ends first. Past data returns it leaves out the
    // returns right behind a line feed, which end no line there; `from` is past the
    // window's first byte then, so the byte before it is in the window.
    template <bool past_data_returns = false>
    [[gnu::always_inline]] void look_at(const uint8_t* from) {
        base_ = from;
#if defined(__SSE2__)
        if (static_cast<size_t>(end_ - from) >= stretch) {
            stops_ = sixteen_at<past_data_returns>(from, 0) | sixteen_at<past_data_returns>(from, 16) |
                     sixteen_at<past_data_returns>(from, 32) | sixteen_at<past_data_returns>(from, 48);
            return;
        }
#endif
        stops_ = last_stops_at<past_data_returns>(from);
    }

#if defined(__SSE2__)
    // Bits `offset` to `offset` + 15 of the mask of the 64 bytes from `from`.
    template <bool past_data_returns>
    [[gnu::always_inline]] static uint64_t sixteen_at(const uint8_t* from, size_t offset) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + offset));
        __m128i ends = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(carriage_return)));
        if constexpr (past_data_returns) {
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + offset - 1));
            ends = _mm_andnot_si128(_mm_cmpeq_epi8(before, _mm_set1_epi8(static_cast<char>(line_feed))), ends);
        }
        const __m128i hits = _mm_or_si128(ends, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(end_mark))));
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hits))) << offset;
    }
#endif

    // The mask of the fewer than 64 bytes from `from` to the window's end: seldom
    // wanted, and out of the loops that walk the masks.
    template <bool past_data_returns>
    [[gnu::noinline]] uint64_t last_stops_at(const uint8_t* from) const {
        const auto count = static_cast<size_t>(end_ - from);
        uint64_t stops = 0;
        size_t at = 0;
#if defined(__SSE2__)
        for (; at + 16 <= count; at += 16) stops |= sixteen_at<past_data_returns>(from, at);
#endif
        for (; at < count && at < stretch; ++at) {
            const bool may_end = from[at] == carriage_return && !(past_data_returns && from[at - 1] == line_feed);
            if (may_end || from[at] == end_mark) stops |= uint64_t{1} << at;
        }
        return stops;
    }

    const uint8_t* end_;
    const uint8_t* base_ = nullptr;
    // Bit i: a carriage return or end mark at base_ + i; past data returns, not the
    // returns behind a line feed.
    uint64_t stops_ = 0;
    const uint8_t* known_full_ = nullptr;  // a piece start with no stop in its 255 characters
    bool met_data_return_ = false;
};

// A serial port's line, judged byte by byte as the bytes come: no byte value is special
// there, and nothing is read past the carriage return that ends the line, so its line
// feeds start the next one.
class PortPiece {
public:
    PortPiece(uint8_t* line, CutState carried) : line_(line), after_line_feed_(carried_line_feed(carried)) {}

    // Adds the byte that came. False when it is the carriage return that ends the
    // line, which is no part of it.
    bool add(uint8_t byte) {
        if (byte == carriage_return && return_ends_line(after_line_feed_)) return false;
        line_[length_++] = byte;
        after_line_feed_ = byte == line_feed;
        return true;
    }
    bool full() const { return length_ == longest_piece; }
    // At a full piece, given the byte queued behind it if one is (only a byte that came
    // already can be looked at): whether it is a line end, which ends the piece too.
    bool ended_by(std::optional<uint8_t> behind) const {
        return behind == carriage_return && return_ends_line(after_line_feed_);
    }
    // What a full piece the byte behind did not end hands on to the next read.
    CutState cut() const { return cut_after(after_line_feed_); }
    uint16_t length() const { return length_; }

private:
    uint8_t* line_;
    uint16_t length_ = 0;
    bool after_line_feed_;
};

}  // namespace numlines::line_rules
