#pragma once
// The hooks on the processor's divide-error (00h) and overflow-trap (04h) vectors.

#include "pc/machine.h"

namespace numlines {

struct System;

// A divide error inside the system's own routines goes on after the division with
// flags 0AC5h, which the routine takes as an overflow; any other raises
// division_by_zero.
class DivideErrorHook final : public pc::InterruptRoutine {
public:
    explicit DivideErrorHook(System& system) : system_(system) {}
    void enter(pc::InterruptFrame& frame) override;

private:
    System& system_;
};

// The overflow trap raises overflow.
class OverflowTrapHook final : public pc::InterruptRoutine {
public:
    explicit OverflowTrapHook(System& system) : system_(system) {}
    void enter(pc::InterruptFrame& frame) override;

private:
    System& system_;
};

}  // namespace numlines
