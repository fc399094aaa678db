#pragma once
// Whole singles read off their bits. The line counter holds one on every line, and
// for such values the arithmetic is exact, so its results need no unit.

#include <cstdint>
#include <optional>

namespace numlines {

// The value of a positive whole single below 2^32 (zero included); none otherwise.
inline std::optional<uint32_t> whole_single_value(uint32_t bits) {
    if (bits == 0) return 0;
    const uint32_t biased_exponent = bits >> 23;  // the sign bit makes it too large
    if (biased_exponent < 127 || biased_exponent > 127 + 31) return std::nullopt;
    const uint32_t exponent = biased_exponent - 127;
    const uint64_t significand = (bits & 0x7FFFFF) | 0x800000;
    if (exponent >= 23) return static_cast<uint32_t>(significand << (exponent - 23));
    if ((significand & ((uint64_t{1} << (23 - exponent)) - 1)) != 0) return std::nullopt;
    return static_cast<uint32_t>(significand >> (23 - exponent));
}

}  // namespace numlines
