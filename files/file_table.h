#pragma once
// The file table: the chain of open entries in order of opening, starting at a head
// link word in string space.

#include <cstdint>
#include <optional>

#include "files/file_entry.h"

namespace numlines {

// The entry whose file number is equal, or none.
std::optional<FileEntry> find_entry(StringSpace& space, int16_t file_number);
// Links a new entry at the tail.
void add_entry(StringSpace& space, FileEntry entry);
// Unlinks the entry and releases its block.
void withdraw_entry(StringSpace& space, FileEntry entry);
// The oldest open entry, or none.
std::optional<FileEntry> first_entry(StringSpace& space);

}  // namespace numlines
