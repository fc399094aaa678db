#pragma once
// The screen as it stood when the output file last held every byte that write calls
// had accepted: what a run whose accepted bytes were then refused shows at its end, so
// that the screen is never ahead of the file. The 80x25 page that both screens show.

#include <array>
#include <cstdint>

#include "pc/video_memory.h"

namespace pc::host {

class CoveredScreen {
public:
    // One copy of the page, taken where the file has caught up with it: a few times per
    // block of output at most.
    void take(const VideoMemory& video) {
        for (uint16_t i = 0; i < cell_count; ++i) {
            cells_[i] = video.load(VideoMemory::colour_segment, offset(i));
            marks_[i] = video.written(VideoMemory::colour_segment, offset(i));
        }
    }
    // The page as it was taken, cell by cell, so the screen hears of every change.
    void put_back(VideoMemory& video) const {
        for (uint16_t i = 0; i < cell_count; ++i) {
            if (marks_[i]) {
                video.store(VideoMemory::colour_segment, offset(i), cells_[i]);
            } else {
                video.fill(VideoMemory::colour_segment, offset(i), cells_[i], 1);
            }
        }
    }

private:
    static constexpr uint16_t cell_count = 80 * 25;
    static constexpr uint16_t offset(uint16_t cell) { return static_cast<uint16_t>(2 * cell); }

    std::array<uint16_t, cell_count> cells_{};
    std::array<bool, cell_count> marks_{};
};

}  // namespace pc::host
