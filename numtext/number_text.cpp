#include "numtext/number_text.h"

#include "numtext/fp_mode.h"
#include "pc/fp_unit.h"

namespace numlines {

uint32_t increment_counter(FpMode& mode, uint32_t line_count) {
    // Exact with a 64-bit significand; only the store to a single rounds (to even, so
    // 2^24 + 1 comes back as 2^24 and the counter stays there).
    return mode.unit->increment_single(line_count);
}

}  // namespace numlines
