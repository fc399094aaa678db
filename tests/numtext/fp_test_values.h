#pragma once
// Values for the floating-point tests: doubles and singles widened exactly, and the
// two units under one name.

#include <bit>
#include <cstdint>
#include <memory>
#include <string>

#include "frame/fp_exception_hook.h"
#include "numtext/fp_mode.h"
#include "pc/fp_soft.h"
#include "pc/fp_unit.h"
#include "pc/fp_x87.h"

namespace fp_test {

inline pc::Extended extended_from_double(double value) {
    const auto bits = std::bit_cast<uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const auto exponent = static_cast<int32_t>((bits >> 52) & 0x7FF);
    uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    const uint16_t sign = negative ? 0x8000 : 0;
    if (exponent == 0x7FF) return {pc::Extended::integer_bit | (fraction << 11), static_cast<uint16_t>(sign | 0x7FFF)};
    if (exponent == 0) {
        if (fraction == 0) return {0, sign};
        const int shift = std::countl_zero(fraction);
        return {fraction << shift, static_cast<uint16_t>(sign | (0x3FFF - 1022 - 52 + 63 - shift))};
    }
    return {pc::Extended::integer_bit | (fraction << 11), static_cast<uint16_t>(sign | (exponent - 1023 + 0x3FFF))};
}

inline pc::Extended extended_from_float(float value) { return extended_from_double(static_cast<double>(value)); }

enum class UnitKind { software, x87 };

inline std::string unit_name(UnitKind kind) { return kind == UnitKind::software ? "software" : "x87"; }

inline std::unique_ptr<pc::FpUnit> make_unit(UnitKind kind) {
#if NUMLINES_HAVE_X87
    if (kind == UnitKind::x87) return std::make_unique<pc::X87Unit>();
#endif
    (void)kind;
    return std::make_unique<pc::SoftFpUnit>();
}

// A unit and the mode that uses it, reset as at program start, with the exception
// hook in its NMI vector.
struct ModeWithUnit {
    explicit ModeWithUnit(UnitKind kind) : unit(make_unit(kind)) {
        numlines::select_fp_unit(mode, *unit);
        numlines::reset_fp_unit(mode);
        unit->set_nmi_slot(&nmi_vector);
    }
    std::unique_ptr<pc::FpUnit> unit;
    numlines::FpMode mode;
    numlines::FpExceptionHook hook{mode, nullptr};
    pc::InterruptRoutine* nmi_vector = &hook;
};

}  // namespace fp_test
