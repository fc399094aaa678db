#pragma once
// A number text read back as the value it names, so that the texts of the two
// arithmetic units can be compared where their last digit may differ.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

namespace fp_test {

// digits * 10^exponent, read back from a formatter's text; nothing for a text that is
// not a number text.
struct ReadBack {
    bool negative = false;
    unsigned __int128 digits = 0;
    int digit_count = 0;
    int exponent = 0;
};

inline std::optional<ReadBack> read_back(const std::string& text) {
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

// The two texts name values at most one unit of the 16th significant digit apart.
inline bool within_last_digit(const std::string& a, const std::string& b) {
    std::optional<ReadBack> x = read_back(a);
    std::optional<ReadBack> y = read_back(b);
    if (!x || !y) return false;
    if (a == b) return true;
    if (x->negative != y->negative) return false;
    // Bring both to the smaller exponent.
    while (x->exponent > y->exponent) { x->digits *= 10; --x->exponent; ++x->digit_count; }
    while (y->exponent > x->exponent) { y->digits *= 10; --y->exponent; ++y->digit_count; }
    const int count = std::max(x->digit_count, y->digit_count);
    unsigned __int128 unit = 1;
    for (int i = 16; i < count; ++i) unit *= 10;
    const unsigned __int128 difference = x->digits > y->digits ? x->digits - y->digits : y->digits - x->digits;
    return difference <= unit;
}

}  // namespace fp_test
