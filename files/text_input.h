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

// A line read whole in one step: where it starts, how many characters it has, and
// where the next line starts.
struct OrdinaryLine {
    const uint8_t* text = nullptr;
    uint16_t length = 0;
    const uint8_t* next = nullptr;
};

// The line that starts at `line` when [line, end) settles it as ordinary: no piece of a
// cut line goes on into it (the caller's to know), it is shorter than a piece, holds no
// end mark, and ends in a carriage return that is no data after a line feed, with the
// line feeds after it inside the bytes too, so that the next line starts there. None
// when the bytes show anything else or end before they settle it.
inline std::optional<OrdinaryLine> ordinary_line_at(const uint8_t* line, const uint8_t* end) {
    const auto rest = static_cast<size_t>(end - line);
    const uint8_t* const scan_end = line + (rest < longest_piece ? rest : longest_piece);
    const uint8_t* const stop = find_return_or_end_mark(line, scan_end);
    if (stop == scan_end || *stop != carriage_return) return std::nullopt;
    const auto length = static_cast<uint16_t>(stop - line);
    if (!return_ends_line(length != 0 && stop[-1] == line_feed)) return std::nullopt;
    const uint8_t* const next = past_line_feeds(stop + 1, end);
    if (next == end) return std::nullopt;
    return OrdinaryLine{line, length, next};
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
// block there. An end mark in it ends the data: line_rules stop at it. Empty for anything but a disk file that
// is read line by line from a line's start with DOS holding its block in memory.
std::span<const uint8_t> lend_input_window(const FileServices& io, int16_t file_number, size_t limit);
// The window's first `taken` bytes were read as lines, each with the line feeds after
// its carriage return, and the next line starts inside the window: the entry's block,
// position and byte count, and DOS's position behind them, become what reading those
// lines one by one leaves.
void take_from_input_window(const FileServices& io, int16_t file_number, size_t taken);

}  // namespace numlines
