#pragma once
// String space: the one arena of at most 64 KB that holds every non-empty string
// value and every FileEntry. Storage never moves; a non-empty value of n bytes
// occupies n + 8 bytes.

#include <array>
#include <cstdint>
#include <span>

namespace numlines {

// A string value in use. An empty value has no storage (address 0).
struct StringValue {
    uint16_t address = 0;
    uint16_t length = 0;
    bool temporary = false;  // owns its storage until consumed or assigned
};

// A string variable owns its value's storage.
struct StringVariable {
    uint16_t address = 0;
    uint16_t length = 0;
};

class StringSpace {
public:
    static constexpr uint32_t max_size = 65536;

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

    // The head link word of the file table, which lives in the bookkeeping bytes.
    uint16_t file_table_head() const;

private:
    std::array<uint8_t, max_size> bytes_{};
};

}  // namespace numlines
