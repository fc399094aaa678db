#include <span>

#include "frame/run_error.h"
#include "numtext/fp_mode.h"
#include "numtext/number_text.h"
#include "numtext/strings.h"

namespace numlines {

StringValue number_string(FpMode& mode, StringSpace& space, uint32_t line_count) {
    const NumberText text = format_single(mode, line_count);
    if (text.length == 0) throw RunError{error_code::overflow};
    // Without the final blank; one block of exactly that length.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.chars.data());
    return make_string(space, std::span<const uint8_t>(bytes, text.length - 1U));
}

}  // namespace numlines
