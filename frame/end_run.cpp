/*
 * Takes every ending of the run through one sequence and leaves it in DOS. A break differs only in
 * the flag that picks the exit call.
 */
#include "frame/end_run.h"

#include "console/console.h"
#include "files/text_output.h"
#include "frame/hooks.h"
#include "frame/run_ending.h"
#include "frame/system.h"
#include "frame/timer_speaker.h"

namespace numlines {

void end_run(System& system) {
    system.frame.current_call = Call::end_run;
    standard_timer_and_quiet_speaker(system.machine, system.hooked.saved_timer);
    close_all_files(system.file_services);
    console_restore(system.machine, system.console);
    // The hooks come off after the files are closed, so a critical error during the closing still
    // meets the system's handler.
    remove_hooks(system);
    const auto return_code = static_cast<uint8_t>(system.frame.exit_code & 0xFF);
    // A stopped run is no success: its parent learns that the user ended it.
    if (system.frame.stopped_by_break) system.machine.dos().break_exit(return_code);
    system.machine.dos().terminate(return_code);
}

void RunEnding::stopped_by_break() const {
    system_->frame.stopped_by_break = true;
    end_run(*system_);
}

}  // namespace numlines
