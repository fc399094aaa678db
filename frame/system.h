#pragma once
// All the system's state for one run, on one machine. Only start-up, the run and the
// frame's own end of it see it whole; the subsystems take the parts they use, the
// file work its FileServices view, and reach the end of the run through RunEnding.

#include <array>
#include <cstdint>
#include <optional>

#include "console/console.h"
#include "files/files.h"
#include "frame/fp_exception_hook.h"
#include "frame/hooked_vectors.h"
#include "frame/keyboard_hook.h"
#include "frame/processor_hooks.h"
#include "frame/run_ending.h"
#include "numbering/pgm_ctr.h"
#include "numtext/fp_mode.h"
#include "numtext/string_space.h"
#include "pc/machine.h"

namespace numlines {

struct RunVariables {
    uint32_t line_count = 0;  // IEEE single bits; 0.0
    StringVariable number_text;
    StringVariable line_text;
};

// The bulk lane beside the per-line run (numbering/bulk_lane.h): whether it may run,
// and how many runs of lines it has numbered, each ending in a handover.
struct BulkLaneState {
    bool enabled = true;
    uint64_t batches = 0;
    // Lines the lane looked at and refused, in a row, and how many lines it lets go by
    // untried now because of them.
    uint32_t refusals_in_a_row = 0;
    uint32_t untried_lines = 0;
};

struct FrameState {
    uint16_t exit_code = 0;
    bool stopped_by_break = false;  // the run ends through DOS's Ctrl+Break exit
    uint32_t string_space_size = 65536;
    Call current_call = Call::none;  // the call of the run under way, for the pgm-ctr
    uint16_t reported_code = 0;
    int32_t reported_pgm_ctr = 0;
    // The machine profile, found at start-up.
    uint16_t psp_segment = 0;
    pc::DosVersion dos_version{};
    bool processor_286_or_later = false;
    bool coprocessor_used = false;
};

struct System {
    System(pc::Machine& machine_in, StringSpace& strings_in) : machine(machine_in), strings(strings_in) {}
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    pc::Machine& machine;
    // Held outside, so that the program's own can lie in its zero storage: 64 KiB that
    // a start does not clear, of which only the pages used are ever touched.
    StringSpace& strings;
    Files files;
    Console console;
    FpMode fp;
    FrameState frame;
    RunVariables run;
    BulkLaneState bulk_lane;
    // The vectors the system hooks for the run, and what they held before.
    HookedVectors hooked;

    DivideErrorHook divide_error_hook{*this};
    OverflowTrapHook overflow_trap_hook{*this};
    KeyboardHook keyboard_hook{machine, console.break_pending, hooked};
    // Made when it is hooked, since it keeps the routine it replaces.
    std::optional<FpExceptionHook> fp_exception_hook;

    // What the subsystems are handed in place of the whole state.
    FileServices file_services{machine, strings, files, console};
    RunEnding run_ending{*this};
};

}  // namespace numlines
