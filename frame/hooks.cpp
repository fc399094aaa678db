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
    // Straight into the table, past DOS: only the run changes vectors, so the one read
    // before the exchange is the routine the exchange replaces.
    for (HookedVector& hooked : system.hooked.vectors) {
        hooked.saved = machine.bus().vector(hooked.number);
        machine.bus().exchange_vector(hooked.number, routine_for(system, hooked.number, hooked.saved));
    }
    system.hooked.installed = true;
    system.hooked.saved_timer = machine.dos().get_vector(pc::vector::timer);
}

void remove_hooks(System& system) {
    if (!system.hooked.installed) return;
    pc::Machine& machine = system.machine;
    for (const HookedVector& hooked : system.hooked.vectors) machine.bus().exchange_vector(hooked.number, hooked.saved);
    system.hooked.installed = false;
}

}  // namespace numlines
