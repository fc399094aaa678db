#pragma once
// A whole count's decimal digits, stepped in place from one count to the next as an
// odometer steps. Below 2^24 every count of the line counter is whole and exact, so
// its digits stay those that number_string gives it, and a run of lines needs the
// formatter once.

#include <cstdint>
#include <cstring>

#include "numtext/fp_mode.h"
#include "numtext/number_text.h"

namespace numlines {

class CountDigits {
public:
    // 16777215 has eight.
    static constexpr uint16_t max_digits = 8;

    CountDigits() = default;

    // The counter's digits as the formatter writes them, without the sign position;
    // for a whole count (the counter's bits) below 2^24.
    CountDigits(FpMode& mode, uint32_t line_count) {
        const NumberText text = format_single(mode, line_count);
        length_ = static_cast<uint8_t>(text.length - 2);  // without the sign and the final blank
        std::memcpy(digits_, text.chars.data() + 1, length_);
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

    // count + 1 when the last digit is no 9, as nine steps in ten are: that digit alone.
    // False, with nothing changed, for a 9.
    bool step_last_digit() {
        uint8_t& last = digits_[static_cast<size_t>(length_) - 1];
        if (last == '9') return false;
        ++last;
        return true;
    }

    // count - 1, for a count of two digits or more: the last digit steps back, and a 0
    // borrows from the one before it; a leading 1 that becomes 0 goes.
    CountDigits previous() const {
        CountDigits before = *this;
        for (size_t at = length_; at-- > 0;) {
            if (before.digits_[at] != '0') {
                --before.digits_[at];
                break;
            }
            before.digits_[at] = '9';
        }
        if (before.digits_[0] == '0') {
            std::memmove(before.digits_, before.digits_ + 1, max_digits - 1);
            before.digits_[max_digits - 1] = 0;
            --before.length_;
        }
        return before;
    }

    // The digits, and as many bytes after them as make up eight.
    const uint8_t* padded_digits() const { return digits_; }
    uint16_t length() const { return length_; }

private:
    uint8_t digits_[max_digits]{};
    uint8_t length_ = 0;
};

}  // namespace numlines
