/*
 * Clears what an earlier run or the start-up may have left in the shared state. String space is
 * reset to the size held in the frame, so that size must be settled before the call.
 */
#include "frame/init_run.h"

#include "frame/system.h"
#include "numtext/fp_mode.h"

namespace numlines {

void init_run(System& system) {
    system.run = RunVariables{};
    system.strings.reset(system.frame.string_space_size);
    system.fp.pending_fp_error.store(0);
    system.frame.reported_code = 0;
    system.frame.reported_pgm_ctr = 0;
    system.frame.exit_code = 0;
    // A Ctrl+Break pressed before this point is forgotten.
    system.console.break_pending.store(false);
    system.console.break_held = false;
    system.frame.stopped_by_break = false;
    system.keyboard_hook.forget_last_scan_code();
    reset_fp_unit(system.fp);
}

}  // namespace numlines
