#pragma once

namespace numlines {

struct System;

// The numbering run: numbers the lines of the file named on the command line into
// "outfile.txt" and ends the process through end_run. Never returns.
[[noreturn]] void numbering_run(System& system);

}  // namespace numlines
