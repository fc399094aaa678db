#pragma once
// The bulk lane: numbers a run of lines in one pass over the input's
// read-ahead and the output's write-behind, beside the per-line run, which stays the
// meaning of every step and takes every line the lane does not.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "files/text_input.h"
#include "numbering/pgm_ctr.h"
#include "numtext/count_digits.h"

namespace numlines {

struct System;

// What the lane gives back once it has numbered a run of lines: every state the
// per-line run leaves after the last of those lines' records, before its number is
// shown, follows from these fields.
struct LaneHandover {
    // The window's bytes read as lines, each line's line feeds included: the input's
    // entry and DOS's read position move past them, so the next read starts at the
    // line after the last.
    size_t input_taken = 0;
    // The output window's bytes, whole records only: DOS takes them as the item writes
    // would have, and a disk that fills can only stop the run at a record's edge.
    size_t output_written = 0;
    // The last line read (a piece of one, when it is cut): line_text holds it, as after
    // its read.
    std::span<const uint8_t> last_line;
    // What the last piece hands on to the next read of its line, which the input's
    // entry keeps as the per-line read leaves it: the per-line run may go on with the
    // same line.
    line_rules::CutState cut = 0;
    // The last record's number: number_text holds its digits, and the counter its value.
    CountDigits number;
    uint32_t line_count = 0;  // IEEE single bits
    // Some lines were numbered where the count stays: the unit makes one of their
    // increments, which leaves its status word as all of them would.
    bool saturated = false;
    // The number of the record before the last, which the screen shows: the run's own
    // display after the hand-over shows the last, as after every per-line record. None
    // when the run was one line, whose previous number is on the screen already.
    std::optional<CountDigits> shown;
    // The call the per-line run stands in once a record is written: anything that
    // reports the call under way before the run names its next one reports this one,
    // as it would after the per-line record.
    Call current_call = Call::end_record;
};

// Called where the run tests for the end of the data. Numbers the lines (or pieces of
// cut lines) that come next, as far as the input's window settles them, and leaves
// every state as the per-line run leaves it once the last of them is written, before
// its number is shown: the hand-over then. None, with nothing changed, when the lane
// takes no line.
std::optional<LaneHandover> number_lines_in_bulk(System& system);

}  // namespace numlines
