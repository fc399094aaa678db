/*
 * Stands in for a display when there is no terminal: it remembers the cursor for the run to ask
 * back, offers no keys and shows nothing until the end. finish() then turns video memory into text
 * and writes it to standard error in one go. The free function that does this needs no screen
 * object, so it can also be called on its own.
 */
#include "pc/host/screen/standard_error_screen.h"

#include <array>
#include <string_view>

#include "pc/host/process/host_signals.h"
#include "pc/host/process/standard_error.h"
#include "pc/screen_text.h"

namespace pc::host {

namespace {

class StandardErrorScreen final : public HostScreen {
public:
    explicit StandardErrorScreen(VideoMemory& video) : video_(video) {}

    void set_cursor_shape(uint16_t shape) override { cursor_.shape = shape; }
    void set_cursor_position(uint8_t row, uint8_t column) override {
        cursor_.row = row;
        cursor_.column = column;
    }
    CursorInfo cursor() const override { return cursor_; }
    void bell() override {}
    // With no keyboard behind this screen no key is ever waiting, and read_key() returns 0 at once
    // instead of blocking.
    bool key_waiting() override { return false; }
    uint16_t read_key() override { return 0; }
    void flush() override {}
    void finish() override {
        const ScreenWork work;
        // A second call writes nothing; the flag is set before the output, so the text is not
        // started twice.
        if (finished_) return;
        finished_ = true;
        show_screen_on_standard_error(video_);
    }
    // A fatal signal that came while the cells changed ends the process here.
    void cell_stored(uint16_t, uint16_t) override { const ScreenWork work; }
    void cells_stored(uint16_t, uint16_t, uint16_t) override { const ScreenWork work; }
    void cells_moved(uint16_t, uint16_t, uint16_t, uint16_t) override { const ScreenWork work; }
    void cells_filled(uint16_t, uint16_t, uint16_t) override { const ScreenWork work; }
    void cells_rewritten() override { const ScreenWork work; }

private:
    VideoMemory& video_;
    // What cursor() answers until the run sets a shape or a position.
    CursorInfo cursor_{0x0607, 24, 0};
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<HostScreen> open_standard_error_screen(VideoMemory& video) {
    return std::make_unique<StandardErrorScreen>(video);
}

// On the stack, not the heap: a fatal signal may have come inside the allocator.
void show_screen_on_standard_error(const VideoMemory& video) noexcept {
    std::array<char, screen_text_capacity> text;
    // The array is left uninitialised, so only the length that the fill reports may be read from
    // it.
    write_to_standard_error(std::string_view(text.data(), fill_written_screen_text(video, text)));
}

}  // namespace pc::host
