#include "pc/screen_text.h"

#include <array>
#include <cstring>

namespace pc {

std::string written_screen_text(const VideoMemory& video, uint16_t segment, uint16_t page_offset, uint8_t columns,
                                uint8_t rows) {
    std::string text(static_cast<size_t>(rows) * (columns + 1), '\0');
    text.resize(fill_written_screen_text(video, text, segment, page_offset, columns, rows));
    return text;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the page's place and size
size_t fill_written_screen_text(const VideoMemory& video, std::span<char> text, uint16_t segment,
                                uint16_t page_offset, uint8_t columns, uint8_t rows) noexcept {
    // A row is read as it lies in memory; one that runs past the end of its window is
    // first gathered here, cell by cell, each offset wrapping.
    std::array<uint16_t, 255> wrapped_cells{};
    std::array<uint8_t, 255> wrapped_marks{};
    size_t size = 0;
    for (uint8_t row = 0; row < rows; ++row) {
        const auto row_start = static_cast<uint16_t>(page_offset + row * columns * 2);
        std::span<const uint16_t> cells;
        std::span<const uint8_t> marks;
        if ((row_start % VideoMemory::segment_bytes) / 2 + columns <= VideoMemory::segment_bytes / 2) {
            cells = video.cell_run(segment, row_start, columns);
            marks = video.mark_run(segment, row_start, columns);
        } else {
            for (uint8_t column = 0; column < columns; ++column) {
                const auto offset = static_cast<uint16_t>(row_start + column * 2);
                wrapped_cells[column] = video.load(segment, offset);
                wrapped_marks[column] = video.written(segment, offset) ? 1 : 0;
            }
            cells = std::span<const uint16_t>(wrapped_cells).first(columns);
            marks = std::span<const uint8_t>(wrapped_marks).first(columns);
        }
        // The end of the row's written part, eight marks at a time while none is set.
        size_t row_end = marks.size();
        for (uint64_t eight = 0; row_end >= sizeof eight; row_end -= sizeof eight) {
            std::memcpy(&eight, marks.data() + row_end - sizeof eight, sizeof eight);
            if (eight != 0) break;
        }
        while (row_end > 0 && marks[row_end - 1] == 0) --row_end;
        if (row_end == 0) continue;
        if (text.size() - size < row_end + 1) break;  // the line feed included
        for (size_t column = 0; column < row_end; ++column) {
            text[size++] = marks[column] != 0 ? static_cast<char>(cells[column] & 0xFF) : ' ';
        }
        text[size++] = '\n';
    }
    return size;
}

}  // namespace pc
