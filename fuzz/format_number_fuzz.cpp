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

namespace {

using fp_test::ModeWithUnit;
using fp_test::UnitKind;

constexpr int exact_low_exponent = -11;
constexpr int exact_high_exponent = 51;
// 24, or 25 where the exponent beyond 10^999 takes a fourth digit.
constexpr size_t max_text_length = 25;

// digits * 10^exponent, read back from a text.
struct ReadBack {
    bool negative = false;
    unsigned __int128 digits = 0;
    int digit_count = 0;
    int exponent = 0;
};

std::optional<ReadBack> read_back(const std::string& text) {
    ReadBack r;
    if (text.size() < 3 || text.back() != ' ' || (text[0] != ' ' && text[0] != '-')) return std::nullopt;
    r.negative = text[0] == '-';
    int fraction_digits = 0;
    bool after_point = false;
    size_t i = 1;
    for (; i + 1 < text.size() && text[i] != 'E'; ++i) {
        if (text[i] == '.' && !after_point) {
            after_point = true;
            continue;
        }
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        r.digits = r.digits * 10 + static_cast<unsigned>(text[i] - '0');
        if (r.digits != 0) ++r.digit_count;
        if (after_point) ++fraction_digits;
    }
    int written_exponent = 0;
    if (i + 1 < text.size()) {
        // E, a sign and three digits, or four beyond 10^999.
        const size_t exponent_length = text.size() - i;
        if (exponent_length < 6 || exponent_length > 7 || (text[i + 1] != '+' && text[i + 1] != '-')) return std::nullopt;
        for (size_t d = i + 2; d + 1 < text.size(); ++d) {
            if (text[d] < '0' || text[d] > '9') return std::nullopt;
            written_exponent = written_exponent * 10 + (text[d] - '0');
        }
        if (text[i + 1] == '-') written_exponent = -written_exponent;
    }
    r.exponent = written_exponent - fraction_digits;
    return r;
}

bool within_last_digit(const std::string& a, const std::string& b) {
    std::optional<ReadBack> x = read_back(a);
    std::optional<ReadBack> y = read_back(b);
    if (!x || !y) return false;
    if (a == b) return true;
    if (x->negative != y->negative) return false;
    while (x->exponent > y->exponent) { x->digits *= 10; --x->exponent; ++x->digit_count; }
    while (y->exponent > x->exponent) { y->digits *= 10; --y->exponent; ++y->digit_count; }
    const int count = std::max(x->digit_count, y->digit_count);
    unsigned __int128 unit = 1;
    for (int i = 16; i < count; ++i) unit *= 10;
    const unsigned __int128 difference = x->digits > y->digits ? x->digits - y->digits : y->digits - x->digits;
    return difference <= unit;
}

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
