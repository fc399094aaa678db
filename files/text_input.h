#pragma once
#include <cstdint>

#include "files/file_entry.h"
#include "numtext/string_space.h"

namespace numlines {

struct System;

// The command tail less its leading blanks, as a temporary.
StringValue command_text(System& system);
// The input mode's steps after the entry is in the table: length, rewind, first block.
void finish_input_open(System& system, FileEntry entry);
// The next line, at most 255 characters, as a temporary.
StringValue read_line(System& system, int16_t file_number);
// -1 at the end of the data, 0 otherwise.
int16_t at_end_of_file(System& system, int16_t file_number);

}  // namespace numlines
