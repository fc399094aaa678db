#pragma once
// The floating-point unit of the stand-in PC: the x87 double-extended format and the
// operations the system uses, each standing for one x87 instruction. Values travel
// by value rather than on a register stack; the unit keeps the control word, the
// status word and the opcode of the instruction that last trapped.
//
// Exceptions masked in the control word get the x87's masked response. An unmasked
// one sets its status bits, records the opcode and enters the routine in the NMI
// vector (as the coprocessor's error line does on a PC); the operation then returns
// its masked response, so the interrupted step can carry on.

#include <cstdint>

namespace pc {

class InterruptRoutine;

// 80-bit double-extended: 64-bit significand with an explicit integer bit (bit 63),
// sign in bit 15 and the biased exponent (bias 16383) in bits 14-0 of the top word.
struct Extended {
    uint64_t significand = 0;
    uint16_t sign_exponent = 0;

    static constexpr uint16_t exponent_bias = 0x3FFF;
    static constexpr uint16_t max_exponent = 0x7FFF;
    static constexpr uint64_t integer_bit = uint64_t{1} << 63;

    constexpr bool negative() const { return (sign_exponent & 0x8000U) != 0; }
    constexpr uint16_t biased_exponent() const { return sign_exponent & 0x7FFFU; }
    bool operator==(const Extended&) const = default;
};

namespace fp_status {
inline constexpr uint16_t invalid = 0x0001;
inline constexpr uint16_t denormal = 0x0002;
inline constexpr uint16_t zero_divide = 0x0004;
inline constexpr uint16_t overflow = 0x0008;
inline constexpr uint16_t underflow = 0x0010;
inline constexpr uint16_t precision = 0x0020;
inline constexpr uint16_t exceptions = 0x003F;
inline constexpr uint16_t error_summary = 0x0080;
inline constexpr uint16_t busy = 0x8000;
}  // namespace fp_status

namespace fp_control {
inline constexpr uint16_t exception_masks = 0x003F;  // same bit order as the status flags
inline constexpr uint16_t precision_mask = 0x0300;
inline constexpr uint16_t precision_64 = 0x0300;
inline constexpr uint16_t precision_53 = 0x0200;
inline constexpr uint16_t precision_24 = 0x0000;
inline constexpr uint16_t rounding_mask = 0x0C00;
inline constexpr uint16_t round_nearest = 0x0000;
inline constexpr uint16_t round_down = 0x0400;
inline constexpr uint16_t round_up = 0x0800;
inline constexpr uint16_t round_toward_zero = 0x0C00;
inline constexpr uint16_t after_init = 0x037F;  // what FNINIT leaves on an 80387 or later
}  // namespace fp_control

// The 11-bit opcode the unit records for each operation (low three bits of the escape
// byte, then the ModR/M byte), as FNSTENV reports it.
namespace x87_opcode {
inline constexpr uint16_t fld_m32 = 0x100;      // D9 /0
inline constexpr uint16_t fild_m16 = 0x700;     // DF /0
inline constexpr uint16_t fild_m32 = 0x300;     // DB /0
inline constexpr uint16_t fild_m64 = 0x728;     // DF /5
inline constexpr uint16_t fadd = 0x0C1;         // D8 C1: st0 <- st0 + st1
inline constexpr uint16_t fsub = 0x0E1;         // D8 E1: st0 <- st0 - st1
inline constexpr uint16_t fmul = 0x0C9;         // D8 C9
inline constexpr uint16_t fdiv = 0x0F1;         // D8 F1: st0 <- st0 / st1
inline constexpr uint16_t frndint = 0x1FC;      // D9 FC
inline constexpr uint16_t fscale = 0x1FD;       // D9 FD
inline constexpr uint16_t fcompp = 0x6D9;       // DE D9
inline constexpr uint16_t fxam = 0x1E5;         // D9 E5
inline constexpr uint16_t fxtract = 0x1F4;      // D9 F4
inline constexpr uint16_t fld1 = 0x1E8;         // D9 E8
inline constexpr uint16_t fldl2t = 0x1E9;       // D9 E9
inline constexpr uint16_t fldlg2 = 0x1EC;       // D9 EC
inline constexpr uint16_t f2xm1 = 0x1F0;        // D9 F0
inline constexpr uint16_t fstp_m32 = 0x118;     // D9 /3
inline constexpr uint16_t fistp_m64 = 0x738;    // DF /7
}  // namespace x87_opcode

// FXAM's classes (80387 and later: unnormals, pseudo-NaNs and pseudo-infinities are
// unsupported; a pseudo-denormal is a denormal).
enum class FpClass : uint8_t { unsupported, nan, normal, infinity, zero, empty, denormal };

struct FpExamined {
    FpClass fp_class = FpClass::empty;
    bool negative = false;
};

enum class FpOrder : uint8_t { less, equal, greater, unordered };  // FCOM

enum class FpConstant : uint8_t { one, log2_10, log10_2 };  // FLD1, FLDL2T, FLDLG2

struct FpParts {  // FXTRACT
    Extended significand;  // same sign, exponent 0 (1 <= |s| < 2)
    Extended exponent;     // the unbiased exponent as a value
    bool operator==(const FpParts&) const = default;
};

// The formatter's look at one value x, as the unit's own instructions: FXAM x; for a
// normal x, on a = |x| (FABS): FXTRACT a; k = FISTP m64 of FRNDINT(e * FLDLG2); and
// when 0 <= k <= the caller's limit, FRNDINT a compared with a, then FISTP m64 of a
// when they are equal.
struct FpDecimalScan {
    FpExamined examined;
    FpParts parts;             // of a (normal x only)
    int32_t k = 0;             // the decimal exponent estimate (normal x only)
    bool whole = false;        // k within the limit and a a whole number
    uint64_t whole_value = 0;  // a, when whole
};

struct FpEnvironment {  // what FNSTENV reports that the system reads
    uint16_t control_word = 0;
    uint16_t status_word = 0;
    uint16_t opcode = 0;
};

class FpUnit {
public:
    FpUnit() = default;
    FpUnit(const FpUnit&) = delete;
    FpUnit& operator=(const FpUnit&) = delete;
    virtual ~FpUnit() = default;

    // FNINIT: default control word, status cleared.
    void initialize();
    void load_control_word(uint16_t word) { control_word_ = word; }  // FLDCW
    uint16_t control_word() const { return control_word_; }         // FNSTCW
    uint16_t status_word() const { return status_word_; }           // FNSTSW
    FpEnvironment environment() const { return {control_word_, status_word_, opcode_}; }  // FNSTENV

    // The machine's vector slot for 02h: a trapped exception enters what it holds.
    void set_nmi_slot(InterruptRoutine* const* nmi_slot) { nmi_slot_ = nmi_slot; }

    // The control word that FNINIT leaves on this unit.
    virtual uint16_t initial_control_word() const = 0;

    virtual Extended load_single(uint32_t bits) = 0;
    virtual Extended load_int16(int16_t value) = 0;
    virtual Extended load_int32(int32_t value) = 0;
    virtual Extended load_int64(int64_t value) = 0;
    virtual Extended load_constant(FpConstant constant) = 0;  // rounded by the control word

    virtual Extended add(Extended a, Extended b) = 0;
    virtual Extended subtract(Extended a, Extended b) = 0;  // a - b
    virtual Extended multiply(Extended a, Extended b) = 0;
    virtual Extended divide(Extended a, Extended b) = 0;    // a / b
    virtual Extended round_to_integer(Extended x) = 0;      // FRNDINT, by the rounding control
    virtual Extended scale(Extended x, Extended by) = 0;    // FSCALE: x * 2^trunc(by)
    virtual Extended two_to_x_minus_1(Extended x) = 0;      // F2XM1, -1 <= x <= 1
    virtual FpParts extract_exponent(Extended x) = 0;
    virtual FpOrder compare(Extended a, Extended b) = 0;
    virtual FpExamined examine(Extended x) = 0;

    virtual uint32_t store_single(Extended x) = 0;  // FSTP m32
    virtual int64_t store_int64(Extended x) = 0;    // FISTP m64

    // Fused sequences of the operations above, one call per step of the run. The
    // results, status and traps are those of the sequence, which is what these give
    // unless a unit has a faster way to the same outcome.
    //
    // FLD1, FLD m32, FADD, FSTP m32: the single 1 + `bits`.
    virtual uint32_t increment_single(uint32_t bits);
    // The scan of FpDecimalScan, with the whole-number test for 0 <= k <= whole_k_limit.
    virtual FpDecimalScan scan_decimal(Extended x, int32_t whole_k_limit);
    // FLD m32, then the scan of the value loaded.
    virtual FpDecimalScan scan_single_decimal(uint32_t bits, int32_t whole_k_limit);

protected:
    // Records the exceptions an instruction raised; unmasked ones trap.
    void raise_exceptions(uint16_t exceptions, uint16_t opcode);
    // True when raising `exceptions` would change nothing: each is recorded in the
    // status already and none is unmasked. A unit may then skip raise_exceptions.
    bool already_recorded(uint16_t exceptions) const {
        const uint16_t raised = exceptions & fp_status::exceptions;
        return (raised & ~status_word_) == 0 && (raised & ~control_word_ & fp_control::exception_masks) == 0;
    }

private:
    uint16_t control_word_ = fp_control::after_init;
    uint16_t status_word_ = 0;
    uint16_t opcode_ = 0;
    InterruptRoutine* const* nmi_slot_ = nullptr;
};

}  // namespace pc
