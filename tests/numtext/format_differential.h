#pragma once
// The x87 and the software unit against each other: random values through
// format_number on both, inside the range where every digit is exact (identical texts)
// and outside it (at most one unit apart in the 16th digit).

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "numtext/fp_test_values.h"
#include "numtext/number_text.h"
#include "numtext/text_read_back.h"

namespace fp_test {

enum class Width { single, double_, extended };

// A random normal value with its binary exponent in [low, high], of the given width.
inline pc::Extended random_value(std::mt19937_64& random, Width width, int low, int high) {
    std::uniform_int_distribution<int> exponent(low, high);
    const uint64_t bits = random();
    uint64_t significand = pc::Extended::integer_bit | (bits >> 1);
    switch (width) {
        case Width::single: significand &= ~((uint64_t{1} << 40) - 1); break;
        case Width::double_: significand &= ~((uint64_t{1} << 11) - 1); break;
        case Width::extended: break;
    }
    // Every fourth value is cut to few significant bits: whole numbers, halves and
    // the like take the formatter's other branches.
    if ((bits & 3) == 0) significand &= ~((uint64_t{1} << (63 - (bits >> 2) % 24)) - 1);
    const uint16_t sign = (bits & 4) != 0 ? 0x8000 : 0;
    return {significand, static_cast<uint16_t>(sign | (exponent(random) + pc::Extended::exponent_bias))};
}

struct DifferentialCounts {
    int identical_inside = 0;
    int values_outside = 0;
    int differing_outside = 0;
};

inline DifferentialCounts run_differential(uint64_t seed, int per_width_inside, int per_width_outside) {
    ModeWithUnit soft(UnitKind::software);
    ModeWithUnit x87(UnitKind::x87);
    std::mt19937_64 random(seed);
    DifferentialCounts counts;
    for (Width width : {Width::single, Width::double_, Width::extended}) {
        for (int i = 0; i < per_width_inside; ++i) {
            const pc::Extended x = random_value(random, width, -11, 51);
            const numlines::NumberText s = numlines::format_number(soft.mode, x);
            const numlines::NumberText h = numlines::format_number(x87.mode, x);
            const std::string soft_text(s.chars.data(), s.length);
            const std::string x87_text(h.chars.data(), h.length);
            if (soft_text != x87_text) {
                ADD_FAILURE() << std::hex << x.sign_exponent << ":" << x.significand << " software \"" << soft_text
                              << "\" x87 \"" << x87_text << "\"";
                return counts;
            }
            ++counts.identical_inside;
        }
        for (int i = 0; i < per_width_outside; ++i) {
            // Below 2^-11 down to where the scaling power would overflow, and from 2^52 up.
            const bool small = (random() & 1) != 0;
            const pc::Extended x = small ? random_value(random, width, -16330, -12) : random_value(random, width, 52, 16383);
            const numlines::NumberText s = numlines::format_number(soft.mode, x);
            const numlines::NumberText h = numlines::format_number(x87.mode, x);
            const std::string soft_text(s.chars.data(), s.length);
            const std::string x87_text(h.chars.data(), h.length);
            ++counts.values_outside;
            if (soft_text != x87_text) ++counts.differing_outside;
            if (!within_last_digit(soft_text, x87_text)) {
                ADD_FAILURE() << std::hex << x.sign_exponent << ":" << x.significand << " software \"" << soft_text
                              << "\" x87 \"" << x87_text << "\"";
                return counts;
            }
        }
    }
    EXPECT_EQ(soft.mode.pending_fp_error.load(), 0);
    EXPECT_EQ(x87.mode.pending_fp_error.load(), 0);
    return counts;
}

}  // namespace fp_test
