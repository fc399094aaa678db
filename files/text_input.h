#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "files/file_entry.h"
#include "files/line_rules.h"
#include "frame/run_ending.h"
#include "numtext/string_space.h"

namespace numlines {

struct FileServices;

// The command tail less its leading blanks, as a temporary.
StringValue command_text(const FileServices& io);
// The input mode's steps after the entry is in the table: length, rewind, first block.
void finish_input_open(const FileServices& io, FileEntry entry);
// The next line, at most 255 characters, as a temporary. A break that ends the wait
// for a serial line with nothing read ends the run through `run`.
StringValue read_line(const FileServices& io, RunEnding run, int16_t file_number);
// -1 at the end of the data, 0 otherwise.
int16_t at_end_of_file(const FileServices& io, int16_t file_number);

// The batch form of line reading. The bytes the entry's next lines can be taken from
// in one pass: from its position through what DOS has read ahead right behind the
// block in hand, at most `limit` bytes, ending at the end of the last whole 128-byte
// block there, and what the piece before hands on to the first. An end mark in it ends
// the data: line_rules stop at it. Empty for anything but a disk file that is read line
// by line with DOS holding its block in memory.
struct InputWindow {
    std::span<const uint8_t> bytes;
    line_rules::CutState carried = 0;
};
InputWindow lend_input_window(const FileServices& io, int16_t file_number, size_t limit);
// The window's first `used` bytes were read as line_rules pieces, the last handing on
// `cut`, and the next read starts inside the window: the entry's block, position, byte
// count and cut state, and DOS's position behind them, become what reading those pieces
// one by one leaves.
void commit_input_window(const FileServices& io, int16_t file_number, size_t used, line_rules::CutState cut);

}  // namespace numlines
