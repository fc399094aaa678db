#pragma once
// String space: the one arena of at most 64 KB that holds every non-empty string
// value and every FileEntry. Storage never moves; a non-empty value of n bytes
// occupies n + 8 bytes.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace numlines {

// Little-endian words and double words in the arena: one load or store on a
// little-endian host, byte by byte elsewhere.
template <typename Field>
Field load_little_endian(const uint8_t* at) {
    Field value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, at, sizeof value);
    } else {
        for (size_t i = sizeof value; i-- > 0;) value = static_cast<Field>((value << 8) | at[i]);
    }
    return value;
}
template <typename Field>
void store_little_endian(uint8_t* at, Field value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &value, sizeof value);
    } else {
        for (size_t i = 0; i < sizeof value; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}
inline uint16_t load_word(const uint8_t* at) { return load_little_endian<uint16_t>(at); }
inline void store_word(uint8_t* at, uint16_t value) { store_little_endian(at, value); }
inline uint32_t load_dword(const uint8_t* at) { return load_little_endian<uint32_t>(at); }
inline void store_dword(uint8_t* at, uint32_t value) { store_little_endian(at, value); }

// A string value in use. An empty value has no storage (address 0). Eight bytes
// aligned, so that a value is built and passed in one register: stored field by field
// and reloaded whole, it would stall every call it crosses.
struct alignas(8) StringValue {
    uint16_t address = 0;
    uint16_t length = 0;
    bool temporary = false;  // owns its storage until consumed or assigned
};

// A string variable owns its value's storage.
struct StringVariable {
    uint16_t address = 0;
    uint16_t length = 0;
};

// One block as the arena holds it, for inspection: where its header starts, how many
// bytes it occupies with it, whether it is free, and the start of the block below.
struct BlockView {
    uint16_t start = 0;
    uint16_t size = 0;
    bool free = false;
    uint16_t below = 0;
    bool operator==(const BlockView&) const = default;
};

// One free piece as the free list holds it: where its 8-byte header starts and how
// many bytes it occupies, header included.
struct FreePiece {
    uint16_t start = 0;
    uint16_t size = 0;
    bool operator==(const FreePiece&) const = default;
};

class StringSpace {
public:
    static constexpr uint32_t max_size = 65536;
    static constexpr uint16_t max_length = 32767;
    static constexpr uint16_t header_size = 8;
    // Bookkeeping (with the file table's head word) and the constants block.
    static constexpr uint16_t reserved_bytes = 36;
    // A free piece is cut only when the rest can hold a header and two characters; one
    // taken whole may be up to this many bytes larger than the block asked for.
    static constexpr uint16_t largest_slack = 9;

    // Sets the arena up afresh over `size` bytes (at most 65,536): the bookkeeping and
    // the block of the string constants are in use, everything else is free.
    void reset(uint32_t size);

    // string_alloc: storage for n bytes, address 0 for n == 0. Throws RunError 14.
    uint16_t alloc(uint16_t n);
    // string_release of storage that alloc gave for n bytes; nothing for address 0.
    void release(uint16_t address, uint16_t n);

    uint8_t* data(uint16_t address) { return bytes_.data() + address; }
    const uint8_t* data(uint16_t address) const { return bytes_.data() + address; }
    std::span<const uint8_t> bytes(StringValue value) const { return {data(value.address), value.length}; }

    // Free bytes in all: the free pieces plus the free area above the used part.
    uint32_t free_bytes() const;

    // The run's constants, references into the permanent block.
    StringValue constant_zero() const;
    StringValue constant_outfile() const;

    // The address of the file table's head link word, which lives in the bookkeeping
    // bytes; it holds 0 after reset (no entry).
    uint16_t file_table_head() const { return file_table_head_word; }

    // For inspection: the free list in its order, and the end of the used part.
    std::vector<FreePiece> free_list() const;
    // Every block from the constants block up to the end of the used part, in address order.
    std::vector<BlockView> blocks() const;
    uint32_t used_top() const { return top_; }
    // The highest the end of the used part has stood since the reset.
    uint32_t highest_top() const { return highest_top_; }
    uint32_t size() const { return arena_size_; }

private:
    static constexpr uint16_t file_table_head_word = 2;

    uint16_t word(uint32_t at) const { return load_word(bytes_.data() + at); }
    void set_word(uint32_t at, uint16_t value) { store_word(bytes_.data() + at, value); }

    uint16_t block_size(uint16_t block) const;
    bool is_free(uint16_t block) const;
    void set_block(uint16_t block, uint16_t size, bool free);
    void set_below(uint16_t block, uint16_t below);
    void point_next_block_at(uint16_t block, uint16_t size);

    uint16_t take_from_free_area(uint16_t size);
    void list_append(uint16_t block);
    void list_remove(uint16_t block);
    void list_take_place_of_piece_above(uint16_t block, uint16_t above);

    std::array<uint8_t, max_size> bytes_{};
    uint32_t arena_size_ = 0;
    uint32_t top_ = 0;          // end of the used part; above it lies the free area
    uint32_t highest_top_ = 0;
    uint16_t last_block_ = 0;   // the block that ends at top_
    uint16_t free_head_ = 0;
    uint16_t free_tail_ = 0;
};

}  // namespace numlines
