#pragma once
// A whole count's decimal digits, stepped in place from one count to the next as an
// odometer steps. Below 2^24 every count of the line counter is whole and exact, so
// its digits stay those that number_string gives it, and a run of lines needs the
// formatter once.

#include <array>
#include <cstdint>
#include <span>

#include "numtext/fp_mode.h"
#include "numtext/number_text.h"

namespace numlines {

class CountDigits {
public:
    // The counter's digits as the formatter writes them, without the sign position;
    // for a whole count (the counter's bits) below 2^24.
    CountDigits(FpMode& mode, uint32_t line_count) {
        const NumberText text = format_single(mode, line_count);
        length_ = static_cast<uint8_t>(text.length - 2);  // without the sign and the final blank
        for (uint8_t i = 0; i < length_; ++i) digits_[i] = static_cast<uint8_t>(text.chars[i + 1]);
    }

    // count + 1: the last digit steps, and a 9 carries into the one before it.
    void step() {
        for (size_t at = length_; at-- > 0;) {
            if (digits_[at] != '9') {
                ++digits_[at];
                return;
            }
            digits_[at] = '0';
        }
        // All nines: one digit more, a 1 followed by zeros.
        digits_[0] = '1';
        digits_[length_++] = '0';
    }

    std::span<const uint8_t> digits() const { return {digits_.data(), length_}; }
    uint16_t length() const { return length_; }

private:
    std::array<uint8_t, 10> digits_{};
    uint8_t length_ = 0;
};

}  // namespace numlines
