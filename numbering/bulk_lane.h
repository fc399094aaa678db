#pragma once
// The bulk lane: numbers a run of lines in one pass over the input's
// read-ahead and the output's write-behind, beside the per-line run, which stays the
// meaning of every step and takes every line the lane does not.

namespace numlines {

struct System;

// Called where the run tests for the end of the data. Numbers the lines (or pieces of
// cut lines) that come next, as far as the input's window settles them, and leaves
// every state as the per-line run leaves it once the last of them is written, before
// its number is shown. False, with nothing changed, when the lane takes no line.
bool number_lines_in_bulk(System& system);

}  // namespace numlines
