/*
 * Keeps open entries in a doubly linked chain in string space, ended by a 0 link: adding walks to
 * the tail, while withdrawing relinks the neighbours and releases the block.
 */
#include "files/file_table.h"

namespace numlines {

namespace {

uint16_t link_at(StringSpace& space, uint16_t link_address) { return load_word(space.data(link_address)); }

void set_link_at(StringSpace& space, uint16_t link_address, uint16_t value) {
    store_word(space.data(link_address), value);
}

}  // namespace

std::optional<FileEntry> first_entry(StringSpace& space) {
    const uint16_t address = link_at(space, space.file_table_head());
    if (address == 0) return std::nullopt;
    return FileEntry(space, address);
}

void add_entry(StringSpace& space, FileEntry entry) {
    // An entry's next field is its first word, so the tail's link word is found like the head's.
    uint16_t link_address = space.file_table_head();
    while (const uint16_t next = link_at(space, link_address)) link_address = next;
    set_link_at(space, link_address, entry.address());
    entry.set_back_link(link_address);
    entry.set_next(0);
}

void withdraw_entry(StringSpace& space, FileEntry entry) {
    // The back link is the address of a link word, either the head's or the first word of the
    // previous entry, so removing the oldest entry is no special case.
    set_link_at(space, entry.back_link(), entry.next());
    if (entry.next() != 0) FileEntry(space, entry.next()).set_back_link(entry.back_link());
    space.release(entry.address(), static_cast<uint16_t>(entry_header_size + entry.buffer_size()));
}

}  // namespace numlines
