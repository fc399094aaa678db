#pragma once
// The screen as text, for a machine with no terminal to show it on: every row that
// holds a character the run wrote, from column 1 through its last written character,
// unwritten cells as blanks, each row ended by a line feed.

#include <cstdint>
#include <string>

#include "pc/video_memory.h"

namespace pc {

std::string written_screen_text(const VideoMemory& video, uint16_t segment = VideoMemory::colour_segment,
                                uint16_t page_offset = 0, uint8_t columns = 80, uint8_t rows = 25);

}  // namespace pc
