#pragma once
// The single-precision line counter.

#include <cstdint>

namespace numlines {

struct FpMode;

// line_count <- 1 + line_count, formed with a 64-bit significand and stored as a
// single rounded to nearest-even. line_count is held as its IEEE bits.
uint32_t increment_counter(FpMode& mode, uint32_t line_count);

}  // namespace numlines
