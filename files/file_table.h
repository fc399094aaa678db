#pragma once
// The file table: the chain of open entries in order of opening, starting at a head
// link word in string space.

#include <cstdint>
#include <optional>

#include "files/file_entry.h"

namespace numlines {

// The entry whose file number is equal, or none. Inline: every line looks up both
// files several times.
inline std::optional<FileEntry> find_entry(StringSpace& space, int16_t file_number) {
    for (uint16_t address = load_word(space.data(space.file_table_head())); address != 0;) {
        FileEntry entry(space, address);
        if (entry.file_number() == file_number) return entry;
        address = entry.next();
    }
    return std::nullopt;
}
// Links a new entry at the tail.
void add_entry(StringSpace& space, FileEntry entry);
// Unlinks the entry and releases its block.
void withdraw_entry(StringSpace& space, FileEntry entry);
// The oldest open entry, or none.
std::optional<FileEntry> first_entry(StringSpace& space);

}  // namespace numlines
