#pragma once
// The string space beyond which the numbering run can never run out of it: above this
// size no allocation of the run can fail, whatever the order of the blocks, so the
// bulk lane need not lay string space out line by line as the per-line run does.

#include <array>
#include <cstdint>

#include "files/file_entry.h"
#include "files/line_rules.h"
#include "numtext/number_text.h"
#include "numtext/string_space.h"

namespace numlines {

namespace string_space_bound_detail {

// One allocation of the run: the bytes it asks for, and the values alive beside the
// constants block as it asks (0 for none).
struct AllocationPoint {
    uint16_t request = 0;
    std::array<uint16_t, 5> alive{};
};

inline constexpr uint16_t entry = entry_header_size + input_buffer_size;  // both files' records are 128 bytes
inline constexpr uint16_t line = line_rules::longest_piece;
inline constexpr uint16_t number = std::tuple_size_v<decltype(NumberText::chars)> - 1;  // number_string's longest
inline constexpr uint16_t command = 127;  // the command tail's most

inline constexpr std::array<AllocationPoint, 8> run_allocations = {{
    {command, {}},                               // the file's name
    {entry, {command}},                          // the input's entry, beside the name
    {entry, {entry}},                            // the output's entry
    {line, {entry, entry, line, number}},        // the line read, beside the old line
    {number, {entry, entry, line, number}},      // number_string, beside the old number
    {number, {entry, entry, line, number, number}},  // substring_from's copy
    {number, {entry, entry, line, number}},      // the zero in front, with the number
    {1, {entry, entry, line, number}},           // the TAB
}};

// The used part after `point` takes fresh room. First fit takes room above the used part
// only when no free piece holds the request, so each free piece is smaller than the
// request's block then. Free neighbours merge, so every free piece lies right above a
// used block: at most one more than the values alive. Each value's block may carry the
// slack of a piece taken whole. So the used part is at most the bookkeeping, the values
// alive with their headers and slack, that many free pieces one byte short of the
// request's block, and the request's block, whatever came before.
constexpr uint32_t used_part_after(const AllocationPoint& point) {
    constexpr uint32_t header = StringSpace::header_size;
    uint32_t blocks = 1;  // the constants block, inside the bookkeeping
    uint32_t alive = 0;
    for (const uint16_t length : point.alive) {
        if (length == 0) continue;
        ++blocks;
        alive += length + header + StringSpace::largest_slack;
    }
    const uint32_t request = point.request + header;
    return StringSpace::reserved_bytes + alive + (blocks + 1) * (request - 1) + request;
}

constexpr uint32_t largest_used_part() {
    uint32_t largest = 0;
    for (const AllocationPoint& point : run_allocations) {
        if (used_part_after(point) > largest) largest = used_part_after(point);
    }
    return largest;
}

}  // namespace string_space_bound_detail

// The largest the used part of string space can grow to in the numbering run. The bulk
// lane's hand-over allocates no more than the line read does, beside fewer values.
inline constexpr uint32_t string_space_bound = string_space_bound_detail::largest_used_part();

}  // namespace numlines
