#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "files/file_entry.h"
#include "numtext/string_space.h"

namespace numlines {

struct FileServices;

// The output mode's step after the entry is in the table: back to the start.
void finish_output_open(const FileServices& io, FileEntry entry);
// One DOS write of the value's bytes; consumes the value.
void write_item(const FileServices& io, int16_t file_number, StringValue value);
// One DOS write of CR LF.
void end_record(const FileServices& io, int16_t file_number);
// The batch form of record writing. Space for whole records that DOS accepts with no
// call: the free part of its write buffer for the entry's file, within disk space
// already reserved. Empty for anything but a disk file open for output.
std::span<uint8_t> lend_output_window(const FileServices& io, int16_t file_number);
// Whether the window reaches the disk in one write at write_output_window, which may
// come up short: a disk that sets no space aside. Otherwise DOS keeps it in its write
// buffer, flushed later into space already reserved, and the write cannot fail.
bool output_window_written_at_once(const FileServices& io, int16_t file_number);
// The window's first `count` bytes to the disk, in one write where they are not covered
// already: how many the disk took.
size_t write_output_window(const FileServices& io, int16_t file_number, size_t count);
// The window's first `count` bytes hold whole records, written: DOS accepts them, and
// the entry counts them, as their item writes and line ends one by one would.
void commit_output_window(const FileServices& io, int16_t file_number, size_t count);
// Closes every entry, oldest first; a failed close is ignored.
void close_all_files(const FileServices& io);

}  // namespace numlines
