#include "frame/fp_exception_hook.h"

#include <array>

#include "frame/run_error.h"
#include "pc/fp_unit.h"

namespace numlines {

namespace {

enum class InstructionKind : uint8_t { integer_store, division, other, any };
enum class OperandForm : uint8_t { memory, any };

// x87 instructions by escape group (D8h + group) and ModR/M reg field.
struct InstructionFamily {
    uint8_t group;
    uint8_t reg;
    OperandForm form;
    InstructionKind kind;
};
constexpr std::array<InstructionFamily, 14> instruction_families{{
    {3, 1, OperandForm::memory, InstructionKind::integer_store},  // FISTTP m32int
    {3, 2, OperandForm::memory, InstructionKind::integer_store},  // FIST m32int
    {3, 3, OperandForm::memory, InstructionKind::integer_store},  // FISTP m32int
    {7, 1, OperandForm::memory, InstructionKind::integer_store},  // FISTTP m16int
    {7, 2, OperandForm::memory, InstructionKind::integer_store},  // FIST m16int
    {7, 3, OperandForm::memory, InstructionKind::integer_store},  // FISTP m16int
    {0, 6, OperandForm::any, InstructionKind::division},          // FDIV m32real / st, st(i)
    {0, 7, OperandForm::any, InstructionKind::division},          // FDIVR m32real / st, st(i)
    {2, 6, OperandForm::memory, InstructionKind::division},       // FIDIV m32int
    {2, 7, OperandForm::memory, InstructionKind::division},       // FIDIVR m32int
    {4, 6, OperandForm::any, InstructionKind::division},          // FDIV m64real / st(i), st
    {4, 7, OperandForm::any, InstructionKind::division},          // FDIVR m64real / st(i), st
    {6, 6, OperandForm::any, InstructionKind::division},          // FIDIV m16int / FDIVRP
    {6, 7, OperandForm::any, InstructionKind::division},          // FIDIVR m16int / FDIVP
}};

InstructionKind instruction_kind(uint16_t opcode) {
    const auto group = static_cast<uint8_t>((opcode >> 8) & 7);
    const auto modrm = static_cast<uint8_t>(opcode & 0xFF);
    const bool memory_operand = (modrm >> 6) != 3;
    const auto reg = static_cast<uint8_t>((modrm >> 3) & 7);
    for (const InstructionFamily& family : instruction_families) {
        if (family.group == group && family.reg == reg && (family.form == OperandForm::any || memory_operand)) {
            return family.kind;
        }
    }
    return InstructionKind::other;
}

// The first rule that matches the status (and, for an invalid operation, the failing
// instruction) gives the code.
struct TrapRule {
    uint16_t status_bit;
    InstructionKind kind;
    uint16_t code;
};
constexpr std::array<TrapRule, 5> trap_rules{{
    {pc::fp_status::invalid, InstructionKind::integer_store, error_code::overflow},
    {pc::fp_status::invalid, InstructionKind::division, error_code::division_by_zero},
    {pc::fp_status::invalid, InstructionKind::other, error_code::bad_argument},
    {pc::fp_status::zero_divide, InstructionKind::any, error_code::division_by_zero},
    {pc::fp_status::overflow, InstructionKind::any, error_code::overflow},
}};

}  // namespace

uint16_t fp_error_code(uint16_t status_word, uint16_t opcode) {
    const InstructionKind kind = instruction_kind(opcode);
    for (const TrapRule& rule : trap_rules) {
        if ((status_word & rule.status_bit) != 0 && (rule.kind == InstructionKind::any || rule.kind == kind)) {
            return rule.code;
        }
    }
    return 0;
}

void FpExceptionHook::enter(pc::InterruptFrame& frame) {
    const pc::FpEnvironment environment = mode_.unit->environment();
    const uint16_t code = fp_error_code(environment.status_word, environment.opcode);
    if (code == 0) {
        // Not the coprocessor: a parity error or the like, for whoever had the vector.
        if (saved_ != nullptr) saved_->enter(frame);
        return;
    }
    uint16_t none = 0;
    mode_.pending_fp_error.compare_exchange_strong(none, code);  // the first one stays
    reset_fp_unit(mode_);
}

}  // namespace numlines
