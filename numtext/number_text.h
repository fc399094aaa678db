#pragma once
// The one number formatter and the counter's string form.

#include <array>
#include <cstdint>

#include "numtext/string_space.h"

namespace pc {
class FpUnit;
struct Extended;
}

namespace numlines {

struct FpMode;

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
// temporary of the final length. Throws overflow for no digits,
// out_of_string_space for no room.
StringValue number_string(FpMode& mode, StringSpace& space, uint32_t line_count);

}  // namespace numlines
