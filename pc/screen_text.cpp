/*
 * Reads text video memory row by row into plain characters. Each row is scanned twice, first for
 * its last written cell and then to copy up to it, so rows without a written cell vanish. The
 * string version allocates for the largest result and trims to the size the filler returns.
 */
#include "pc/screen_text.h"

namespace pc {

std::string written_screen_text(const VideoMemory& video, uint16_t segment, uint16_t page_offset, uint8_t columns,
                                uint8_t rows) {
    // The extra column is the line feed: 80 by 25 needs 2025 bytes.
    std::string text(static_cast<size_t>(rows) * (columns + 1), '\0');
    text.resize(fill_written_screen_text(video, text, segment, page_offset, columns, rows));
    return text;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the page's place and size
size_t fill_written_screen_text(const VideoMemory& video, std::span<char> text, uint16_t segment,
                                uint16_t page_offset, uint8_t columns, uint8_t rows) noexcept {
    size_t size = 0;
    for (uint8_t row = 0; row < rows; ++row) {
        const uint16_t row_start = static_cast<uint16_t>(page_offset + row * columns * 2);
        int last_written = -1;
        for (int column = 0; column < columns; ++column) {
            if (video.written(segment, static_cast<uint16_t>(row_start + column * 2))) last_written = column;
        }
        if (last_written < 0) continue;
        // A last column of 4 means five characters and a line feed, so 6.
        const size_t row_size = static_cast<size_t>(last_written) + 2;  // the line feed included
        // Stops altogether, so a shorter row further down is not put after a gap.
        if (text.size() - size < row_size) break;
        for (int column = 0; column <= last_written; ++column) {
            const uint16_t offset = static_cast<uint16_t>(row_start + column * 2);
            text[size++] = video.written(segment, offset) ? static_cast<char>(video.load(segment, offset) & 0xFF) : ' ';
        }
        text[size++] = '\n';
    }
    return size;
}

}  // namespace pc
