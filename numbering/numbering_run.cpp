#include "numbering/numbering_run.h"

#include <array>

#include "console/console.h"
#include "files/open_file.h"
#include "files/text_input.h"
#include "files/text_output.h"
#include "frame/end_run.h"
#include "frame/init_run.h"
#include "frame/raise_error.h"
#include "frame/system.h"
#include "numbering/bulk_lane.h"
#include "numbering/run_constants.h"
#include "numtext/fp_mode.h"
#include "numtext/line_counter.h"
#include "numtext/number_text.h"
#include "numtext/strings.h"

namespace numlines {

namespace {

using namespace run_constants;
constexpr int16_t record_length = 128;
constexpr int16_t minimum_width = 3;
constexpr int16_t start_position = 2;
constexpr int16_t tab_code = 9;

// Names the call under way, so that a RunError raised inside it reports its pgm-ctr.
inline void at(System& system, Call call) { system.frame.current_call = call; }

// The one-character mode strings are program constants: making them cannot fail.
constexpr std::array<uint8_t, 1> input_mode = {'I'};
constexpr std::array<uint8_t, 1> output_mode = {'O'};

// One line: the end-of-file test, then the line read, counted, numbered and written as
// one record. False at the end of the data.
bool write_next_record(System& system) {
    StringSpace& space = system.strings;
    RunVariables& vars = system.run;
    at(system, Call::at_end_of_file);
    if (at_end_of_file(system.file_services, input_file) == -1) return false;
    at(system, Call::read_line);
    const StringValue line = read_line(system.file_services, system.run_ending, input_file);
    at(system, Call::assign_line_text);
    assign_string(space, vars.line_text, line);

    vars.line_count = increment_counter(system.fp, vars.line_count);
    at(system, Call::check_fp_after_increment);
    check_fp_error(system.fp);
    at(system, Call::number_string);
    StringValue text = number_string(system.fp, space, vars.line_count);
    at(system, Call::substring_from);
    text = substring_from(space, text, start_position);
    at(system, Call::assign_number_text);
    assign_string(space, vars.number_text, text);
    at(system, Call::check_fp_after_assignment);
    check_fp_error(system.fp);

    for (;;) {
        at(system, Call::string_length);
        if (string_length(space, push_string(vars.number_text)) >= minimum_width) break;
        at(system, Call::concat);
        const StringValue padded = concat(space, space.constant_zero(), push_string(vars.number_text));
        at(system, Call::assign_padded_text);
        assign_string(space, vars.number_text, padded);
    }

    at(system, Call::write_number_text);
    write_item(system.file_services, output_file, push_string(vars.number_text));
    at(system, Call::char_string);
    const StringValue tab = char_string(space, tab_code);
    at(system, Call::write_tab);
    write_item(system.file_services, output_file, tab);
    at(system, Call::write_line_text);
    write_item(system.file_services, output_file, push_string(vars.line_text));
    at(system, Call::end_record);
    end_record(system.file_services, output_file);
    return true;
}

[[noreturn]] void run(System& system) {
    StringSpace& space = system.strings;

    at(system, Call::init_run);
    init_run(system);
    at(system, Call::command_text);
    const StringValue name = command_text(system.file_services);
    at(system, Call::open_input);
    open_file(system.file_services, input_file, name, input_mode, record_length);
    at(system, Call::open_output);
    open_file(system.file_services, output_file, space.constant_outfile(), output_mode, record_length);
    at(system, Call::console_newline);
    console_newline(system.machine, system.console);

    // Ordinary lines go through the bulk lane in runs; every other line, one by one.
    while (number_lines_in_bulk(system) || write_next_record(system)) {
        at(system, Call::console_set_cursor);
        console_set_cursor(system.console, progress_row, progress_column);
        at(system, Call::console_write);
        console_write(system.machine, system.console, space, system.run_ending, push_string(system.run.number_text));
    }
    at(system, Call::end_run);
    // A break that ended the wait for more input ends the run as stopped, also when
    // the bytes that had arrived all went into records already shown.
    end_run_on_break(system.machine, system.console, system.run_ending);
    end_run(system);
}

}  // namespace

void numbering_run(System& system) {
    try {
        run(system);
    } catch (const RunError& error) {
        raise_error(system, error.code);
    }
}

}  // namespace numlines
