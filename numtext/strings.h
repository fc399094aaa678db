#pragma once
// The string operations. Each allocates its result first, then releases every operand
// that is a temporary; references are never released. They are inline because every
// line runs several of them: a value that stays in registers costs no store and reload.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "frame/run_error.h"
#include "numtext/string_space.h"

namespace numlines {

namespace string_detail {

inline StringValue temporary_of(uint16_t address, uint16_t length) { return {address, length, true}; }

// A fresh temporary of `length` bytes copied from `source`. The copy may come from
// string space itself: storage never moves, so the source stays where it is.
inline StringValue copied_temporary(StringSpace& space, const uint8_t* source, uint16_t length) {
    const uint16_t address = space.alloc(length);
    if (length != 0) std::memcpy(space.data(address), source, length);
    return temporary_of(address, length);
}

}  // namespace string_detail

// The operand becomes a reference to the variable's current content, without a copy.
inline StringValue push_string(const StringVariable& variable) { return {variable.address, variable.length, false}; }

// Releases the value if it is a temporary.
inline void consume_string(StringSpace& space, StringValue value) {
    if (value.temporary) space.release(value.address, value.length);
}

// A new temporary holding the bytes. Throws string_too_long beyond 32,767 bytes,
// out_of_string_space for no space.
inline StringValue make_string(StringSpace& space, std::span<const uint8_t> bytes) {
    if (bytes.size() > StringSpace::max_length) throw RunError{error_code::string_too_long};
    return string_detail::copied_temporary(space, bytes.data(), static_cast<uint16_t>(bytes.size()));
}

// string_too_long beyond 32,767 characters, out_of_string_space for no space.
inline StringValue concat(StringSpace& space, StringValue left, StringValue right) {
    const uint32_t length = uint32_t{left.length} + right.length;
    if (length > StringSpace::max_length) throw RunError{error_code::string_too_long};
    const uint16_t address = space.alloc(static_cast<uint16_t>(length));
    if (length != 0) {
        uint8_t* out = space.data(address);
        std::memcpy(out, space.data(left.address), left.length);
        std::memcpy(out + left.length, space.data(right.address), right.length);
    }
    consume_string(space, right);
    consume_string(space, left);
    return string_detail::temporary_of(address, static_cast<uint16_t>(length));
}

// bad_argument for a position below 1, out_of_string_space for no space.
inline StringValue substring_from(StringSpace& space, StringValue s, int16_t position) {
    if (position < 1) throw RunError{error_code::bad_argument};
    const auto skipped = static_cast<uint16_t>(std::min<int>(position - 1, s.length));
    const StringValue result =
        string_detail::copied_temporary(space, space.data(s.address) + skipped, static_cast<uint16_t>(s.length - skipped));
    consume_string(space, s);
    return result;
}

inline int16_t string_length(StringSpace& space, StringValue s) {
    consume_string(space, s);
    return static_cast<int16_t>(s.length);
}

// bad_argument for a code outside 0-255, out_of_string_space for no space.
inline StringValue char_string(StringSpace& space, int16_t code) {
    const auto unsigned_code = static_cast<uint16_t>(code);
    if (unsigned_code > 0xFF) throw RunError{error_code::bad_argument};
    const uint16_t address = space.alloc(1);
    *space.data(address) = static_cast<uint8_t>(unsigned_code);
    return string_detail::temporary_of(address, 1);
}

// out_of_string_space for no space.
inline void assign_string(StringSpace& space, StringVariable& variable, StringValue value) {
    if (value.temporary) {
        space.release(variable.address, variable.length);
        variable = {value.address, value.length};
        return;
    }
    if (value.address == variable.address) return;  // its own content
    // The old storage goes first; the variable is empty until the copy stands, so a
    // failing copy leaves nothing pointing at released storage.
    space.release(variable.address, variable.length);
    variable = {};
    const StringValue copy = string_detail::copied_temporary(space, space.data(value.address), value.length);
    variable = {copy.address, copy.length};
}

}  // namespace numlines
