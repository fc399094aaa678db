#pragma once
// The string operations. Each allocates its result first, then releases every operand
// that is a temporary; references are never released.

#include <cstdint>
#include <span>

#include "numtext/string_space.h"

namespace numlines {

// The operand becomes a reference to the variable's current content, without a copy.
StringValue push_string(const StringVariable& variable);

// A new temporary holding the bytes. Throws 15 beyond 32,767 bytes, 14 for no space.
StringValue make_string(StringSpace& space, std::span<const uint8_t> bytes);

// Releases the value if it is a temporary.
void consume_string(StringSpace& space, StringValue value);

StringValue concat(StringSpace& space, StringValue left, StringValue right);        // 15, 14
StringValue substring_from(StringSpace& space, StringValue s, int16_t position);   // 5, 14
int16_t string_length(StringSpace& space, StringValue s);
StringValue char_string(StringSpace& space, int16_t code);                          // 5, 14
void assign_string(StringSpace& space, StringVariable& variable, StringValue value);  // 14

}  // namespace numlines
