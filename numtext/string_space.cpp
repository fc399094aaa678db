#include "numtext/string_space.h"

#include <algorithm>
#include <string_view>

#include "frame/run_error.h"

namespace numlines {

namespace {

// Every block, used or free, starts with an 8-byte header of four words: its capacity
// (size less the header, with the top bit set while the block is free), the start of
// the block just below it, and, while free, the next and previous pieces of the free
// list. The below link lets a released block find a free piece beneath it without a walk.
constexpr uint16_t capacity_field = 0;
constexpr uint16_t below_field = 2;
constexpr uint16_t next_field = 4;
constexpr uint16_t previous_field = 6;
constexpr uint16_t free_flag = 0x8000;

constexpr uint16_t constants_block = 16;
constexpr std::string_view constant_chars = "0outfile.txt";
constexpr uint16_t constants_data = constants_block + StringSpace::header_size;

// Sizes count the 8 header bytes throughout: a piece holds n bytes when its size is at
// least n + 8, a cut leaves a rest of 10 bytes or more (room for a header and two
// characters), and a merged piece may grow to 32,767 bytes of capacity, 32,775 in all,
// so that every free piece can still hold any value and a freed 32,767-byte value
// merges like any other. A piece merged with both neighbours keeps the lower one's
// place in the list.
constexpr uint16_t min_rest = StringSpace::largest_slack + 1;
constexpr uint32_t max_piece = StringSpace::max_length + StringSpace::header_size;

}  // namespace

uint16_t StringSpace::block_size(uint16_t block) const {
    return static_cast<uint16_t>((word(block + capacity_field) & ~free_flag) + header_size);
}

bool StringSpace::is_free(uint16_t block) const {
    return (word(block + capacity_field) & free_flag) != 0;
}

void StringSpace::set_block(uint16_t block, uint16_t size, bool free) {
    set_word(block + capacity_field, static_cast<uint16_t>((size - header_size) | (free ? free_flag : 0)));
}

void StringSpace::set_below(uint16_t block, uint16_t below) {
    set_word(block + below_field, below);
}

// The block above `block` (of `size` bytes) learns that `block` now lies beneath it.
void StringSpace::point_next_block_at(uint16_t block, uint16_t size) {
    const uint32_t next = uint32_t{block} + size;
    if (next < top_) {
        set_below(static_cast<uint16_t>(next), block);
    } else {
        last_block_ = block;
    }
}

void StringSpace::list_append(uint16_t block) {
    set_word(block + next_field, 0);
    set_word(block + previous_field, free_tail_);
    if (free_tail_ != 0) {
        set_word(free_tail_ + next_field, block);
    } else {
        free_head_ = block;
    }
    free_tail_ = block;
}

void StringSpace::list_remove(uint16_t block) {
    const uint16_t next = word(block + next_field);
    const uint16_t previous = word(block + previous_field);
    if (previous != 0) {
        set_word(previous + next_field, next);
    } else {
        free_head_ = next;
    }
    if (next != 0) {
        set_word(next + previous_field, previous);
    } else {
        free_tail_ = previous;
    }
}

// `block` (not yet merged) takes the list place of `above`, the free piece just above it.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): two neighbouring blocks, lower first
void StringSpace::list_take_place_of_piece_above(uint16_t block, uint16_t above) {
    const uint16_t next = word(above + next_field);
    const uint16_t previous = word(above + previous_field);
    set_word(block + next_field, next);
    set_word(block + previous_field, previous);
    if (previous != 0) {
        set_word(previous + next_field, block);
    } else {
        free_head_ = block;
    }
    if (next != 0) {
        set_word(next + previous_field, block);
    } else {
        free_tail_ = block;
    }
}

void StringSpace::reset(uint32_t size) {
    // The start-up memory check guarantees more than the reserved bytes; the clamp only
    // keeps a wrong size from pointing the arena outside its array.
    arena_size_ = std::clamp<uint32_t>(size, reserved_bytes, max_size);
    std::fill_n(bytes_.begin(), reserved_bytes, uint8_t{0});
    set_block(constants_block, static_cast<uint16_t>(header_size + constant_chars.size()), false);
    std::copy(constant_chars.begin(), constant_chars.end(), bytes_.begin() + constants_data);
    top_ = reserved_bytes;
    highest_top_ = top_;
    last_block_ = constants_block;
    free_head_ = 0;
    free_tail_ = 0;
}

// A block of `size` bytes at the top, above the last block.
uint16_t StringSpace::take_from_free_area(uint16_t size) {
    const auto block = static_cast<uint16_t>(top_);
    set_block(block, size, false);
    set_below(block, last_block_);
    top_ += size;
    highest_top_ = std::max(highest_top_, top_);
    last_block_ = block;
    return static_cast<uint16_t>(block + header_size);
}

uint16_t StringSpace::alloc(uint16_t n) {
    if (n == 0) {
        return 0;
    }
    // No piece can hold more than the longest value.
    if (n > max_length) {
        throw RunError{error_code::out_of_string_space};
    }
    const auto needed = static_cast<uint16_t>(n + header_size);
    for (uint16_t piece = free_head_; piece != 0; piece = word(piece + next_field)) {
        const uint16_t size = block_size(piece);
        if (size < needed) {
            continue;
        }
        if (size - needed >= min_rest) {
            // Cut from the upper end: the rest keeps its start and its place in the list.
            const auto rest = static_cast<uint16_t>(size - needed);
            const auto block = static_cast<uint16_t>(piece + rest);
            set_block(piece, rest, true);
            set_block(block, needed, false);
            set_below(block, piece);
            point_next_block_at(block, needed);
            return static_cast<uint16_t>(block + header_size);
        }
        list_remove(piece);
        set_block(piece, size, false);
        return static_cast<uint16_t>(piece + header_size);
    }
    if (arena_size_ - top_ < needed) {
        throw RunError{error_code::out_of_string_space};
    }
    return take_from_free_area(needed);
}

void StringSpace::release(uint16_t address, uint16_t n) {
    if (address == 0 || n == 0) {
        return;
    }
    const auto block = static_cast<uint16_t>(address - header_size);
    const uint16_t size = block_size(block);
    const uint32_t end = uint32_t{block} + size;

    // A block at the top goes back to the free area on its own; a free piece beneath it
    // stays where it is in the list.
    if (end == top_) {
        top_ = block;
        last_block_ = word(block + below_field);
        return;
    }

    const auto above = static_cast<uint16_t>(end);
    const bool above_free = is_free(above);
    const uint16_t below = word(block + below_field);
    if (is_free(below) && uint32_t{block_size(below)} + size <= max_piece) {
        // Merged into the piece below, which keeps its place; a free piece above joins
        // too and leaves the list.
        uint32_t merged = uint32_t{block_size(below)} + size;
        if (above_free && merged + block_size(above) <= max_piece) {
            merged += block_size(above);
            list_remove(above);
        }
        set_block(below, static_cast<uint16_t>(merged), true);
        point_next_block_at(below, static_cast<uint16_t>(merged));
        return;
    }
    if (above_free && uint32_t{size} + block_size(above) <= max_piece) {
        // Merged with the piece above, taking its place in the list.
        const auto merged = static_cast<uint16_t>(size + block_size(above));
        list_take_place_of_piece_above(block, above);
        set_block(block, merged, true);
        point_next_block_at(block, merged);
        return;
    }
    set_block(block, size, true);
    list_append(block);
}

uint32_t StringSpace::free_bytes() const {
    uint32_t total = arena_size_ - top_;
    for (uint16_t piece = free_head_; piece != 0; piece = word(piece + next_field)) {
        total += block_size(piece);
    }
    return total;
}

std::vector<FreePiece> StringSpace::free_list() const {
    std::vector<FreePiece> pieces;
    for (uint16_t piece = free_head_; piece != 0; piece = word(piece + next_field)) {
        pieces.push_back({piece, block_size(piece)});
    }
    return pieces;
}

std::vector<BlockView> StringSpace::blocks() const {
    std::vector<BlockView> all;
    for (uint32_t block = constants_block; block < top_; block += block_size(static_cast<uint16_t>(block))) {
        const auto at = static_cast<uint16_t>(block);
        all.push_back({at, block_size(at), is_free(at), word(at + below_field)});
    }
    return all;
}

StringValue StringSpace::constant_zero() const {
    return {constants_data, 1, false};
}

StringValue StringSpace::constant_outfile() const {
    return {static_cast<uint16_t>(constants_data + 1), static_cast<uint16_t>(constant_chars.size() - 1), false};
}

}  // namespace numlines
