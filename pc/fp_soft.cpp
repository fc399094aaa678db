/*
 * Does x87 arithmetic on 80-bit values with integers alone. An operation first classifies its
 * operands and settles the special classes, then unpacks finite values into sign, exponent and a
 * 128-bit significand. Bits that fall off are folded into the lowest bit, so that round_to_format
 * can still round the result correctly by the control word. Operations that can raise exceptions
 * collect the flags in a local and hand them to raise_exceptions once, just before returning. The
 * decimal scan at the end fuses several such steps and falls back on FpUnit's own sequence where
 * its short way does not apply.
 */
#include "pc/fp_soft.h"

#include <array>
#include <bit>
#include <climits>
#include <utility>

namespace pc {

namespace {

using U128 = unsigned __int128;

// The highest fraction bit, just below the explicit integer bit at 63. A NaN with it clear is
// signalling.
constexpr uint64_t quiet_bit = uint64_t{1} << 62;
// The negative quiet NaN that stands as the result of an invalid operation; the single and integer
// forms below do the same for the stores.
constexpr Extended indefinite{0xC000000000000000ULL, 0xFFFF};
constexpr uint32_t single_indefinite = 0xFFC00000U;
constexpr int64_t integer_indefinite = INT64_MIN;

constexpr U128 top_bit = U128{1} << 127;

// A finite nonzero value: significand / 2^127 * 2^exponent, bit 127 set.
struct Unpacked {
    bool negative = false;
    // 1.0 has exponent 0 and significand 2^127; 3.0 has exponent 1 and the top two significand
    // bits set.
    int32_t exponent = 0;
    U128 significand = 0;
};

constexpr uint16_t sign_word(bool negative) { return negative ? 0x8000 : 0; }

Extended make_zero(bool negative) { return {0, sign_word(negative)}; }
Extended make_infinity(bool negative) {
    return {Extended::integer_bit, static_cast<uint16_t>(sign_word(negative) | Extended::max_exponent)};
}

// Exponent 0 must be tested before the integer bit: a pseudo-denormal has that bit set and still
// counts as a denormal. With any other exponent a clear integer bit makes the value unsupported,
// even where the exponent is the largest one and the rest looks like an infinity or a NaN.
FpClass classify(Extended x) {
    const uint16_t exponent = x.biased_exponent();
    const bool integer_bit = (x.significand & Extended::integer_bit) != 0;
    if (exponent == 0) return x.significand == 0 ? FpClass::zero : FpClass::denormal;
    if (!integer_bit) return FpClass::unsupported;
    if (exponent == Extended::max_exponent) {
        return (x.significand & ~Extended::integer_bit) == 0 ? FpClass::infinity : FpClass::nan;
    }
    return FpClass::normal;
}

bool is_signaling(Extended x) { return classify(x) == FpClass::nan && (x.significand & quiet_bit) == 0; }

Extended quieted(Extended x) { return {x.significand | quiet_bit, x.sign_exponent}; }

// Normal or denormal (a pseudo-denormal counts as a denormal).
Unpacked unpack(Extended x) {
    Unpacked u;
    u.negative = x.negative();
    // The significand must not be zero: the count would be 64, which is no valid shift for a
    // 64-bit value. Callers sort zeros out by class first.
    const int shift = std::countl_zero(x.significand);
    u.significand = U128{x.significand << shift} << 64;
    // A stored exponent of 0 has the same scale as 1. The smallest denormal, significand 1, shifts
    // by 63 and gets exponent 1 - 16383 - 63 = -16445.
    const int32_t biased = x.biased_exponent() == 0 ? 1 : x.biased_exponent();
    u.exponent = biased - Extended::exponent_bias - shift;
    return u;
}

// Shifts right and sets the lowest bit if any one bit was lost, so that a later rounding still
// sees the value as inexact and does not take it for an exact tie. Shifting binary 1011 by 2 gives
// 10 and then 11. Counts of 128 and more are answered apart because the language does not define
// such a shift.
U128 shift_right_jamming(U128 value, int32_t count) {
    if (count <= 0) return value;
    if (count >= 128) return value != 0 ? 1 : 0;
    const U128 lost = value & ((U128{1} << count) - 1);
    return (value >> count) | (lost != 0 ? 1 : 0);
}

// A significand rounded to `precision` bits inside an exponent range whose largest
// biased value (all ones) marks the infinities.
struct Rounded {
    int32_t biased = 0;        // 0: denormal or zero
    uint64_t significand = 0;  // top bits, integer bit at 63
    uint16_t exceptions = 0;
};

// Whether a directed rounding increases the magnitude of an inexact value. It is false for
// chopping and also for round to nearest, which callers must decide from the dropped bits
// themselves.
bool rounds_away(uint16_t control_word, bool negative) {
    const uint16_t rounding = control_word & fp_control::rounding_mask;
    return (rounding == fp_control::round_up && !negative) || (rounding == fp_control::round_down && negative);
}

// Rounds u to `precision` bits at the top of the significand and fits it into the target's
// exponent range. The steps depend on their order: a tiny value is first shifted to the denormal
// scale, so that it is rounded at the place where its bits will be stored, and overflow is tested
// last because rounding itself may raise the exponent.
Rounded round_to_format(const Unpacked& u, int precision, int32_t bias, int32_t max_biased, uint16_t control_word) {
    Rounded r;
    int32_t biased = u.exponent + bias;
    U128 significand = u.significand;
    const bool tiny = biased <= 0;
    if (tiny) {
        // A biased exponent of 0 shifts by one place, not none, since denormals share the scale of
        // biased exponent 1. The shift always clears the top bit, which line for line matches a
        // denormal's missing integer bit.
        significand = shift_right_jamming(significand, 1 - biased);
        biased = 0;
    }
    // Between 64 and 104 bits go, for precisions of 64 down to 24, so the low half of `kept` ends
    // up zero and the final shift by 64 loses nothing.
    const int dropped = 128 - precision;
    const U128 dropped_mask = (U128{1} << dropped) - 1;
    const U128 half = U128{1} << (dropped - 1);
    const U128 remainder = significand & dropped_mask;
    const uint16_t rounding = control_word & fp_control::rounding_mask;
    U128 kept = significand - remainder;
    if (remainder != 0) {
        r.exceptions |= fp_status::precision;
        bool increment = false;
        if (rounding == fp_control::round_nearest) {
            // An exact tie goes to the even neighbour: it rounds up only if the last kept bit is
            // 1.
            increment = remainder > half || (remainder == half && ((kept >> dropped) & 1) != 0);
        } else {
            increment = rounds_away(control_word, u.negative);
        }
        if (increment) {
            kept += U128{1} << dropped;
            // Only a significand of all ones wraps to zero here; 1.11...1 becomes 10.0, stored as
            // 1.0 with the next exponent. A tiny value has its top bit clear and cannot wrap.
            if (kept == 0) {  // carried out of the top bit
                kept = top_bit;
                ++biased;
            }
        }
        if (tiny) r.exceptions |= fp_status::underflow;
    }
    // The largest denormal rounded up reaches the integer bit, and the value is then the smallest
    // normal, whose biased exponent is 1.
    if (biased == 0 && (kept & top_bit) != 0) biased = 1;  // rounded up into the normals
    if (biased >= max_biased) {
        r.exceptions |= fp_status::overflow | fp_status::precision;
        // Rounding modes that do not move away from zero for this sign stop at the largest finite
        // value instead: the highest exponent below max_biased with `precision` one bits. For 24
        // bits that significand is 0xFFFFFF0000000000.
        const bool to_infinity = rounding == fp_control::round_nearest || rounds_away(control_word, u.negative);
        if (to_infinity) {
            r.biased = max_biased;
            r.significand = Extended::integer_bit;
        } else {
            r.biased = max_biased - 1;
            r.significand = static_cast<uint64_t>((~U128{0} - dropped_mask) >> 64);
        }
        return r;
    }
    r.biased = biased;
    r.significand = static_cast<uint64_t>(kept >> 64);
    return r;
}

int precision_bits(uint16_t control_word) {
    switch (control_word & fp_control::precision_mask) {
        case fp_control::precision_24: return 24;
        case fp_control::precision_53: return 53;
        // Any setting other than the two above counts as 64 bits.
        default: return 64;
    }
}

// Rounds to the precision the control word asks for but keeps the extended exponent range, so
// 24-bit precision does not overflow where a stored single would. New flags are added to the
// caller's, which may already hold the denormal flag.
Extended pack(const Unpacked& u, uint16_t control_word, uint16_t& exceptions) {
    const Rounded r =
        round_to_format(u, precision_bits(control_word), Extended::exponent_bias, Extended::max_exponent, control_word);
    exceptions |= r.exceptions;
    return {r.significand, static_cast<uint16_t>(sign_word(u.negative) | r.biased)};
}

// The exponent is the index of the highest set bit: 10 has 60 leading zeros, giving exponent 3 and
// a significand that starts with binary 1010. The magnitude must not be zero, as in unpack.
Unpacked from_magnitude(bool negative, uint64_t magnitude) {
    const int shift = std::countl_zero(magnitude);
    return {negative, 63 - shift, U128{magnitude << shift} << 64};
}

// Needs no rounding and ignores the control word, because 64 significand bits hold every uint64_t
// exactly. Zero is taken out first and keeps the requested sign.
Extended exact_integer(bool negative, uint64_t magnitude) {
    if (magnitude == 0) return make_zero(negative);
    const Unpacked u = from_magnitude(negative, magnitude);
    return {static_cast<uint64_t>(u.significand >> 64),
            static_cast<uint16_t>(sign_word(negative) | (u.exponent + Extended::exponent_bias))};
}

uint16_t denormal_flag(Extended x) { return classify(x) == FpClass::denormal ? fp_status::denormal : 0; }

// The NaN an operation on NaN operands delivers, and whether one of them signalled.
Extended propagate_nan(Extended a, Extended b, uint16_t& exceptions) {
    const bool a_nan = classify(a) == FpClass::nan;
    const bool b_nan = classify(b) == FpClass::nan;
    if (is_signaling(a) || is_signaling(b)) exceptions = fp_status::invalid;
    if (a_nan && b_nan) {
        const bool a_quiet = !is_signaling(a);
        const bool b_quiet = !is_signaling(b);
        if (a_quiet != b_quiet) return quieted(a_quiet ? a : b);
        const uint64_t a_bits = a.significand | quiet_bit;
        const uint64_t b_bits = b.significand | quiet_bit;
        return quieted(b_bits > a_bits ? b : a);
    }
    return quieted(a_nan ? a : b);
}

bool either(FpClass wanted, Extended a, Extended b) { return classify(a) == wanted || classify(b) == wanted; }

bool finite_nonzero(FpClass c) { return c == FpClass::normal || c == FpClass::denormal; }

int count_leading_zeros(U128 value) {
    const auto high = static_cast<uint64_t>(value >> 64);
    return high != 0 ? std::countl_zero(high) : 64 + std::countl_zero(static_cast<uint64_t>(value));
}

struct Wide {  // a 256-bit product
    U128 high = 0;
    U128 low = 0;
};

// Long multiplication with 64-bit digits. `middle` adds three values below 2^64, so it cannot
// overflow, and its upper half is the carry into the high word.
Wide multiply_wide(U128 a, U128 b) {
    const uint64_t a_hi = static_cast<uint64_t>(a >> 64), a_lo = static_cast<uint64_t>(a);
    const uint64_t b_hi = static_cast<uint64_t>(b >> 64), b_lo = static_cast<uint64_t>(b);
    const U128 lo_lo = U128{a_lo} * b_lo;
    const U128 hi_lo = U128{a_hi} * b_lo;
    const U128 lo_hi = U128{a_lo} * b_hi;
    const U128 hi_hi = U128{a_hi} * b_hi;
    const U128 middle = (lo_lo >> 64) + static_cast<uint64_t>(hi_lo) + static_cast<uint64_t>(lo_hi);
    return {hi_hi + (hi_lo >> 64) + (lo_hi >> 64) + (middle >> 64), (middle << 64) | static_cast<uint64_t>(lo_lo)};
}

U128 multiply_high(U128 a, U128 b) { return multiply_wide(a, b).high; }

// Fixed point with 127 fraction bits; the product stays below 2.
U128 multiply_q127(U128 a, U128 b) {
    const Wide product = multiply_wide(a, b);
    return (product.high << 1) | (product.low >> 127);
}

// The constants as the x87 holds them: the significand truncated and whether the
// next bits lie above one half (every one of them is inexact).
struct ConstantEntry {
    FpConstant constant;
    uint16_t sign_exponent;
    uint64_t truncated;
    bool exact;
    bool nearest_rounds_up;
};
constexpr std::array<ConstantEntry, 3> constant_table{{
    {FpConstant::one, 0x3FFF, 0x8000000000000000ULL, true, false},
    {FpConstant::log2_10, 0x4000, 0xD49A784BCD1B8AFEULL, false, false},
    {FpConstant::log10_2, 0x3FFD, 0x9A209A84FBCFF798ULL, false, true},
}};

// ln 2 with 128 fraction bits.
constexpr U128 ln2_q128 = (U128{0xB17217F7D1CF79ABULL} << 64) | 0xC9E3B39803F2F6AFULL;

}  // namespace

Extended SoftFpUnit::load_single(uint32_t bits) {
    // Widening a single is exact, so no rounding is involved. The shift by 40 moves fraction bit
    // 22 to bit 62, which makes the single's quiet bit land on the extended one.
    const bool negative = (bits >> 31) != 0;
    const uint32_t exponent = (bits >> 23) & 0xFF;
    const uint32_t fraction = bits & 0x7FFFFF;
    uint16_t exceptions = 0;
    Extended result;
    if (exponent == 0xFF) {
        result = {Extended::integer_bit | (uint64_t{fraction} << 40),
                  static_cast<uint16_t>(sign_word(negative) | Extended::max_exponent)};
        if (fraction != 0 && (fraction & 0x400000) == 0) {
            exceptions = fp_status::invalid;
            result = quieted(result);
        }
    } else if (exponent == 0) {
        if (fraction != 0) exceptions |= fp_status::denormal;
        result = fraction == 0 ? make_zero(negative) : exact_integer(negative, fraction);
        // A denormal single is worth fraction * 2^-149. The fraction is converted as an integer,
        // then its exponent is lowered: for a fraction of 1 it goes from 16383 to 16234. It starts
        // at 16383 or more, so the subtraction never borrows from the sign bit.
        if (fraction != 0) result.sign_exponent = static_cast<uint16_t>(result.sign_exponent - 149);
    } else {
        result = {Extended::integer_bit | (uint64_t{fraction} << 40),
                  static_cast<uint16_t>(sign_word(negative) | (exponent - 127 + Extended::exponent_bias))};
    }
    raise_exceptions(exceptions, x87_opcode::fld_m32);
    return result;
}

Extended SoftFpUnit::load_int16(int16_t value) { return load_int64(value); }
Extended SoftFpUnit::load_int32(int32_t value) { return load_int64(value); }

Extended SoftFpUnit::load_int64(int64_t value) {
    // The negation is done unsigned because INT64_MIN has no positive int64_t; it comes out as
    // 2^63. Zero loads as +0.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return value == 0 ? make_zero(false) : exact_integer(value < 0, magnitude);
}

namespace {

Extended constant_value(FpConstant constant, uint16_t control_word) {
    for (const ConstantEntry& entry : constant_table) {
        if (entry.constant != constant) continue;
        if (entry.exact) return {entry.truncated, entry.sign_exponent};
        const uint16_t rounding = control_word & fp_control::rounding_mask;
        // The constants are positive, so rounding down and chopping both keep the truncated value.
        // To nearest, log10_2 gains one in the last place and log2_10 stays as it is. A constant
        // that is not in the table yields the indefinite.
        const bool up = rounding == fp_control::round_up ||
                        (rounding == fp_control::round_nearest && entry.nearest_rounds_up);
        return {entry.truncated + (up ? 1 : 0), entry.sign_exponent};
    }
    return indefinite;
}

}  // namespace

Extended SoftFpUnit::load_constant(FpConstant constant) { return constant_value(constant, control_word()); }

Extended SoftFpUnit::add(Extended a, Extended b) { return add_signed(a, b, false, x87_opcode::fadd); }
Extended SoftFpUnit::subtract(Extended a, Extended b) { return add_signed(a, b, true, x87_opcode::fsub); }

// Handles both addition and subtraction; a subtraction only flips the sign held in b_negative. b
// itself is left unchanged, so a NaN passes through with its own sign. Special classes are tested
// first because unpack takes finite nonzero values only.
Extended SoftFpUnit::add_signed(Extended a, Extended b, bool negate_b, uint16_t opcode) {
    uint16_t exceptions = denormal_flag(a) | denormal_flag(b);
    const FpClass a_class = classify(a);
    const FpClass b_class = classify(b);
    const bool b_negative = b.negative() != negate_b;
    Extended result;
    if (either(FpClass::unsupported, a, b)) {
        exceptions = fp_status::invalid;
        result = indefinite;
    } else if (either(FpClass::nan, a, b)) {
        exceptions = 0;  // a NaN operand takes precedence over a denormal one
        result = propagate_nan(a, b, exceptions);
    } else if (a_class == FpClass::infinity || b_class == FpClass::infinity) {
        // Infinities that cancel, as in ∞ - ∞, have no value. In the other cases the infinite
        // operand decides the sign.
        if (a_class == b_class && a.negative() != b_negative) {
            exceptions = fp_status::invalid;
            result = indefinite;
        } else {
            result = make_infinity(a_class == FpClass::infinity ? a.negative() : b_negative);
        }
    } else if (a_class == FpClass::zero && b_class == FpClass::zero) {
        const bool round_down = (control_word() & fp_control::rounding_mask) == fp_control::round_down;
        // Zeros of one sign keep it; zeros of opposite signs give +0, or -0 when rounding down.
        result = make_zero(a.negative() == b_negative ? a.negative() : round_down);
    } else if (b_class == FpClass::zero || a_class == FpClass::zero) {
        // The nonzero operand is still packed, not returned as it stands, since the precision
        // control may call for fewer bits than it has.
        Unpacked only = unpack(b_class == FpClass::zero ? a : b);
        if (b_class != FpClass::zero) only.negative = b_negative;
        result = pack(only, control_word(), exceptions);
    } else {
        Unpacked x = unpack(a);
        Unpacked y = unpack(b);
        y.negative = b_negative;
        // With the larger magnitude in x, the alignment shift is never negative, the difference
        // never drops below zero, and the sign of x is the sign of the result.
        if (x.exponent < y.exponent || (x.exponent == y.exponent && x.significand < y.significand)) std::swap(x, y);
        // One bit of headroom for the carry of a sum.
        const U128 big = x.significand >> 1;
        const U128 small = shift_right_jamming(y.significand >> 1, x.exponent - y.exponent);
        // The exponent goes up by one to make good the halving. For 1 + 1 both halves are 2^126,
        // their sum is 2^127 and the exponent is 1, which is 2.0 without any carry out of the top
        // bit.
        Unpacked sum{x.negative, x.exponent + 1, x.negative == y.negative ? big + small : big - small};
        if (sum.significand == 0) {
            // Exact cancellation gives +0, except when rounding down, which gives -0.
            const bool round_down = (control_word() & fp_control::rounding_mask) == fp_control::round_down;
            result = make_zero(round_down);
        } else {
            const int shift = count_leading_zeros(sum.significand);
            // After cancellation the top bit may be clear, while round_to_format counts its
            // precision from bit 127.
            sum.significand <<= shift;
            sum.exponent -= shift;
            result = pack(sum, control_word(), exceptions);
        }
    }
    raise_exceptions(exceptions, opcode);
    return result;
}

Extended SoftFpUnit::multiply(Extended a, Extended b) {
    uint16_t exceptions = denormal_flag(a) | denormal_flag(b);
    const bool negative = a.negative() != b.negative();
    Extended result;
    if (either(FpClass::unsupported, a, b)) {
        exceptions = fp_status::invalid;
        result = indefinite;
    } else if (either(FpClass::nan, a, b)) {
        exceptions = 0;  // a NaN operand takes precedence over a denormal one
        result = propagate_nan(a, b, exceptions);
    } else if (either(FpClass::infinity, a, b)) {
        // Zero times infinity is invalid; any other product with an infinity is infinite.
        if (either(FpClass::zero, a, b)) {
            exceptions = fp_status::invalid;
            result = indefinite;
        } else {
            result = make_infinity(negative);
        }
    } else if (either(FpClass::zero, a, b)) {
        result = make_zero(negative);
    } else {
        const Unpacked x = unpack(a);
        const Unpacked y = unpack(b);
        // Unpacked significands use only their upper 64 bits, so this product is exact and pack
        // does the only rounding. The product of two values in [1, 2) lies in [1, 4), hence the
        // exponent plus one and the correction below: 1.0 * 1.0 gives 2^126, is doubled, and
        // returns to exponent 0.
        Unpacked product{negative, x.exponent + y.exponent + 1,
                         U128{static_cast<uint64_t>(x.significand >> 64)} * static_cast<uint64_t>(y.significand >> 64)};
        if ((product.significand & top_bit) == 0) {
            product.significand <<= 1;
            --product.exponent;
        }
        result = pack(product, control_word(), exceptions);
    }
    raise_exceptions(exceptions, x87_opcode::fmul);
    return result;
}

Extended SoftFpUnit::divide(Extended a, Extended b) {
    uint16_t exceptions = denormal_flag(a) | denormal_flag(b);
    const FpClass a_class = classify(a);
    const FpClass b_class = classify(b);
    const bool negative = a.negative() != b.negative();
    Extended result;
    // An unsupported operand, ∞/∞ and 0/0 are invalid; the last two never hold a NaN,
    // so testing them before the NaN case changes nothing.
    if (either(FpClass::unsupported, a, b) || (a_class == FpClass::infinity && b_class == FpClass::infinity) ||
        (a_class == FpClass::zero && b_class == FpClass::zero)) {
        exceptions = fp_status::invalid;
        result = indefinite;
    } else if (either(FpClass::nan, a, b)) {
        exceptions = 0;  // a NaN operand takes precedence over a denormal one
        result = propagate_nan(a, b, exceptions);
    } else if (a_class == FpClass::infinity) {
        result = make_infinity(negative);
    } else if (b_class == FpClass::zero) {
        // A finite nonzero value over zero. The assignment replaces a denormal flag, so only the
        // division by zero is reported. Infinity over zero was answered above without a flag.
        exceptions = fp_status::zero_divide;
        result = make_infinity(negative);
    } else if (a_class == FpClass::zero || b_class == FpClass::infinity) {
        result = make_zero(negative);
    } else {
        const Unpacked x = unpack(a);
        const Unpacked y = unpack(b);
        const uint64_t dividend = static_cast<uint64_t>(x.significand >> 64);
        const uint64_t divisor = static_cast<uint64_t>(y.significand >> 64);
        const bool smaller = dividend < divisor;
        // Picks the shift that puts the first quotient digit in [2^63, 2^64), so the quotient
        // needs no normalising. For 1 / 3 the dividend's significand is the smaller, so the
        // exponent is 0 - 1 - 1 = -2 and the quotient starts with 0xAAAA.
        const U128 first = smaller ? U128{dividend} << 64 : U128{dividend} << 63;
        const uint64_t high = static_cast<uint64_t>(first / divisor);
        // The remainder is below the divisor, so it can be shifted by 64 without overflow and the
        // second digit also fits 64 bits.
        const U128 rest = (first % divisor) << 64;
        const uint64_t low = static_cast<uint64_t>(rest / divisor);
        // Whatever remains after 128 quotient bits only matters as being nonzero; it goes into the
        // lowest bit, far below the rounding place.
        const bool sticky = rest % divisor != 0;
        Unpacked quotient{negative, x.exponent - y.exponent - (smaller ? 1 : 0),
                          (U128{high} << 64) | low | (sticky ? 1 : 0)};
        result = pack(quotient, control_word(), exceptions);
    }
    raise_exceptions(exceptions, x87_opcode::fdiv);
    return result;
}

namespace {

// The integer nearest x by the rounding control, as sign and magnitude; x finite,
// |x| < 2^64.
struct IntegerPart {
    bool negative = false;
    uint64_t magnitude = 0;
    bool inexact = false;
};

// Splits x into whole units and a left-aligned 64-bit fraction, so that one half is always bit 63,
// and rounds on those. For 2.5 the exponent is 1, whole is 2 and the fraction is exactly half; to
// nearest, the even 2 stays.
IntegerPart integer_part(Extended x, uint16_t control_word) {
    IntegerPart r{x.negative(), 0, false};
    if (classify(x) == FpClass::zero) return r;
    const Unpacked u = unpack(x);
    const uint64_t significand = static_cast<uint64_t>(u.significand >> 64);
    if (u.exponent >= 63) {
        r.magnitude = significand << (u.exponent - 63);  // callers keep u.exponent == 63 at most
        return r;
    }
    uint64_t whole = 0;
    uint64_t fraction = 0;  // the dropped bits, left-aligned
    bool sticky = false;
    if (u.exponent >= 0) {
        whole = significand >> (63 - u.exponent);
        fraction = significand << (u.exponent + 1);
    } else if (u.exponent == -1) {
        fraction = significand;
    } else {
        // Smaller values move further right and leave their lost bits in `sticky`. For 0.25,
        // exponent -2, the fraction is a quarter and there is no sticky bit. Below 2^-64 nothing
        // but the sticky bit remains.
        fraction = u.exponent >= -64 ? significand >> (-1 - u.exponent) : 0;
        sticky = u.exponent < -64 || (significand << (64 + 1 + u.exponent)) != 0;
    }
    r.inexact = fraction != 0 || sticky;
    if (r.inexact) {
        const uint64_t half = uint64_t{1} << 63;
        bool increment = false;
        if ((control_word & fp_control::rounding_mask) == fp_control::round_nearest) {
            increment = fraction > half || (fraction == half && (sticky || (whole & 1) != 0));
        } else {
            increment = rounds_away(control_word, r.negative);
        }
        // Cannot overflow: with an exponent of 62 at most, whole is below 2^63.
        if (increment) ++whole;
    }
    r.magnitude = whole;
    return r;
}

}  // namespace

Extended SoftFpUnit::round_to_integer(Extended x) {
    uint16_t exceptions = denormal_flag(x);
    Extended result = x;
    switch (classify(x)) {
        case FpClass::unsupported:
            exceptions = fp_status::invalid;
            result = indefinite;
            break;
        case FpClass::nan:
            result = propagate_nan(x, x, exceptions);
            break;
        case FpClass::normal:
        case FpClass::denormal:
            // From exponent 63 on all significand bits are worth 1 or more, so x is already an
            // integer and is returned unchanged.
            if (unpack(x).exponent < 63) {
                const IntegerPart part = integer_part(x, control_word());
                if (part.inexact) exceptions |= fp_status::precision;
                // The sign survives a result of zero: -0.25 to nearest becomes -0.
                result = exact_integer(part.negative, part.magnitude);
            }
            break;
        default:
            break;
    }
    raise_exceptions(exceptions, x87_opcode::frndint);
    return result;
}

// Adds `by`, cut to an integer, to the exponent of x. A zero or infinite x with a finite `by`
// comes back as it is.
Extended SoftFpUnit::scale(Extended x, Extended by) {
    uint16_t exceptions = denormal_flag(x) | denormal_flag(by);
    const FpClass x_class = classify(x);
    const FpClass by_class = classify(by);
    Extended result = x;
    if (either(FpClass::unsupported, x, by)) {
        exceptions = fp_status::invalid;
        result = indefinite;
    } else if (either(FpClass::nan, x, by)) {
        exceptions = 0;
        result = propagate_nan(x, by, exceptions);
    } else if (by_class == FpClass::infinity) {
        const bool shrink = by.negative();
        // Zero scaled up without limit and infinity scaled down without limit have no value. Zero
        // scaled down and infinity scaled up stay what they are.
        if ((x_class == FpClass::zero && !shrink) || (x_class == FpClass::infinity && shrink)) {
            exceptions = fp_status::invalid;
            result = indefinite;
        } else if (x_class != FpClass::zero && x_class != FpClass::infinity) {
            result = shrink ? make_zero(x.negative()) : make_infinity(x.negative());
        }
    } else if (finite_nonzero(x_class)) {
        // Beyond 2^20 every result has left the range, so the count can be clamped.
        constexpr int32_t clamp = 1 << 20;
        int32_t count = 0;
        if (by_class != FpClass::zero) {
            const Unpacked b = unpack(by);
            if (b.exponent >= 20) {
                count = clamp;
            } else if (b.exponent >= 0) {
                // Cuts towards zero whatever the rounding control says: -2.75 has exponent 1,
                // leaves 2 and becomes -2. A magnitude below 1 leaves the count at 0.
                count = static_cast<int32_t>(static_cast<uint64_t>(b.significand >> 64) >> (63 - b.exponent));
            }
            if (b.negative) count = -count;
        }
        Unpacked u = unpack(x);
        u.exponent += count;
        result = pack(u, control_word(), exceptions);
    }
    raise_exceptions(exceptions, x87_opcode::fscale);
    return result;
}

Extended SoftFpUnit::two_to_x_minus_1(Extended x) {
    uint16_t exceptions = denormal_flag(x);
    Extended result = x;
    const FpClass x_class = classify(x);
    if (x_class == FpClass::unsupported) {
        exceptions = fp_status::invalid;
        result = indefinite;
    } else if (x_class == FpClass::nan) {
        result = propagate_nan(x, x, exceptions);
    } else if (x_class == FpClass::infinity) {
        // 2^-∞ - 1 is exactly -1, written out here as sign and exponent 0xBFFF; +∞ stays +∞.
        result = x.negative() ? Extended{Extended::integer_bit, 0xBFFF} : x;
    } else if (finite_nonzero(x_class)) {
        const Unpacked u = unpack(x);
        // Exactly 1 and -1 have exponent 0 and significand top_bit, and go on to the series.
        if (u.exponent > 0 || (u.exponent == 0 && u.significand != top_bit)) {
            // Outside -1 ... 1, where the instruction is defined.
            exceptions = fp_status::invalid;
            result = indefinite;
        } else {
            // 2^x - 1 = z * (1 + z/2! + z^2/3! + ...) with z = x ln 2; the series runs on
            // z's value in fixed point, the factor z keeps x's own exponent.
            const U128 z_mantissa = multiply_high(u.significand, ln2_q128);  // |z| / 2^exponent, 127 fraction bits
            // The exponent is 0 or less here, so this is a right shift to z's true size. For a
            // very small x it becomes 0, the series stays at 1 and the result is z itself, with
            // full precision because z_mantissa was not shifted.
            const U128 z_fixed = -u.exponent >= 128 ? 0 : z_mantissa >> -u.exponent;
            U128 term = top_bit;
            U128 series = top_bit;
            bool subtract_term = u.negative;  // for a negative z the terms alternate, first one down
            // Each pass multiplies the last term by z / k, giving z/2!, then z^2/3! and so on. z
            // is below 0.7 and k at least 2, so the term shrinks to zero and ends the loop.
            for (uint64_t k = 2; term != 0; ++k) {
                term = multiply_q127(term, z_fixed) / k;
                series = subtract_term ? series - term : series + term;
                if (u.negative) subtract_term = !subtract_term;
            }
            // For x = 1, z is about 0.6931 and the series about 1.4427, whose product is 1 = 2^1 -
            // 1. The forced low bit makes pack report the result as inexact.
            const U128 magnitude = multiply_q127(z_mantissa, series) | 1;  // inexact: the series is cut
            Unpacked r{u.negative, u.exponent, magnitude};
            const int shift = count_leading_zeros(magnitude);
            r.significand <<= shift;
            r.exponent -= shift;
            result = pack(r, control_word(), exceptions);
        }
    }
    raise_exceptions(exceptions, x87_opcode::f2xm1);
    return result;
}

// Splits x into a significand with magnitude in [1, 2) that keeps the sign, and its exponent as a
// number: -10 gives -1.25 and 3. A denormal gives its true exponent, since unpack normalises it.
FpParts SoftFpUnit::extract_exponent(Extended x) {
    uint16_t exceptions = denormal_flag(x);
    FpParts parts{x, x};
    switch (classify(x)) {
        case FpClass::unsupported:
            exceptions = fp_status::invalid;
            parts = {indefinite, indefinite};
            break;
        case FpClass::nan: {
            const Extended nan = propagate_nan(x, x, exceptions);
            parts = {nan, nan};
            break;
        }
        case FpClass::zero:
            // The exponent of zero is taken as minus infinity, reported like a division by zero;
            // the zero keeps its sign.
            exceptions |= fp_status::zero_divide;
            parts = {x, make_infinity(true)};
            break;
        case FpClass::infinity:
            parts = {x, make_infinity(false)};
            break;
        default: {
            const Unpacked u = unpack(x);
            parts.significand = {static_cast<uint64_t>(u.significand >> 64),
                                 static_cast<uint16_t>(sign_word(u.negative) | Extended::exponent_bias)};
            const uint64_t magnitude = u.exponent < 0 ? 0 - static_cast<uint64_t>(int64_t{u.exponent})
                                                      : static_cast<uint64_t>(u.exponent);
            parts.exponent = exact_integer(u.exponent < 0, magnitude);
            break;
        }
    }
    raise_exceptions(exceptions, x87_opcode::fxtract);
    return parts;
}

FpOrder SoftFpUnit::compare(Extended a, Extended b) {
    uint16_t exceptions = denormal_flag(a) | denormal_flag(b);
    FpOrder order = FpOrder::unordered;
    // Quiet NaNs are invalid here as well as signalling ones, and the denormal flag is dropped.
    if (either(FpClass::unsupported, a, b) || either(FpClass::nan, a, b)) {
        exceptions = fp_status::invalid;
    } else {
        // The pair compares the exponent first and then the significand, which is the order of
        // magnitudes because unpacked significands are normalised. Zero and infinity take the two
        // ends of the exponent range, far outside any real exponent.
        const auto rank = [](Extended v) {
            // Magnitude order: infinity above every finite value.
            const FpClass c = classify(v);
            if (c == FpClass::zero) return std::pair<int32_t, U128>{INT32_MIN, 0};
            if (c == FpClass::infinity) return std::pair<int32_t, U128>{INT32_MAX, 0};
            const Unpacked u = unpack(v);
            return std::pair<int32_t, U128>{u.exponent, u.significand};
        };
        const auto ra = rank(a);
        const auto rb = rank(b);
        const bool a_zero = classify(a) == FpClass::zero;
        const bool b_zero = classify(b) == FpClass::zero;
        const bool a_negative = a.negative() && !a_zero;
        const bool b_negative = b.negative() && !b_zero;
        // Two zeros of either sign rank alike and count as unsigned, so they are equal.
        if (a_negative != b_negative) {
            order = a_negative ? FpOrder::less : FpOrder::greater;
        } else if (ra == rb) {
            order = FpOrder::equal;
        } else {
            const bool a_bigger = ra > rb;
            // With equal signs the larger magnitude is the greater value only for positive
            // operands: -3 against -2 has the bigger magnitude and is less.
            order = a_bigger != a_negative ? FpOrder::greater : FpOrder::less;
        }
    }
    raise_exceptions(exceptions, x87_opcode::fcompp);
    return order;
}

// Raises nothing, even for a signalling NaN or an unsupported value; the caller just gets the
// class.
FpExamined SoftFpUnit::examine(Extended x) { return {classify(x), x.negative()}; }

uint32_t SoftFpUnit::store_single(Extended x) {
    uint16_t exceptions = 0;  // a store does not report a denormal operand
    const uint32_t sign = x.negative() ? 0x80000000U : 0;
    uint32_t result = sign;
    switch (classify(x)) {
        case FpClass::unsupported:
            exceptions = fp_status::invalid;
            result = single_indefinite;
            break;
        case FpClass::nan:
            if (is_signaling(x)) exceptions = fp_status::invalid;
            // Keeps the top 22 payload bits below the quiet bit, which the constant sets. The
            // payload bits below those are lost without a flag.
            result = sign | 0x7FC00000U | static_cast<uint32_t>((x.significand >> 40) & 0x3FFFFF);
            break;
        case FpClass::infinity:
            result = sign | 0x7F800000U;
            break;
        case FpClass::zero:
            break;
        default: {
            // Rounds straight to the single's 24 bits and its own exponent range, whatever the
            // precision control says, so a value out of range becomes a denormal, a zero, an
            // infinity or the largest single here.
            const Rounded r = round_to_format(unpack(x), 24, 127, 0xFF, control_word());
            exceptions |= r.exceptions;
            // Masks off the integer bit, which a single does not store. 1.0 has biased exponent
            // 127 and fraction 0, giving 0x3F800000.
            const uint32_t fraction = static_cast<uint32_t>(r.significand >> 40) & 0x7FFFFF;
            result = sign | (static_cast<uint32_t>(r.biased) << 23) | (r.biased == 0xFF ? 0 : fraction);
            break;
        }
    }
    raise_exceptions(exceptions, x87_opcode::fstp_m32);
    return result;
}

int64_t SoftFpUnit::store_int64(Extended x) {
    uint16_t exceptions = 0;  // a store does not report a denormal operand
    // Every invalid path below leaves this value in place, so NaNs, infinities and numbers out of
    // range all store it.
    int64_t result = integer_indefinite;
    const FpClass x_class = classify(x);
    if (x_class == FpClass::zero) {
        result = 0;
    } else if (!finite_nonzero(x_class) || unpack(x).exponent > 63) {
        exceptions = fp_status::invalid;
    } else {
        const IntegerPart part = integer_part(x, control_word());
        const uint64_t limit = part.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
        if (part.magnitude > limit) {
            exceptions = fp_status::invalid;
        } else {
            if (part.inexact) exceptions |= fp_status::precision;
            result = part.negative ? static_cast<int64_t>(0 - part.magnitude) : static_cast<int64_t>(part.magnitude);
        }
    }
    raise_exceptions(exceptions, x87_opcode::fistp_m64);
    return result;
}

// The fused sequences take a short way where it gives the same result and flags as
// the sequence, and the sequence everywhere else.

bool SoftFpUnit::scan_normal(Extended x, int32_t whole_k_limit, FpDecimalScan& scan) {
    const uint16_t system_bits = fp_control::precision_mask | fp_control::rounding_mask;
    // The rounding below is fixed at 64 bits to nearest-even, so it matches only this control
    // setting.
    if ((control_word() & system_bits) != (fp_control::precision_64 | fp_control::round_nearest)) return false;
    if (classify(x) != FpClass::normal) return false;
    uint16_t exceptions = 0;
    const int32_t e = x.biased_exponent() - Extended::exponent_bias;
    const uint64_t significand = x.significand;
    scan.examined = {FpClass::normal, x.negative()};
    // The significand is stored without the sign, which `examined` carries.
    scan.parts.significand = {significand, Extended::exponent_bias};
    const uint64_t e_magnitude = e < 0 ? 0 - static_cast<uint64_t>(int64_t{e}) : static_cast<uint64_t>(e);
    scan.parts.exponent = exact_integer(e < 0, e_magnitude);

    // k: e * log10 2 rounded to 64 bits, then to an integer, both to nearest-even.
    // The constant is c / 2^65 and the exact product has 64 to 79 bits.
    uint64_t k_magnitude = 0;
    if (e_magnitude != 0) {
        const U128 product = U128{e_magnitude} * constant_value(FpConstant::log10_2, control_word()).significand;
        // Between 0 and 15 bits are dropped to leave a 64-bit product. For shift 0 both dropped
        // and half are 0 and nothing is rounded.
        int shift = 64 - count_leading_zeros(product);
        const U128 dropped = product & ((U128{1} << shift) - 1);
        const U128 half = U128{1} << shift >> 1;
        U128 kept = product >> shift;
        if (dropped != 0) {
            exceptions |= fp_status::precision;
            if (dropped > half || (dropped == half && (kept & 1) != 0)) ++kept;
        }
        // Rounding up carried into a 65th bit, so the product is halved and one more place counts
        // as dropped.
        if ((kept >> 64) != 0) {
            kept >>= 1;
            ++shift;
        }
        const int fraction_bits = 65 - shift;  // 50 to 65: the rounded product lies below 2^14
        const uint64_t rounded = static_cast<uint64_t>(kept);
        // With 64 or 65 fraction bits the product is below 1, and the shift would be undefined.
        // For e = 10 the shift is 3, 62 fraction bits remain, whole is 3 and the fraction about
        // 0.01, so k is 3. For e = 2 the product is about 0.602 and k becomes 1.
        const uint64_t whole = fraction_bits >= 64 ? 0 : rounded >> fraction_bits;
        const U128 fraction = U128{rounded} & ((U128{1} << fraction_bits) - 1);
        const U128 fraction_half = U128{1} << (fraction_bits - 1);
        k_magnitude = whole;
        if (fraction != 0) {
            exceptions |= fp_status::precision;
            if (fraction > fraction_half || (fraction == fraction_half && (whole & 1) != 0)) ++k_magnitude;
        }
    }
    // The sign can be put back last because rounding to nearest-even treats both signs alike.
    scan.k = e < 0 ? -static_cast<int32_t>(k_magnitude) : static_cast<int32_t>(k_magnitude);

    // Outside this range `whole` keeps its default and the test for an integer adds no flag.
    if (scan.k >= 0 && scan.k <= whole_k_limit) {
        if (e >= 63) return false;  // too big for a 64-bit integer store
        // Below 1 the value is never whole and its rounding inexact.
        scan.whole = e >= 0 && (significand << (e + 1)) == 0;
        if (scan.whole) {
            scan.whole_value = significand >> (63 - e);
        } else {
            exceptions |= fp_status::precision;
        }
    }
    // An unmasked one must trap in its own instruction; masked ones are only recorded,
    // which leaves the opcode out of it.
    if ((exceptions & ~control_word() & fp_control::exception_masks) != 0) return false;
    raise_exceptions(exceptions, x87_opcode::frndint);
    return true;
}

FpDecimalScan SoftFpUnit::scan_decimal(Extended x, int32_t whole_k_limit) {
    FpDecimalScan scan;
    if (!scan_normal(x, whole_k_limit, scan)) scan = FpUnit::scan_decimal(x, whole_k_limit);
    return scan;
}

FpDecimalScan SoftFpUnit::scan_single_decimal(uint32_t bits, int32_t whole_k_limit) {
    // A normal single loads without raising anything.
    const uint32_t exponent = (bits >> 23) & 0xFF;
    // Zeros, denormals, infinities and NaNs take the full sequence.
    if (exponent == 0 || exponent == 0xFF) return FpUnit::scan_single_decimal(bits, whole_k_limit);
    // Builds the same value as the normal case of load_single, and the two must stay in step.
    const Extended x{Extended::integer_bit | (uint64_t{bits & 0x7FFFFF} << 40),
                     static_cast<uint16_t>(sign_word((bits >> 31) != 0) | (exponent - 127 + Extended::exponent_bias))};
    return scan_decimal(x, whole_k_limit);
}

}  // namespace pc
