/*
 * Ties each step of the run to a number: the run stores a Call in the frame's current_call before
 * the step, and pgm_ctr_of turns that value into its pgm-ctr through a constant table.
 */
#pragma once
// Every call of the numbering run and the pgm-ctr that the error report prints when a
// RunError is raised inside it.

#include <array>
#include <cstdint>

namespace numlines {

enum class Call : uint8_t {
    none,
    init_run,
    command_text,
    open_input,
    open_output,
    console_newline,
    at_end_of_file,
    read_line,
    assign_line_text,
    // The increment has no call of its own: an exception trapped there waits in pending_fp_error
    // until this check throws it, so 224 is reported.
    check_fp_after_increment,
    number_string,
    substring_from,
    assign_number_text,
    check_fp_after_assignment,
    // For the number 7 this is made three times, with concat and assign_padded_text between, as 7
    // becomes 07 and then 007.
    string_length,
    concat,
    assign_padded_text,
    write_number_text,
    char_string,
    write_tab,
    write_line_text,
    end_record,
    console_set_cursor,
    console_write,
    end_run,
};

struct PgmCtrEntry {
    Call call;
    int32_t pgm_ctr;
};

// A call left without a row compiles and reports 0.
inline constexpr std::array<PgmCtrEntry, 24> pgm_ctr_table = {{
    {Call::init_run, 130},
    {Call::command_text, 133},
    {Call::open_input, 153},
    {Call::open_output, 178},
    {Call::console_newline, 180},
    {Call::at_end_of_file, 186},
    {Call::read_line, 204},
    {Call::assign_line_text, 209},
    {Call::check_fp_after_increment, 224},
    {Call::number_string, 232},
    {Call::substring_from, 237},
    {Call::assign_number_text, 242},
    {Call::check_fp_after_assignment, 244},
    {Call::string_length, 257},
    {Call::concat, 284},
    {Call::assign_padded_text, 289},
    {Call::write_number_text, 304},
    {Call::char_string, 309},
    {Call::write_tab, 311},
    {Call::write_line_text, 318},
    {Call::end_record, 320},
    {Call::console_set_cursor, 330},
    {Call::console_write, 337},
    {Call::end_run, 343},
}};

// 0 for Call::none: an error outside the run's calls.
constexpr int32_t pgm_ctr_of(Call call) {
    // Rows are matched by call, not position, so their order is free.
    for (const PgmCtrEntry& entry : pgm_ctr_table) {
        if (entry.call == call) return entry.pgm_ctr;
    }
    return 0;
}

}  // namespace numlines
