#pragma once
// The numbering run's file numbers and progress position, which the per-line steps and
// the bulk lane share.

#include <cstdint>

namespace numlines::run_constants {

inline constexpr int16_t input_file = 1;
inline constexpr int16_t output_file = 2;
inline constexpr int16_t progress_row = 24;
inline constexpr int16_t progress_column = 1;

}  // namespace numlines::run_constants
