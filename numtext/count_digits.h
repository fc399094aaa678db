#pragma once
// A whole count's decimal digits, stepped in place from one count to the next as an
// odometer steps. Below 2^24 every count of the line counter is whole and exact, so
// its digits stay those that number_string gives it, and a run of lines needs the
// formatter once.

#include <bit>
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

    // The count the digits stand for.
    uint32_t value() const {
        uint32_t value = 0;
        for (size_t at = 0; at < length_; ++at) value = value * 10 + static_cast<uint32_t>(digits_[at] - '0');
        return value;
    }

    // The digits, and as many bytes after them as make up eight.
    const uint8_t* padded_digits() const { return digits_; }
    uint16_t length() const { return length_; }

private:
    friend class DigitsWord;

    uint8_t digits_[max_digits]{};
    uint8_t length_ = 0;
};

// A count's digits as one machine word, for a loop that steps the count once a record:
// the word stays in a register, and nine steps in ten are one addition to it. The word
// holds the eight padded digits in the order they are written, which on a
// little-endian machine puts the first in its lowest byte and the last digit's unit at
// 2^(8 * (length - 1)).
class DigitsWord {
    static_assert(std::endian::native == std::endian::little, "the digits' order in the word");
    static_assert(CountDigits::max_digits == sizeof(uint64_t), "the padded digits fill the word");

public:
    explicit DigitsWord(const CountDigits& digits) { load(digits); }

    // count + 1.
    void step() {
        if (--plain_steps_ >= 0) [[likely]] {
            word_ += last_unit_;
            return;
        }
        CountDigits digits = this->digits();
        digits.step();
        load(digits);
    }

    CountDigits digits() const {
        CountDigits digits;
        std::memcpy(digits.digits_, &word_, CountDigits::max_digits);
        digits.length_ = static_cast<uint8_t>(length_);
        return digits;
    }
    // The digits, and as many bytes after them as make up eight, to be stored as they are.
    uint64_t padded_word() const { return word_; }
    uint32_t length() const { return length_; }

private:
    void load(const CountDigits& digits) {
        std::memcpy(&word_, digits.digits_, CountDigits::max_digits);
        length_ = digits.length_;
        last_unit_ = uint64_t{1} << (8u * (length_ - 1u));
        plain_steps_ = '9' - digits.digits_[length_ - 1];
    }

    uint64_t word_ = 0;
    uint64_t last_unit_ = 0;
    // The steps left before the last digit is a 9 and the next one carries. Both are
    // whole machine words, so that the loop keeps one copy of each in a register.
    int32_t plain_steps_ = 0;
    uint32_t length_ = 0;
};

}  // namespace numlines
