#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "files/file_entry.h"
#include "frame/run_ending.h"
#include "numtext/string_space.h"

namespace numlines {

struct FileServices;

// How a disk file's bytes make lines, for every reader of them: the per-line read, its
// shortcut for a line inside the block in hand, and the bulk lane.
namespace line_rules {

inline constexpr uint8_t carriage_return = 0x0D;
inline constexpr uint8_t line_feed = 0x0A;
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

// A piece of 255 characters from `line`, with bytes behind it in [line, end): the byte
// behind decides whether the line goes on. A line end right there ends the piece too.
inline Piece full_piece_at(const uint8_t* line, const uint8_t* end) {
    const uint8_t* const behind = line + longest_piece;
    const bool after_line_feed = behind[-1] == line_feed;
    if (*behind == carriage_return && return_ends_line(after_line_feed)) {
        const uint8_t* const next = past_line_feeds(behind + 1, end);
        if (next == end) return {};
        return Piece{line, longest_piece, next, 0};
    }
    if (*behind == end_mark) return Piece{line, longest_piece, behind, 0};
    return Piece{line, longest_piece, behind,
                 static_cast<CutState>(cut_line_goes_on | (after_line_feed ? cut_after_line_feed : 0))};
}

// The piece that starts at `line`, with `carried` handed on from the piece before it,
// when the bytes [line, end) settle it: up to the first carriage return that is no data
// after a line feed, with the line feeds after it; or up to an end mark, which stays for
// the next read (none when the mark comes first in a line that does not go on: that is
// a read past the end); or 255 characters, which end the piece, together with a line
// end right behind them. None when the bytes end before they settle the piece and where
// the next read starts.
[[gnu::noinline]] inline Piece piece_at(const uint8_t* line, const uint8_t* end, CutState carried) {
    const auto rest = static_cast<size_t>(end - line);
    const bool window_ends_first = rest <= longest_piece;
    const uint8_t* const scan_end = window_ends_first ? end : line + longest_piece;
    for (const uint8_t* from = line;;) {
        const uint8_t* const stop = find_return_or_end_mark(from, scan_end);
        if (stop == scan_end) {
            if (window_ends_first) return {};
            return full_piece_at(line, end);
        }
        const auto length = static_cast<uint16_t>(stop - line);
        if (*stop == end_mark) {
            if (length == 0 && (carried & cut_line_goes_on) == 0) return {};
            return Piece{line, length, stop, 0};
        }
        const bool after_line_feed = length == 0 ? (carried & cut_after_line_feed) != 0 : stop[-1] == line_feed;
        if (return_ends_line(after_line_feed)) {
            const uint8_t* const next = past_line_feeds(stop + 1, end);
            if (next == end) return {};
            return Piece{line, length, next, 0};
        }
        from = stop + 1;  // the return is data, and the piece goes on
    }
}

// piece_at, with the common cases settled in line where every line of a file is read:
// a line that its first carriage return ends, 255 characters without one, and bytes that
// end before either.
[[gnu::always_inline]] inline Piece common_line_or_piece_at(const uint8_t* line, const uint8_t* end,
                                                                          CutState carried) {
    const auto rest = static_cast<size_t>(end - line);
    const uint8_t* const scan_end = line + (rest <= longest_piece ? rest : longest_piece);
    const uint8_t* const stop = find_return_or_end_mark(line, scan_end);
    if (stop != scan_end) {
        if (stop != line && *stop == carriage_return && return_ends_line(stop[-1] == line_feed)) {
            const uint8_t* const next = past_line_feeds(stop + 1, end);
            if (next != end) return Piece{line, static_cast<uint16_t>(stop - line), next, 0};
        }
    } else {
        // Nothing ends the piece before the bytes do: a full piece, or none yet.
        return rest > longest_piece ? full_piece_at(line, end) : Piece{};
    }
    return piece_at(line, end, carried);
}

}  // namespace line_rules

// The command tail less its leading blanks, as a temporary.
StringValue command_text(const FileServices& io);
// The input mode's steps after the entry is in the table: length, rewind, first block.
void finish_input_open(const FileServices& io, FileEntry entry);
// The next line, at most 255 characters, as a temporary. A break that ends the wait
// for a serial line with nothing read ends the run through `run`.
StringValue read_line(const FileServices& io, RunEnding run, int16_t file_number);
// -1 at the end of the data, 0 otherwise.
int16_t at_end_of_file(const FileServices& io, int16_t file_number);

// The batch form of line reading. The bytes the entry's next lines can be taken from
// in one pass: from its position through what DOS has read ahead right behind the
// block in hand, at most `limit` bytes, ending at the end of the last whole 128-byte
// block there, and what the piece before hands on to the first. An end mark in it ends
// the data: line_rules stop at it. Empty for anything but a disk file that is read line
// by line with DOS holding its block in memory.
struct InputWindow {
    std::span<const uint8_t> bytes;
    line_rules::CutState carried = 0;
};
InputWindow lend_input_window(const FileServices& io, int16_t file_number, size_t limit);
// The window's first `taken` bytes were read as line_rules pieces, the last handing on
// `cut`, and the next read starts inside the window: the entry's block, position, byte
// count and cut state, and DOS's position behind them, become what reading those pieces
// one by one leaves.
void take_from_input_window(const FileServices& io, int16_t file_number, size_t taken, line_rules::CutState cut);

}  // namespace numlines
