// Video memory's changes as a signal handler on the changing thread and the observer
// see them.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "pc/video_memory.h"

namespace {

using pc::VideoMemory;

// Notes each change heard, and whether the cells were still changing then.
class HeardChanges final : public pc::VideoObserver {
public:
    explicit HeardChanges(const VideoMemory& video) : video_(video) {}
    void cell_stored(uint16_t, uint16_t) override { note("stored"); }
    void cells_stored(uint16_t, uint16_t, uint16_t) override { note("stored"); }
    void cells_moved(uint16_t, uint16_t, uint16_t, uint16_t) override { note("moved"); }
    void cells_filled(uint16_t, uint16_t, uint16_t) override { note("filled"); }
    void cells_rewritten() override { note("rewritten"); }
    std::string heard;

private:
    // Asks the video memory at the moment of the call, so the text shows not only which notices
    // came and in what order but also whether each came before or after the change had ended.
    void note(const char* what) {
        heard += what;
        heard += video_.changing() ? " while changing; " : "; ";
    }
    const VideoMemory& video_;
};

constexpr std::array<uint8_t, 3> digits = {'0', '4', '2'};

TEST(VideoMemoryWholeChange, StaysChangingUntilItsEndAndIsHeardThereAlsoWithoutAChangedCell) {
    VideoMemory video;
    HeardChanges observer(video);
    video.set_observer(&observer);
    {
        // Lives until the closing brace; the checks after the block see the state its destructor
        // leaves.
        const VideoMemory::WholeChange change(video);
        EXPECT_TRUE(video.changing());
        video.store_run(VideoMemory::colour_segment, 0, 0x07, digits);
        EXPECT_TRUE(video.changing()) << "a store inside the change ended it";
    }
    EXPECT_FALSE(video.changing());
    // The first notice is the run stored inside the scope, the second comes from the scope's end,
    // when changing() is already false.
    EXPECT_EQ(observer.heard, "stored while changing; rewritten; ");

    // The same text again changes no cell; the scope's end is still heard.
    observer.heard.clear();
    {
        const VideoMemory::WholeChange change(video);
        video.store_run(VideoMemory::colour_segment, 0, 0x07, digits);
    }
    // A run that changes no cell is reported as a rewrite, not as a store, and the scope's end
    // then adds its own notice.
    EXPECT_EQ(observer.heard, "rewritten while changing; rewritten; ");
}

TEST(VideoMemoryWholeChange, AStoreOutsideOneEndsItsOwnChange) {
    VideoMemory video;
    HeardChanges observer(video);
    video.set_observer(&observer);
    video.store_run(VideoMemory::colour_segment, 0, 0x07, digits);
    EXPECT_FALSE(video.changing());
    // With no scope around it the store is heard once, after its change has ended, and no rewrite
    // follows.
    EXPECT_EQ(observer.heard, "stored; ");
}

// Moves and fills against a model that takes them cell by cell, in ascending order,
// each offset wrapping inside its 32 KB window: within the window, across its end,
// overlapping either way, in both segments.
TEST(VideoMemoryMoves, AreCellByCellInAscendingOrderWithOffsetsWrapping) {
    constexpr uint32_t window_cells = VideoMemory::segment_bytes / 2;
    struct Model {
        // The expected state: a store sets a cell's written flag, a fill clears it, and a move
        // carries it along with the cell.
        std::array<uint16_t, window_cells> cells{};
        std::array<bool, window_cells> written{};
        // Turns a byte offset into a cell number inside the window: 0x7FFA plus three cells is
        // 0x8000, which wraps to cell 0.
        static uint32_t index(uint16_t offset) { return (offset % VideoMemory::segment_bytes) / 2; }
    };
    struct Step {
        const char* what;
        bool fill;
        uint16_t destination;
        uint16_t source;  // or the filling cell
        uint16_t cells;
    };
    // The steps run one after another on the same memory, so each starts from what the one before
    // left. The move to 0x7FF0 puts 8 cells before the window's end and 22 at its start; the move
    // from 0x7FE0 reads 16 and 24; the last fill writes 3 and 6.
    const std::array<Step, 8> steps = {{
        {"a scroll's move up", false, 0, 160, 23 * 80},
        {"up by one cell, overlapping", false, 40, 42, 300},
        {"down by one cell, overlapping: the first cell repeats", false, 602, 600, 50},
        {"down, apart", false, 4000, 100, 40},
        {"out of the window's end", false, 0x7FF0, 200, 30},
        {"from across the window's end", false, 1000, 0x7FE0, 40},
        {"a fill inside", true, 320, 0x0720, 80},
        {"a fill across the window's end", true, 0x7FFA, 0x1F41, 9},
    }};
    for (const uint16_t segment : {VideoMemory::colour_segment, VideoMemory::mono_segment}) {
        VideoMemory video;
        Model model;
        // Every cell its own value, and every other one written.
        for (uint32_t i = 0; i < window_cells; i += 2) {
            const auto offset = static_cast<uint16_t>(2 * i);
            // The factor 7 is odd, so the values stay distinct when cut to 16 bits, and with an
            // even i they are odd, hence never the 0 expected of the cells left alone.
            const auto cell = static_cast<uint16_t>(i * 7 + 1);
            video.store(segment, offset, cell);
            model.cells[i] = cell;
            model.written[i] = true;
        }
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.what) + (segment == VideoMemory::mono_segment ? ", B000h" : ", B800h"));
            for (uint32_t i = 0; i < step.cells; ++i) {
                const uint32_t to = Model::index(static_cast<uint16_t>(step.destination + 2 * i));
                if (step.fill) {
                    model.cells[to] = step.source;
                    model.written[to] = false;
                } else {
                    // Read after the earlier cells were written, which is what makes an
                    // overlapping move down repeat: from 600 to 602, cell 300 goes into 301, then
                    // 301 into 302.
                    const uint32_t from = Model::index(static_cast<uint16_t>(step.source + 2 * i));
                    model.cells[to] = model.cells[from];
                    model.written[to] = model.written[from];
                }
            }
            if (step.fill) {
                video.fill(segment, step.destination, step.source, step.cells);
            } else {
                video.move(segment, step.destination, step.source, step.cells);
            }
            // The whole window is compared, so a write outside the step's range counts too, and a
            // failure gives one number instead of a message for each cell.
            uint32_t differing = 0;
            for (uint32_t i = 0; i < window_cells; ++i) {
                const auto offset = static_cast<uint16_t>(2 * i);
                if (video.load(segment, offset) != model.cells[i] || video.written(segment, offset) != model.written[i]) {
                    ++differing;
                }
            }
            EXPECT_EQ(differing, 0U);
        }
    }
}

}  // namespace
