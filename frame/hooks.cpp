/*
 * Swaps the system's interrupt routines into the vector table and later puts back what was there.
 * Both directions work from the record in system.hooked, which the keyboard hook also reads to
 * pass a key on. Installing twice without a removal between would record the system's own hooks as
 * the earlier routines.
 */
#include "frame/hooks.h"

#include "frame/system.h"

namespace numlines {

namespace {

pc::InterruptRoutine* routine_for(System& system, uint8_t number, pc::InterruptRoutine* saved) {
    switch (number) {
    case pc::vector::divide_error:
        return &system.divide_error_hook;
    case pc::vector::nmi:
        return &system.fp_exception_hook.emplace(system.fp, saved);
    case pc::vector::overflow:
        return &system.overflow_trap_hook;
    case pc::vector::keyboard:
        return &system.keyboard_hook;
    case pc::vector::critical_error:
        return &system.files.critical_error_handler;
    default:
        return saved;  // a vector the system does not hook keeps its routine
    }
}

}  // namespace

void install_hooks(System& system) {
    pc::Machine& machine = system.machine;
    for (HookedVector& hooked : system.hooked.vectors) {
        machine.bus().disable_interrupts();
        pc::InterruptRoutine*& slot = machine.bus().vector_slot(hooked.number);
        // The old routine is recorded before the slot changes, with interrupts off: a key arriving
        // between the two steps would otherwise find no saved handler and be dropped.
        hooked.saved = slot;
        slot = routine_for(system, hooked.number, slot);
        machine.bus().enable_interrupts();
    }
    system.hooked.installed = true;
    system.hooked.saved_timer = machine.dos().get_vector(pc::vector::timer);
}

void remove_hooks(System& system) {
    // Lets a second removal, or one before any install, leave the table alone.
    if (!system.hooked.installed) return;
    pc::Machine& machine = system.machine;
    for (const HookedVector& hooked : system.hooked.vectors) {
        machine.bus().disable_interrupts();
        machine.bus().vector_slot(hooked.number) = hooked.saved;
        machine.bus().enable_interrupts();
    }
    system.hooked.installed = false;
}

}  // namespace numlines
