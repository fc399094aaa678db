/*
 * Turns processor traps into run errors; raise_error does not return, so the interrupted code
 * resumes only after a divide error in a system routine, with the flags replaced.
 */
#include "frame/processor_hooks.h"

#include "frame/raise_error.h"
#include "frame/run_error.h"

namespace numlines {

namespace {

constexpr uint16_t division_overflow_flags = 0x0AC5;  // carry, parity, zero, sign, interrupt, overflow

}  // namespace

void DivideErrorHook::enter(pc::InterruptFrame& frame) {
    if (frame.in_system_routine) {
        frame.flags = division_overflow_flags;
        return;
    }
    raise_error(system_, error_code::division_by_zero);
}

void OverflowTrapHook::enter(pc::InterruptFrame&) { raise_error(system_, error_code::overflow); }

}  // namespace numlines
