#pragma once
// The vectors the system hooks for the run, and what each held before.

#include <array>
#include <cstdint>

#include "pc/machine.h"

namespace numlines {

struct HookedVector {
    uint8_t number;
    pc::InterruptRoutine* saved = nullptr;
};

struct HookedVectors {
    std::array<HookedVector, 5> vectors{{{pc::vector::divide_error}, {pc::vector::nmi}, {pc::vector::overflow},
                                         {pc::vector::keyboard}, {pc::vector::critical_error}}};
    bool installed = false;
    pc::InterruptRoutine* saved_timer = nullptr;  // vector 08h: saved, never replaced

    // What a hooked vector held before the system took it over.
    pc::InterruptRoutine* saved(uint8_t number) const {
        for (const HookedVector& hooked : vectors) {
            if (hooked.number == number) return hooked.saved;
        }
        return nullptr;
    }
};

}  // namespace numlines
