#pragma once
#include <cstdint>
#include <span>

#include "numtext/string_space.h"

namespace numlines {

struct FileServices;

// Opens a file number on a name in a mode, through the common steps, then the mode's
// own. Consumes the name. The mode string is the caller's constant text (only its
// first letter counts). Throws the RunError of a failing step.
void open_file(const FileServices& io, int16_t file_number, StringValue name, std::span<const uint8_t> mode,
               int16_t record_length);

}  // namespace numlines
