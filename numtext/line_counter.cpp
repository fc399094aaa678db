#include "numtext/line_counter.h"

#include <bit>
#include <optional>

#include "numtext/fp_mode.h"
#include "numtext/whole_single.h"
#include "pc/fp_unit.h"

namespace numlines {

uint32_t increment_counter(FpMode& mode, uint32_t line_count) {
    // A whole count below 2^24 plus one is exact in a single: nothing rounds and no
    // flag is raised on either unit, so the unit is spared the line's sum.
    if (const std::optional<uint32_t> whole = whole_single_value(line_count); whole && *whole < (uint32_t{1} << 24)) {
        return std::bit_cast<uint32_t>(static_cast<float>(*whole + 1));
    }
    // Exact with a 64-bit significand; only the store to a single rounds (to even, so
    // 2^24 + 1 comes back as 2^24 and the counter stays there).
    return mode.unit->increment_single(line_count);
}

}  // namespace numlines
