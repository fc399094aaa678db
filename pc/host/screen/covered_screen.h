#pragma once
// The screen as it stood when the output file last held every byte that write calls
// had accepted: what a run whose accepted bytes were then refused shows at its end, so
// that the screen is never ahead of the file. The 80x25 page that both screens show.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pc/video_memory.h"

namespace pc::host {

class CoveredScreen {
public:
    // One copy of the page, taken where the file has caught up with it: a few times per
    // block of output at most. On the run's thread, into the page not in use, so that a
    // fatal signal's handler there finds the last page remembered whole.
    void remember(const VideoMemory& video) {
        const int next = 1 - whole_.load(std::memory_order_relaxed);
        Page& page = pages_[static_cast<size_t>(next)];
        const std::span<const uint16_t> cells = video.cell_run(VideoMemory::colour_segment, 0, cell_count);
        const std::span<const uint8_t> marks = video.mark_run(VideoMemory::colour_segment, 0, cell_count);
        std::copy(cells.begin(), cells.end(), page.cells.begin());
        std::copy(marks.begin(), marks.end(), page.marks.begin());
        std::atomic_signal_fence(std::memory_order_release);
        whole_.store(next, std::memory_order_relaxed);
    }
    // The page as it was remembered, cell by cell, so the screen hears of every change.
    void put_back(VideoMemory& video) const {
        const Page& page = whole_page();
        for (uint16_t i = 0; i < cell_count; ++i) {
            if (page.marks[i] != 0) {
                video.store(VideoMemory::colour_segment, offset(i), page.cells[i]);
            } else {
                video.fill(VideoMemory::colour_segment, offset(i), page.cells[i], 1);
            }
        }
    }
    // The same from a fatal signal's handler on the run's thread: the cells only, for a
    // screen that then shows what they hold.
    void put_back_quietly(VideoMemory& video) const noexcept {
        const Page& page = whole_page();
        video.put_back_quietly(VideoMemory::colour_segment, 0, page.cells, page.marks);
    }

private:
    static constexpr uint16_t cell_count = 80 * 25;
    static constexpr uint16_t offset(uint16_t cell) { return static_cast<uint16_t>(2 * cell); }
    struct Page {
        std::array<uint16_t, cell_count> cells{};
        std::array<uint8_t, cell_count> marks{};
    };
    const Page& whole_page() const {
        const int whole = whole_.load(std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_acquire);
        return pages_[static_cast<size_t>(whole)];
    }

    std::array<Page, 2> pages_{};
    std::atomic<int> whole_{0};  // the page last remembered whole
};

}  // namespace pc::host
