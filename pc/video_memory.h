#pragma once
// Text video memory at B800h and B000h, one 16-bit cell per position (character in
// the low byte, attribute in the high byte). Each cell also carries a mark: whether
// the run wrote a character there. Marks move with block moves and fills clear them,
// so a machine without a real screen can still show what the run wrote.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>

#include "pc/zeroed_pages.h"

namespace pc {

// A machine that shows video memory somewhere hears of every change.
class VideoObserver {
public:
    virtual void cell_stored(uint16_t segment, uint16_t offset) = 0;
    virtual void cells_moved(uint16_t segment, uint16_t destination, uint16_t source, uint16_t cells) = 0;
    virtual void cells_filled(uint16_t segment, uint16_t destination, uint16_t cells) = 0;
    // A run of stored cells heard of at once; by default as that many single stores.
    virtual void cells_stored(uint16_t segment, uint16_t destination, uint16_t cells) {
        for (uint32_t i = 0; i < cells; ++i) cell_stored(segment, static_cast<uint16_t>(destination + 2 * i));
    }
    // A run of stores that found every cell as it was: a chance to show earlier changes.
    virtual void cells_rewritten() {}

protected:
    ~VideoObserver() = default;
};

class VideoMemory {
public:
    static constexpr uint16_t colour_segment = 0xB800;
    static constexpr uint16_t mono_segment = 0xB000;
    static constexpr uint32_t segment_bytes = 0x8000;

    VideoMemory() = default;
    VideoMemory(const VideoMemory&) = delete;
    VideoMemory& operator=(const VideoMemory&) = delete;

    // Offsets are byte offsets within the segment, as the console computes them.
    void store(uint16_t segment, uint16_t offset, uint16_t cell) {
        const uint32_t index = cell_index(segment, offset);
        begin_change();
        planes_->cells[index] = cell;
        planes_->written[index] = 1;
        end_change();
        if (observer_) observer_->cell_stored(segment, offset);
    }
    // Stores a run of characters in one attribute from `offset` on, as one change: the
    // observer hears once, of the cells from the first to the last whose value or mark
    // changed, and not at all when none did.
    void store_run(uint16_t segment, uint16_t offset, uint8_t attribute, std::span<const uint8_t> characters) {
        const uint32_t first = cell_index(segment, offset);
        const auto count = static_cast<uint32_t>(characters.size());
        if ((offset % segment_bytes) / 2 + count > segment_bytes / 2) {
            // Runs past the end of its window: cell by cell, each offset wrapping.
            for (uint32_t i = 0; i < count; ++i) {
                store(segment, static_cast<uint16_t>(offset + 2 * i), static_cast<uint16_t>((attribute << 8) | characters[i]));
            }
            return;
        }
        const auto high = static_cast<uint16_t>(attribute << 8);
        uint16_t* cells = planes_->cells.data() + first;
        uint8_t* marks = planes_->written.data() + first;
        // One pass: the progress number rewrites the same cells line after line, and
        // mostly only its last digit changes.
        uint32_t first_changed = count;
        uint32_t end_changed = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const auto cell = static_cast<uint16_t>(high | characters[i]);
            if (cells[i] == cell && marks[i] != 0) continue;
            if (end_changed == 0) begin_change();
            cells[i] = cell;
            marks[i] = 1;
            first_changed = std::min(first_changed, i);
            end_changed = i + 1;
        }
        if (end_changed != 0) end_change();
        if (observer_ && end_changed > first_changed) {
            observer_->cells_stored(segment, static_cast<uint16_t>(offset + 2 * first_changed),
                                    static_cast<uint16_t>(end_changed - first_changed));
        } else if (observer_) {
            observer_->cells_rewritten();
        }
    }
    uint16_t load(uint16_t segment, uint16_t offset) const { return planes_->cells[cell_index(segment, offset)]; }
    // A run of cells and their marks as they lie in memory, for a copy of them taken at
    // once; the run stays inside its segment's window.
    std::span<const uint16_t> cell_run(uint16_t segment, uint16_t offset, uint16_t cells) const {
        return {planes_->cells.data() + cell_index(segment, offset), cells};
    }
    std::span<const uint8_t> mark_run(uint16_t segment, uint16_t offset, uint16_t cells) const {
        return {planes_->written.data() + cell_index(segment, offset), cells};
    }
    // Puts such a copy back, with no observer told: for a fatal signal's end, whose
    // screen then shows what the cells hold.
    void put_back_quietly(uint16_t segment, uint16_t offset, std::span<const uint16_t> cells,
                          std::span<const uint8_t> marks) noexcept {
        const uint32_t index = cell_index(segment, offset);
        std::copy(cells.begin(), cells.end(), planes_->cells.begin() + index);
        std::copy(marks.begin(), marks.end(), planes_->written.begin() + index);
    }
    bool written(uint16_t segment, uint16_t offset) const { return planes_->written[cell_index(segment, offset)] != 0; }

    // Copies cells in ascending address order, marks included.
    void move(uint16_t segment, uint16_t destination, uint16_t source, uint16_t cells) {
        begin_change();
        Planes& planes = *planes_;
        const uint32_t to_first = cell_index(segment, destination);
        const uint32_t from_first = cell_index(segment, source);
        // Neither run wraps in its window, and no cell is read after it was written: a
        // block copy does the same, as a scroll's move up always is.
        if (inside_window(destination, cells) && inside_window(source, cells) &&
            (to_first <= from_first || to_first >= from_first + cells)) {
            std::memmove(planes.cells.data() + to_first, planes.cells.data() + from_first, sizeof(uint16_t) * cells);
            std::memmove(planes.written.data() + to_first, planes.written.data() + from_first, cells);
            end_change();
            if (observer_) observer_->cells_moved(segment, destination, source, cells);
            return;
        }
        for (uint32_t i = 0; i < cells; ++i) {
            const uint32_t to = cell_index(segment, static_cast<uint16_t>(destination + 2 * i));
            const uint32_t from = cell_index(segment, static_cast<uint16_t>(source + 2 * i));
            planes.cells[to] = planes.cells[from];
            planes.written[to] = planes.written[from];
        }
        end_change();
        if (observer_) observer_->cells_moved(segment, destination, source, cells);
    }
    // Fills cells with one value; filled cells count as not written.
    void fill(uint16_t segment, uint16_t destination, uint16_t cell, uint16_t cells) {
        begin_change();
        Planes& planes = *planes_;
        if (inside_window(destination, cells)) {
            const uint32_t first = cell_index(segment, destination);
            std::fill_n(planes.cells.data() + first, cells, cell);
            std::fill_n(planes.written.data() + first, cells, uint8_t{0});
            end_change();
            if (observer_) observer_->cells_filled(segment, destination, cells);
            return;
        }
        for (uint32_t i = 0; i < cells; ++i) {
            const uint32_t to = cell_index(segment, static_cast<uint16_t>(destination + 2 * i));
            planes.cells[to] = cell;
            planes.written[to] = 0;
        }
        end_change();
        if (observer_) observer_->cells_filled(segment, destination, cells);
    }

    // One change of the screen together with what it shows (the records behind a
    // number): from the start of the scope to its end a signal handler on this thread
    // finds the cells changing, and at the end the observer hears of it even when no
    // cell changed. So a fatal end never shows the screen between the two.
    class WholeChange {
    public:
        explicit WholeChange(VideoMemory& video) : video_(video) {
            video_.whole_changes_.store(video_.whole_changes_.load(std::memory_order_relaxed) + 1,
                                        std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
        }
        ~WholeChange() {
            std::atomic_signal_fence(std::memory_order_seq_cst);
            video_.whole_changes_.store(video_.whole_changes_.load(std::memory_order_relaxed) - 1,
                                        std::memory_order_relaxed);
            if (video_.observer_) video_.observer_->cells_rewritten();
        }
        WholeChange(const WholeChange&) = delete;
        WholeChange& operator=(const WholeChange&) = delete;

    private:
        VideoMemory& video_;
    };

    void set_observer(VideoObserver* observer) { observer_ = observer; }
    // True while the cells are being changed: a signal handler on the thread that
    // changes them finds them half old and half new. The observer hears of a change
    // only once it is whole. Async-signal-safe.
    bool changing() const {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return changing_.load(std::memory_order_relaxed) || whole_changes_.load(std::memory_order_relaxed) != 0;
    }

private:
    void begin_change() {
        changing_.store(true, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    void end_change() {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        changing_.store(false, std::memory_order_relaxed);
    }

    static constexpr uint32_t cell_count = 2 * segment_bytes / 2;
    // B000h and B800h are each a 32 KB window; offsets wrap inside their window.
    static uint32_t cell_index(uint16_t segment, uint16_t offset) {
        const uint32_t base = segment == mono_segment ? 0 : segment_bytes / 2;
        return base + (offset % segment_bytes) / 2;
    }
    // Whether the run of cells from offset on ends before its window does.
    static bool inside_window(uint16_t offset, uint32_t cells) {
        return (offset % segment_bytes) / 2 + cells <= segment_bytes / 2;
    }

    struct Planes {
        std::array<uint16_t, cell_count> cells;
        std::array<uint8_t, cell_count> written;
    };
    // 96 KiB, zero until the run writes a cell.
    ZeroedPages<Planes> planes_ = zeroed_pages<Planes>();
    VideoObserver* observer_ = nullptr;
    std::atomic<bool> changing_{false};
    // WholeChange scopes open; plain loads and stores, on the thread that changes the cells.
    std::atomic<int> whole_changes_{0};
};

}  // namespace pc
