#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "numtext/fp_mode.h"
#include "numtext/number_text.h"
#include "numtext/whole_single.h"
#include "pc/fp_unit.h"

namespace numlines {

namespace {

using pc::Extended;
using pc::FpClass;
using pc::FpOrder;
using pc::FpUnit;

constexpr int significant_digits = 16;

// The powers of ten the formatter takes exact instead of computing them.
constexpr std::array<int64_t, 19> powers_of_ten{
    1LL,
    10LL,
    100LL,
    1000LL,
    10000LL,
    100000LL,
    1000000LL,
    10000000LL,
    100000000LL,
    1000000000LL,
    10000000000LL,
    100000000000LL,
    1000000000000LL,
    10000000000000LL,
    100000000000000LL,
    1000000000000000LL,
    10000000000000000LL,
    100000000000000000LL,
    1000000000000000000LL,
};

enum class ClassText : uint8_t {
    digits,         // formatted from its value
    zero,           // "0"
    none,           // no digits at all
    by_encoding,    // unsupported: an unnormal is "0", a pseudo-NaN or pseudo-infinity nothing
};

// What each class of the examined value turns into, in FpClass order.
constexpr std::array<ClassText, 7> class_text{
    ClassText::by_encoding,  // unsupported
    ClassText::none,         // NaN
    ClassText::digits,       // normal
    ClassText::none,         // infinity
    ClassText::zero,         // zero
    ClassText::zero,         // empty
    ClassText::zero,         // denormal
};

struct DigitString {
    std::array<char, 20> chars{};
    int length = 0;
};

DigitString decimal_digits(uint64_t value) {
    std::array<char, 20> reversed{};
    int count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    DigitString digits;
    for (int i = 0; i < count; ++i) digits.chars[i] = reversed[count - 1 - i];
    digits.length = count;
    return digits;
}

// 10^n: exact from the table where it holds n, otherwise 2^(n log2 10), with the
// fraction's power as the square of 2^(f/2) so that the unit's 2^x - 1 stays in the
// range every x87 accepts.
Extended power_of_ten(FpUnit& unit, int32_t n) {
    if (n >= 0 && n < static_cast<int32_t>(powers_of_ten.size())) return unit.load_int64(powers_of_ten[n]);
    const Extended t = unit.multiply(unit.load_int32(n), unit.load_constant(pc::FpConstant::log2_10));
    const uint16_t control_word = unit.control_word();
    unit.load_control_word((control_word & ~pc::fp_control::rounding_mask) | pc::fp_control::round_down);
    const Extended whole = unit.round_to_integer(t);
    unit.load_control_word(control_word);
    const Extended fraction = unit.subtract(t, whole);
    const Extended half_fraction = unit.scale(fraction, unit.load_int16(-1));
    const Extended root = unit.add(unit.two_to_x_minus_1(half_fraction), unit.load_constant(pc::FpConstant::one));
    return unit.scale(unit.multiply(root, root), whole);
}

struct Decimal {
    DigitString digits;
    int32_t exponent = 0;  // D: the value is digits * 10^D
};

// "00" to "99", so that the digits go two to a division.
constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// The text of D = 0 for a positive sign: the blank sign position, the digits of
// `value` (below 10^19; no leading zeros), the blank. No point, so nothing to strip.
// The digits go two to a division from the last into a scratch, then move in one copy.
NumberText whole_number_text(uint64_t value) {
    std::array<char, 20> scratch{};
    size_t at = scratch.size();
    for (; value >= 100; value /= 100) {
        const size_t pair = 2 * static_cast<size_t>(value % 100);
        at -= 2;
        scratch[at] = digit_pairs[pair];
        scratch[at + 1] = digit_pairs[pair + 1];
    }
    if (value >= 10) {
        at -= 2;
        scratch[at] = digit_pairs[2 * value];
        scratch[at + 1] = digit_pairs[2 * value + 1];
    } else {
        scratch[--at] = static_cast<char>('0' + value);
    }
    const size_t count = scratch.size() - at;
    NumberText text;
    text.chars[0] = ' ';
    std::memcpy(text.chars.data() + 1, scratch.data() + at, count);
    text.chars[count + 1] = ' ';
    text.length = static_cast<uint8_t>(count + 2);
    return text;
}

// The significant digits and the decimal exponent of a normal value whose scan found
// no whole number in the integer range: the value scaled by a power of ten into the
// range of 16 digits, by ten once more when the scaling missed it, then rounded.
Decimal scaled_decimal(FpUnit& unit, const pc::FpDecimalScan& scan) {
    Decimal result;
    result.exponent = scan.k - (significant_digits - 1);
    const pc::FpParts power = unit.extract_exponent(power_of_ten(unit, -result.exponent));
    Extended y = unit.scale(unit.multiply(scan.parts.significand, power.significand),
                            unit.add(scan.parts.exponent, power.exponent));
    if (unit.compare(y, unit.load_int64(powers_of_ten[significant_digits])) == FpOrder::greater) {
        y = unit.divide(y, unit.load_int64(powers_of_ten[1]));
        ++result.exponent;
    } else if (unit.compare(y, unit.load_int64(powers_of_ten[significant_digits - 1])) == FpOrder::less) {
        y = unit.multiply(y, unit.load_int64(powers_of_ten[1]));
        --result.exponent;
    }
    // A trapped step leaves the integer indefinite here; its bits are shown as they are.
    result.digits = decimal_digits(static_cast<uint64_t>(unit.store_int64(unit.round_to_integer(y))));
    return result;
}

class TextBuilder {
public:
    void put(char c) { text_.chars[text_.length++] = c; }
    void put(const char* chars, int count) {
        for (int i = 0; i < count; ++i) put(chars[i]);
    }
    void put_zeros(int count) {
        for (int i = 0; i < count; ++i) put('0');
    }
    // "E", the sign, then at least three digits.
    void put_exponent(int32_t exponent) {
        put('E');
        put(exponent < 0 ? '-' : '+');
        const uint32_t magnitude = exponent < 0 ? 0U - static_cast<uint32_t>(exponent) : static_cast<uint32_t>(exponent);
        const DigitString digits = decimal_digits(magnitude);
        put_zeros(3 - digits.length);
        put(digits.chars.data(), digits.length);
    }
    uint8_t length() const { return text_.length; }
    // Drops the zeros at the end of the fraction that begins at `point`, and the point
    // when nothing is left after it; what follows from `fraction_end` moves up.
    void strip_fraction(uint8_t point, uint8_t fraction_end) {
        uint8_t kept = fraction_end;
        while (kept > point + 1 && text_.chars[kept - 1] == '0') --kept;
        if (kept == point + 1) kept = point;
        const uint8_t tail = text_.length - fraction_end;
        for (uint8_t i = 0; i < tail; ++i) text_.chars[kept + i] = text_.chars[fraction_end + i];
        text_.length = static_cast<uint8_t>(kept + tail);
    }
    NumberText text() const { return text_; }

private:
    NumberText text_;
};

NumberText layout(char sign, const Decimal& value) {
    const DigitString& digits = value.digits;
    const int n = digits.length;
    const int32_t d = value.exponent;
    TextBuilder text;
    text.put(sign);
    int point = -1;
    uint8_t fraction_end = 0;
    if (d == 0) {
        text.put(digits.chars.data(), n);
    } else if (d > 0 || -d > significant_digits) {
        text.put(digits.chars[0]);
        if (n >= 2) {
            point = text.length();
            text.put('.');
            text.put(digits.chars.data() + 1, n - 1);
        }
        fraction_end = text.length();
        text.put_exponent(n - 1 + d);
    } else if (n > -d) {
        text.put(digits.chars.data(), n + d);
        point = text.length();
        text.put('.');
        text.put(digits.chars.data() + n + d, -d);
        fraction_end = text.length();
    } else {
        point = text.length();
        text.put('.');
        text.put_zeros(-d - n);
        text.put(digits.chars.data(), n);
        fraction_end = text.length();
    }
    text.put(' ');
    if (point >= 0) text.strip_fraction(static_cast<uint8_t>(point), fraction_end);
    return text.text();
}

// The text of a value from the unit's scan: none, zero, a whole number, or the scaled
// digits laid out with their point; `reserved_exponent` tells an unsupported
// encoding with the largest exponent (a pseudo-NaN or pseudo-infinity) from an unnormal.
NumberText text_of_scan(FpUnit& unit, const pc::FpDecimalScan& scan, bool reserved_exponent) {
    ClassText kind = class_text[static_cast<size_t>(scan.examined.fp_class)];
    if (kind == ClassText::by_encoding) kind = reserved_exponent ? ClassText::none : ClassText::zero;
    switch (kind) {
        case ClassText::none:
            return {};
        case ClassText::zero:
            return whole_number_text(0);
        default: {
            const char sign = scan.examined.negative ? '-' : ' ';
            if (!scan.whole) return layout(sign, scaled_decimal(unit, scan));
            NumberText text = whole_number_text(scan.whole_value);
            text.chars[0] = sign;
            return text;
        }
    }
}

}  // namespace

NumberText format_number(FpMode& mode, const pc::Extended& x) {
    FpUnit& unit = *mode.unit;
    return text_of_scan(unit, unit.scan_decimal(x, significant_digits - 1), x.biased_exponent() == Extended::max_exponent);
}

NumberText format_single(FpMode& mode, uint32_t bits) {
    // Loading a whole single, the scan and the integer store are all exact on either
    // unit, so no flag that a trap could see is raised: its text is its digits.
    if (const std::optional<uint32_t> whole = whole_single_value(bits)) return whole_number_text(*whole);
    // A loaded single is never an unsupported encoding.
    FpUnit& unit = *mode.unit;
    return text_of_scan(unit, unit.scan_single_decimal(bits, significant_digits - 1), false);
}

NumberText format_int16(FpMode& mode, int16_t value) { return format_number(mode, mode.unit->load_int16(value)); }

NumberText format_int32(FpMode& mode, int32_t value) { return format_number(mode, mode.unit->load_int32(value)); }

}  // namespace numlines
