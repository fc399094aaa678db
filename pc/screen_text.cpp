#include "pc/screen_text.h"

namespace pc {

std::string written_screen_text(const VideoMemory& video, uint16_t segment, uint16_t page_offset, uint8_t columns,
                                uint8_t rows) {
    std::string text;
    for (uint8_t row = 0; row < rows; ++row) {
        const uint16_t row_start = static_cast<uint16_t>(page_offset + row * columns * 2);
        int last_written = -1;
        for (int column = 0; column < columns; ++column) {
            if (video.written(segment, static_cast<uint16_t>(row_start + column * 2))) last_written = column;
        }
        if (last_written < 0) continue;
        for (int column = 0; column <= last_written; ++column) {
            const uint16_t offset = static_cast<uint16_t>(row_start + column * 2);
            text += video.written(segment, offset) ? static_cast<char>(video.load(segment, offset) & 0xFF) : ' ';
        }
        text += '\n';
    }
    return text;
}

}  // namespace pc
