#pragma once
#include <cstdint>

#include "files/file_entry.h"
#include "numtext/string_space.h"

namespace numlines {

struct System;

// The output mode's step after the entry is in the table: back to the start.
void finish_output_open(System& system, FileEntry entry);
// One DOS write of the value's bytes; consumes the value.
void write_item(System& system, int16_t file_number, StringValue value);
// One DOS write of CR LF.
void end_record(System& system, int16_t file_number);
// Closes every entry, oldest first; a failed close is ignored.
void close_all_files(System& system);

}  // namespace numlines
