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
        const VideoMemory::WholeChange change(video);
        EXPECT_TRUE(video.changing());
        video.store_run(VideoMemory::colour_segment, 0, 0x07, digits);
        EXPECT_TRUE(video.changing()) << "a store inside the change ended it";
    }
    EXPECT_FALSE(video.changing());
    EXPECT_EQ(observer.heard, "stored while changing; rewritten; ");

    // The same text again changes no cell; the scope's end is still heard.
    observer.heard.clear();
    {
        const VideoMemory::WholeChange change(video);
        video.store_run(VideoMemory::colour_segment, 0, 0x07, digits);
    }
    EXPECT_EQ(observer.heard, "rewritten while changing; rewritten; ");
}

TEST(VideoMemoryWholeChange, AStoreOutsideOneEndsItsOwnChange) {
    VideoMemory video;
    HeardChanges observer(video);
    video.set_observer(&observer);
    video.store_run(VideoMemory::colour_segment, 0, 0x07, digits);
    EXPECT_FALSE(video.changing());
    EXPECT_EQ(observer.heard, "stored; ");
}

}  // namespace
