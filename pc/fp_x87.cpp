#include "pc/fp_x87.h"

#if NUMLINES_HAVE_X87

#include <array>
#include <cstddef>
#include <type_traits>

namespace pc {

namespace {

// FLDT and FSTPT move an Extended as the 80-bit memory form: the significand in the
// low eight bytes, sign and exponent in the two above, nothing in between.
static_assert(std::is_standard_layout_v<Extended>);
static_assert(offsetof(Extended, significand) == 0);
static_assert(offsetof(Extended, sign_exponent) == 8);
static_assert(sizeof(Extended) >= 10);

// Each block: keep the process's control word, run under the system's rounding and
// precision with everything masked, read the flags and put the process's control word
// back. Loading a control word equal to the one in place costs next to nothing;
// clearing the flags costs as much as a whole block, so that happens only when the
// flags read show something the unit has not recorded (see execute).
#define X87_ENTER "fnstcw %[saved]\n\tfldcw %[cw]\n\t"
#define X87_LEAVE "fnstsw %[sw]\n\tfldcw %[saved]\n\t"

void clear_exception_flags() { asm volatile("fnclex"); }

constexpr uint16_t condition_c0 = 0x0100;
constexpr uint16_t condition_c1 = 0x0200;
constexpr uint16_t condition_c2 = 0x0400;
constexpr uint16_t condition_c3 = 0x4000;

// FXAM's C3 C2 C0, as a number 0 to 7.
constexpr std::array<FpClass, 8> examined_class{
    FpClass::unsupported, FpClass::nan,   FpClass::normal,   FpClass::infinity,
    FpClass::zero,        FpClass::empty, FpClass::denormal, FpClass::empty,
};

unsigned condition_index(uint16_t status) {
    return ((status & condition_c3) != 0 ? 4U : 0U) | ((status & condition_c2) != 0 ? 2U : 0U) |
           ((status & condition_c0) != 0 ? 1U : 0U);
}

FpExamined examined_from(uint16_t status) {
    return {examined_class[condition_index(status)], (status & condition_c1) != 0};
}

// FCOM's C3 C2 C0.
constexpr std::array<FpOrder, 8> compared_order{
    FpOrder::greater,   FpOrder::less,      FpOrder::unordered, FpOrder::unordered,
    FpOrder::equal,     FpOrder::unordered, FpOrder::unordered, FpOrder::unordered,
};

}  // namespace

// The flags a block reads may hold some that were there before it (left by earlier
// blocks, which do not clear them, or by other code of the process). When every one
// of them is recorded in the status already and none is unmasked, raising them would
// change nothing, whichever instruction set them. Otherwise the block runs again from
// clear flags, so that what it reads is exactly what its instruction raised.
template <typename Block>
auto X87Unit::execute(uint16_t opcode, Block block) {
    uint16_t status = 0;
    auto result = block(status);
    if (already_recorded(status)) return result;
    clear_exception_flags();
    result = block(status);
    clear_exception_flags();
    raise_exceptions(status & fp_status::exceptions, opcode);
    return result;
}

uint16_t X87Unit::initial_control_word() const {
    std::array<uint8_t, 108> saved_state{};
    uint16_t word = 0;
    asm volatile("fnsave %[state]\n\tfnstcw %[word]\n\tfrstor %[state]"
                 : [state] "+m"(saved_state), [word] "=m"(word));
    return word;
}

// A load of one memory operand into st0, stored out as double-extended.
#define X87_LOAD(instruction, operand)                                                            \
    [&](uint16_t& sw) {                                                                          \
        Extended r;                                                                              \
        uint16_t saved = 0;                                                                      \
        const uint16_t cw = hardware_control_word();                                             \
        asm volatile(X87_ENTER instruction " %[x]\n\tfstpt %[r]\n\t" X87_LEAVE                   \
                     : [r] "=m"(r), [sw] "=m"(sw), [saved] "=m"(saved)                           \
                     : [x] "m"(operand), [cw] "m"(cw)                                            \
                     : "st");                                                                    \
        return r;                                                                                \
    }

Extended X87Unit::load_single(uint32_t bits) { return execute(x87_opcode::fld_m32, X87_LOAD("flds", bits)); }
Extended X87Unit::load_int16(int16_t value) { return execute(x87_opcode::fild_m16, X87_LOAD("filds", value)); }
Extended X87Unit::load_int32(int32_t value) { return execute(x87_opcode::fild_m32, X87_LOAD("fildl", value)); }
Extended X87Unit::load_int64(int64_t value) { return execute(x87_opcode::fild_m64, X87_LOAD("fildll", value)); }

// An instruction without operands that pushes a value.
#define X87_PUSH(instruction)                                                                     \
    [&](uint16_t& sw) {                                                                          \
        Extended r;                                                                              \
        uint16_t saved = 0;                                                                      \
        const uint16_t cw = hardware_control_word();                                             \
        asm volatile(X87_ENTER instruction "\n\tfstpt %[r]\n\t" X87_LEAVE                        \
                     : [r] "=m"(r), [sw] "=m"(sw), [saved] "=m"(saved)                           \
                     : [cw] "m"(cw)                                                              \
                     : "st");                                                                    \
        return r;                                                                                \
    }

Extended X87Unit::load_constant(FpConstant constant) {
    switch (constant) {
        case FpConstant::log2_10:
            return execute(x87_opcode::fldl2t, X87_PUSH("fldl2t"));
        case FpConstant::log10_2:
            return execute(x87_opcode::fldlg2, X87_PUSH("fldlg2"));
        case FpConstant::one:
            break;
    }
    return execute(x87_opcode::fld1, X87_PUSH("fld1"));
}

// st0 = a, st1 = b; the instruction leaves its result in st0.
#define X87_BINARY(instruction)                                                                   \
    [&](uint16_t& sw) {                                                                          \
        Extended r;                                                                              \
        uint16_t saved = 0;                                                                      \
        const uint16_t cw = hardware_control_word();                                             \
        asm volatile(X87_ENTER "fldt %[b]\n\tfldt %[a]\n\t" instruction                          \
                               "\n\tfstpt %[r]\n\tfstp %%st(0)\n\t" X87_LEAVE                    \
                     : [r] "=m"(r), [sw] "=m"(sw), [saved] "=m"(saved)                           \
                     : [a] "m"(a), [b] "m"(b), [cw] "m"(cw)                                      \
                     : "st", "st(1)");                                                           \
        return r;                                                                                \
    }

Extended X87Unit::add(Extended a, Extended b) { return execute(x87_opcode::fadd, X87_BINARY("fadd %%st(1), %%st")); }
Extended X87Unit::subtract(Extended a, Extended b) {
    return execute(x87_opcode::fsub, X87_BINARY("fsub %%st(1), %%st"));
}
Extended X87Unit::multiply(Extended a, Extended b) {
    return execute(x87_opcode::fmul, X87_BINARY("fmul %%st(1), %%st"));
}
Extended X87Unit::divide(Extended a, Extended b) {
    return execute(x87_opcode::fdiv, X87_BINARY("fdiv %%st(1), %%st"));
}
Extended X87Unit::scale(Extended x, Extended by) {
    const Extended& a = x;
    const Extended& b = by;
    return execute(x87_opcode::fscale, X87_BINARY("fscale"));
}

#define X87_UNARY(instruction)                                                                    \
    [&](uint16_t& sw) {                                                                          \
        Extended r;                                                                              \
        uint16_t saved = 0;                                                                      \
        const uint16_t cw = hardware_control_word();                                             \
        asm volatile(X87_ENTER "fldt %[x]\n\t" instruction "\n\tfstpt %[r]\n\t" X87_LEAVE        \
                     : [r] "=m"(r), [sw] "=m"(sw), [saved] "=m"(saved)                           \
                     : [x] "m"(x), [cw] "m"(cw)                                                  \
                     : "st");                                                                    \
        return r;                                                                                \
    }

Extended X87Unit::round_to_integer(Extended x) { return execute(x87_opcode::frndint, X87_UNARY("frndint")); }
Extended X87Unit::two_to_x_minus_1(Extended x) { return execute(x87_opcode::f2xm1, X87_UNARY("f2xm1")); }

FpParts X87Unit::extract_exponent(Extended x) {
    return execute(x87_opcode::fxtract, [&](uint16_t& sw) {
        FpParts parts;
        uint16_t saved = 0;
        const uint16_t cw = hardware_control_word();
        asm volatile(X87_ENTER "fldt %[x]\n\tfxtract\n\tfstpt %[s]\n\tfstpt %[e]\n\t" X87_LEAVE
                     : [s] "=m"(parts.significand), [e] "=m"(parts.exponent), [sw] "=m"(sw), [saved] "=m"(saved)
                     : [x] "m"(x), [cw] "m"(cw)
                     : "st", "st(1)");
        return parts;
    });
}

FpOrder X87Unit::compare(Extended a, Extended b) {
    return execute(x87_opcode::fcompp, [&](uint16_t& sw) {
        uint16_t saved = 0;
        const uint16_t cw = hardware_control_word();
        asm volatile(X87_ENTER "fldt %[b]\n\tfldt %[a]\n\tfcompp\n\t" X87_LEAVE
                     : [sw] "=m"(sw), [saved] "=m"(saved)
                     : [a] "m"(a), [b] "m"(b), [cw] "m"(cw)
                     : "st", "st(1)");
        return compared_order[condition_index(sw)];
    });
}

FpExamined X87Unit::examine(Extended x) {
    // FXAM raises nothing and reads no control bits; the pop of a loaded register
    // cannot fault either.
    uint16_t examined = 0;
    asm volatile("fldt %[x]\n\tfxam\n\tfnstsw %[examined]\n\tfstp %%st(0)"
                 : [examined] "=m"(examined)
                 : [x] "m"(x)
                 : "st");
    return examined_from(examined);
}

uint32_t X87Unit::store_single(Extended x) {
    return execute(x87_opcode::fstp_m32, [&](uint16_t& sw) {
        uint32_t r = 0;
        uint16_t saved = 0;
        const uint16_t cw = hardware_control_word();
        asm volatile(X87_ENTER "fldt %[x]\n\tfstps %[r]\n\t" X87_LEAVE
                     : [r] "=m"(r), [sw] "=m"(sw), [saved] "=m"(saved)
                     : [x] "m"(x), [cw] "m"(cw)
                     : "st");
        return r;
    });
}

int64_t X87Unit::store_int64(Extended x) {
    return execute(x87_opcode::fistp_m64, [&](uint16_t& sw) {
        int64_t r = 0;
        uint16_t saved = 0;
        const uint16_t cw = hardware_control_word();
        asm volatile(X87_ENTER "fldt %[x]\n\tfistpll %[r]\n\t" X87_LEAVE
                     : [r] "=m"(r), [sw] "=m"(sw), [saved] "=m"(saved)
                     : [x] "m"(x), [cw] "m"(cw)
                     : "st");
        return r;
    });
}

// The fused sequences run as one block each. When the block's flags would change
// something, the unit's own sequence runs instead (from clear flags), so that each
// exception is raised by its own instruction, with its opcode. A block may compute
// more than the sequence needs: those instructions can only add flags, and new flags
// send the work to the sequence.

uint32_t X87Unit::increment_single(uint32_t bits) {
    uint32_t r = 0;
    uint16_t sw = 0, saved = 0;
    const uint16_t cw = hardware_control_word();
    asm volatile(X87_ENTER "fld1\n\tfadds %[x]\n\tfstps %[r]\n\t" X87_LEAVE
                 : [r] "=m"(r), [sw] "=m"(sw), [saved] "=m"(saved)
                 : [x] "m"(bits), [cw] "m"(cw)
                 : "st");
    if (already_recorded(sw)) return r;
    clear_exception_flags();
    return FpUnit::increment_single(bits);
}

namespace {

// What the scan's block leaves besides the scan itself.
struct ScanReadings {
    uint16_t examined = 0;  // the status right after FXAM
    int64_t k = 0;
    int64_t whole_value = 0;
    bool rounded_equal = false;  // FCOMI of FRNDINT |x| with |x|: ZF
    bool unordered = false;      // and PF
    uint16_t status = 0;
};

}  // namespace

// The scan's block, starting from the load that puts x in st0.
#define X87_SCAN_BLOCK(instruction, operand)                                                      \
    [&](FpDecimalScan& scan, ScanReadings& read) {                                               \
        uint16_t saved = 0;                                                                      \
        const uint16_t cw = hardware_control_word();                                             \
        /* st0 = |x| throughout, the work on top of it. */                                        \
        asm volatile(X87_ENTER instruction " %[x]\n\tfxam\n\tfnstsw %[examined]\n\tfabs\n\t"        \
                     "fld %%st(0)\n\tfxtract\n\tfstpt %[s]\n\tfld %%st(0)\n\tfstpt %[e]\n\t"          \
                     "fldlg2\n\tfmulp\n\tfrndint\n\tfistpll %[k]\n\t"                                 \
                     "fld %%st(0)\n\tfrndint\n\tfcomip %%st(1), %%st\n\tfistpll %[whole]\n\t" X87_LEAVE \
                     : [examined] "=m"(read.examined), [s] "=m"(scan.parts.significand),             \
                       [e] "=m"(scan.parts.exponent), [k] "=m"(read.k), [whole] "=m"(read.whole_value), \
                       "=@ccz"(read.rounded_equal), "=@ccp"(read.unordered), [sw] "=m"(read.status),   \
                       [saved] "=m"(saved)                                                       \
                     : [x] "m"(operand), [cw] "m"(cw)                                            \
                     : "st", "st(1)", "st(2)");                                                  \
    }

template <typename Block>
bool X87Unit::scan_block(Block block, int32_t whole_k_limit, FpDecimalScan& scan) {
    ScanReadings read;
    block(scan, read);
    if (!already_recorded(read.status)) {
        clear_exception_flags();
        return false;
    }
    scan.examined = examined_from(read.examined);
    if (scan.examined.fp_class != FpClass::normal) {
        scan = {scan.examined, {}, 0, false, 0};
        return true;
    }
    scan.k = static_cast<int32_t>(read.k);
    scan.whole = scan.k >= 0 && scan.k <= whole_k_limit && read.rounded_equal && !read.unordered;
    if (scan.whole) scan.whole_value = static_cast<uint64_t>(read.whole_value);
    return true;
}

FpDecimalScan X87Unit::scan_decimal(Extended x, int32_t whole_k_limit) {
    FpDecimalScan scan;  // one object, built in the caller's place
    if (!scan_block(X87_SCAN_BLOCK("fldt", x), whole_k_limit, scan)) scan = FpUnit::scan_decimal(x, whole_k_limit);
    return scan;
}

FpDecimalScan X87Unit::scan_single_decimal(uint32_t bits, int32_t whole_k_limit) {
    FpDecimalScan scan;
    if (!scan_block(X87_SCAN_BLOCK("flds", bits), whole_k_limit, scan)) {
        scan = FpUnit::scan_single_decimal(bits, whole_k_limit);
    }
    return scan;
}

}  // namespace pc

#endif
