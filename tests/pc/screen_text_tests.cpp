// The screen as text: each row through its last written cell, unwritten cells as
// blanks, rows without a written cell left out, also where a page's row runs past the
// end of its 32 KB window and wraps to its start.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pc/screen_text.h"
#include "pc/video_memory.h"

namespace {

using pc::VideoMemory;

void write_at(VideoMemory& video, uint16_t segment, uint16_t offset, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ' ') {
            video.store(segment, static_cast<uint16_t>(offset + 2 * i), static_cast<uint16_t>(0x0700 | text[i]));
        }
    }
}

TEST(ScreenText, RowsEndAtTheirLastWrittenCellAndUnwrittenCellsAreBlanks) {
    VideoMemory video;
    const uint16_t segment = VideoMemory::colour_segment;
    write_at(video, segment, 0, "a");
    write_at(video, segment, 2 * 80 * 2 + 2 * 3, "b  c");        // row 3, from column 4
    write_at(video, segment, 2 * 80 * 24 + 2 * 71, "end of it");  // the last row, to its last column
    video.fill(segment, 2 * 80 * 5, 0x0778, 80);                 // filled, never written
    EXPECT_EQ(pc::written_screen_text(video), "a\n   b  c\n" + std::string(71, ' ') + "end of it\n");
}

TEST(ScreenText, APageRowPastTheWindowsEndWrapsToItsStart) {
    VideoMemory video;
    const uint16_t segment = VideoMemory::mono_segment;
    // A 40-column page whose second row starts 10 cells before the window's end.
    const auto page = static_cast<uint16_t>(VideoMemory::segment_bytes - 2 * 40 - 2 * 10);
    write_at(video, segment, static_cast<uint16_t>(page + 2 * 40 + 2 * 8), "xy");  // the row's last two cells there
    write_at(video, segment, 0, "z");                                              // its 11th, wrapped
    write_at(video, segment, 2 * 25, "w");                                         // its 36th
    EXPECT_EQ(pc::written_screen_text(video, segment, page, 40, 2), std::string(8, ' ') + "xyz" + std::string(24, ' ') + "w\n");
}

}  // namespace
