#pragma once
// The bulk lane: numbers a run of ordinary lines in one pass over the input's
// read-ahead and the output's write-behind, beside the per-line run, which stays the
// meaning of every step and takes every line the lane does not.

namespace numlines {

struct System;

// Called where the run tests for the end of the data. Numbers the ordinary lines that
// come next, if any, and leaves every state as the per-line run leaves it once the
// last of them is written, before its number is shown: true then. False, with nothing
// changed, when the next line is not one the lane takes.
bool number_ordinary_lines(System& system);

}  // namespace numlines
