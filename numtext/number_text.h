#pragma once
// The single-precision line counter and the one number formatter.

#include <array>
#include <cstdint>

#include "numtext/string_space.h"

namespace pc {
class FpUnit;
struct Extended;
}

namespace numlines {

struct FpMode;

// line_count <- 1 + line_count, formed with a 64-bit significand and stored as a
// single rounded to nearest-even. line_count is held as its IEEE bits.
uint32_t increment_counter(FpMode& mode, uint32_t line_count);

// format_number's text: sign position, digits, one trailing blank; empty for a NaN or
// an infinity.
struct NumberText {
    std::array<char, 32> chars{};
    uint8_t length = 0;
};
NumberText format_number(FpMode& mode, const pc::Extended& x);
// format_number of a single widened exactly (FLD m32).
NumberText format_single(FpMode& mode, uint32_t bits);
NumberText format_int16(FpMode& mode, int16_t value);
NumberText format_int32(FpMode& mode, int32_t value);

// number_string of the counter: format_number without its final blank, as one
// temporary of the final length. Throws 6 for no digits, 14 for no space.
StringValue number_string(FpMode& mode, StringSpace& space, uint32_t line_count);

}  // namespace numlines
