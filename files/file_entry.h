#pragma once
// A FileEntry lives in string space as one block: a 32-byte header, then its buffer.
// The header's fields are little-endian words at fixed offsets, so the head link word
// and an entry's next field are handled alike.

#include <cstdint>
#include <cstring>

#include "numtext/string_space.h"

namespace numlines {

enum class DeviceCode : uint16_t {
    kybd = 0,
    scrn = 2,
    null = 4,
    lpt1 = 6,
    lpt2 = 8,
    lpt3 = 10,
    com1 = 12,
    com2 = 14,
    disk = 16,
};

namespace mode_flag {
inline constexpr uint8_t input = 0x01;
inline constexpr uint8_t output = 0x02;
inline constexpr uint8_t append = 0x06;
inline constexpr uint8_t random = 0x08;
inline constexpr uint8_t binary = 0x10;
}  // namespace mode_flag

inline constexpr uint16_t entry_header_size = 32;
inline constexpr uint16_t input_buffer_size = 128;

// A view of one entry's fields in string space.
class FileEntry {
public:
    FileEntry(StringSpace& space, uint16_t address) : base_(space.data(address)), address_(address) {}

    uint16_t address() const { return address_; }
    uint8_t* buffer() { return base_ + entry_header_size; }

    uint16_t next() const { return word(0); }
    void set_next(uint16_t v) { set_word(0, v); }
    uint16_t back_link() const { return word(2); }
    void set_back_link(uint16_t v) { set_word(2, v); }
    int16_t file_number() const { return static_cast<int16_t>(word(4)); }
    void set_file_number(int16_t v) { set_word(4, static_cast<uint16_t>(v)); }
    uint16_t dos_handle() const { return word(6); }
    void set_dos_handle(uint16_t v) { set_word(6, v); }
    DeviceCode device() const { return static_cast<DeviceCode>(word(8)); }
    void set_device(DeviceCode v) { set_word(8, static_cast<uint16_t>(v)); }
    uint16_t line_feed_flag() const { return word(10); }
    void set_line_feed_flag(uint16_t v) { set_word(10, v); }
    uint8_t mode() const { return base_[12]; }
    void set_mode(uint8_t v) { base_[12] = v; }
    uint8_t access() const { return base_[13]; }
    void set_access(uint8_t v) { base_[13] = v; }
    uint32_t byte_count() const { return dword(14); }
    void set_byte_count(uint32_t v) { set_dword(14, v); }
    uint32_t length() const { return dword(18); }
    void set_length(uint32_t v) { set_dword(18, v); }
    uint16_t buffer_size() const { return word(22); }
    void set_buffer_size(uint16_t v) { set_word(22, v); }
    uint8_t width() const { return base_[24]; }
    void set_width(uint8_t v) { base_[24] = v; }
    uint16_t position() const { return word(25); }
    void set_position(uint16_t v) { set_word(25, v); }
    // Bytes 29-31 are the entry's spare: the input side keeps there what a line cut at
    // 255 characters carries over into its next piece.
    uint8_t continuation() const { return base_[29]; }
    void set_continuation(uint8_t v) { base_[29] = v; }

    void clear_header() { std::memset(base_, 0, entry_header_size); }

private:
    uint16_t word(int offset) const { return load_word(base_ + offset); }
    void set_word(int offset, uint16_t v) { store_word(base_ + offset, v); }
    uint32_t dword(int offset) const { return load_dword(base_ + offset); }
    void set_dword(int offset, uint32_t v) { store_dword(base_ + offset, v); }

    uint8_t* base_;
    uint16_t address_;
};

}  // namespace numlines
