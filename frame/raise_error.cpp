/*
 * Turns an error code into a console report and the end of the run. The settled code and step go
 * into system.frame first, and end_run later takes its return code from there.
 */
#include "frame/raise_error.h"

#include <string_view>

#include "console/console.h"
#include "frame/end_run.h"
#include "frame/system.h"
#include "numtext/number_text.h"

namespace numlines {

namespace {

void put_text(System& system, std::string_view text) {
    console_put(system.machine, system.console, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void put_number(System& system, const NumberText& number) {
    console_put(system.machine, system.console, {reinterpret_cast<const uint8_t*>(number.chars.data()), number.length});
}

}  // namespace

void raise_error(System& system, uint16_t recorded_code) {
    reset_fp_unit(system.fp);
    // Takes and clears the pending code in one step. With 6 pending and 11 passed in, 6 is
    // reported; with 0 pending, 11 is.
    uint16_t code = system.fp.pending_fp_error.exchange(0);
    if (code == 0) code = recorded_code;
    system.frame.reported_code = code;
    // Read before current_call becomes end_run, or the report would name the ending instead of the
    // failing call.
    system.frame.reported_pgm_ctr = pgm_ctr_of(system.frame.current_call);
    system.frame.exit_code = code;

    // The report goes through console_put: no break check and no pre-wrap.
    system.console.text_attribute = 0x07;
    console_newline(system.machine, system.console);
    put_text(system, "Error");
    put_number(system, format_int16(system.fp, static_cast<int16_t>(code)));
    put_text(system, " at pgm-ctr:");
    put_number(system, format_int32(system.fp, system.frame.reported_pgm_ctr));
    system.frame.current_call = Call::end_run;
    end_run(system);
}

}  // namespace numlines
