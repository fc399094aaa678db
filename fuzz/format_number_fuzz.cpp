// format_number over any bit pattern of the double-extended format, through the x87
// and the software unit. Where the scaling power is exact and nothing traps, the two
// texts are the same; elsewhere they name values at most one unit of the 16th digit
// apart, and a trap is the same trap on both.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "numtext/fp_test_values.h"
#include "numtext/number_text.h"
#include "numtext/text_read_back.h"

namespace {

using fp_test::ModeWithUnit;
using fp_test::UnitKind;
using fp_test::within_last_digit;

constexpr int exact_low_exponent = -11;
constexpr int exact_high_exponent = 51;
// 24, or 25 where the exponent beyond 10^999 takes a fourth digit.
constexpr size_t max_text_length = 25;

struct Formatted {
    std::string text;
    uint16_t pending = 0;
};

Formatted format_on(UnitKind kind, const pc::Extended& x) {
    ModeWithUnit unit(kind);
    const numlines::NumberText text = numlines::format_number(unit.mode, x);
    if (text.length > text.chars.size()) std::abort();
    return {std::string(text.chars.data(), text.length), unit.mode.pending_fp_error.load()};
}

bool is_normal(const pc::Extended& x) {
    return x.biased_exponent() != 0 && x.biased_exponent() != pc::Extended::max_exponent &&
           (x.significand & pc::Extended::integer_bit) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!pc::host_has_x87() || size != 10) return 0;
    pc::Extended x;
    std::memcpy(&x.significand, data, 8);
    std::memcpy(&x.sign_exponent, data + 8, 2);
    const Formatted soft = format_on(UnitKind::software, x);
    const Formatted x87 = format_on(UnitKind::x87, x);
    if (soft.pending != x87.pending) std::abort();
    // A trapped step shows whatever its masked response left.
    if (soft.pending != 0) return 0;
    if (soft.text.size() > max_text_length || x87.text.size() > max_text_length) std::abort();
    if (soft.text.empty() || x87.text.empty()) {
        // No digits: a NaN or an infinity, on both units alike.
        if (soft.text != x87.text) std::abort();
        return 0;
    }
    const int exponent = static_cast<int>(x.biased_exponent()) - pc::Extended::exponent_bias;
    const bool exact_power = is_normal(x) && exponent >= exact_low_exponent && exponent <= exact_high_exponent;
    if (exact_power ? soft.text != x87.text : !within_last_digit(soft.text, x87.text)) std::abort();
    return 0;
}
