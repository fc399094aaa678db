#pragma once
// The screen as text, for a machine with no terminal to show it on: every row that
// holds a character the run wrote, from column 1 through its last written character,
// unwritten cells as blanks, each row ended by a line feed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "pc/video_memory.h"

namespace pc {

// Room for the text of an 80x25 screen: every cell and a line feed on each row.
inline constexpr size_t screen_text_capacity = size_t{25} * (80 + 1);

std::string written_screen_text(const VideoMemory& video, uint16_t segment = VideoMemory::colour_segment,
                                uint16_t page_offset = 0, uint8_t columns = 80, uint8_t rows = 25);

// The same into the caller's buffer, without allocating, so a fatal signal's handler
// may make it: the number of bytes written. Rows that no longer fit are left out whole.
size_t fill_written_screen_text(const VideoMemory& video, std::span<char> text,
                                uint16_t segment = VideoMemory::colour_segment, uint16_t page_offset = 0,
                                uint8_t columns = 80, uint8_t rows = 25) noexcept;

}  // namespace pc
