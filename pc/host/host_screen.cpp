#include "pc/host/host_screen.h"

#include <unistd.h>

#include <string>

#include "pc/host/host_signals.h"
#include "pc/host/terminal_screen.h"
#include "pc/screen_text.h"

namespace pc::host {

namespace {

// With no terminal to show it on, the screen goes to standard error at the end: the
// rows that the run wrote.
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
    bool key_waiting() override { return false; }
    uint16_t read_key() override { return 0; }
    void flush() override {}
    void finish() override {
        const ScreenWork work;
        if (finished_) return;
        finished_ = true;
        const std::string text = written_screen_text(video_);
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    // A fatal signal that came while the cells changed ends the process here.
    void cell_stored(uint16_t, uint16_t) override { const ScreenWork work; }
    void cells_stored(uint16_t, uint16_t, uint16_t) override { const ScreenWork work; }
    void cells_moved(uint16_t, uint16_t, uint16_t, uint16_t) override { const ScreenWork work; }
    void cells_filled(uint16_t, uint16_t, uint16_t) override { const ScreenWork work; }

private:
    VideoMemory& video_;
    CursorInfo cursor_{0x0607, 24, 0};
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<HostScreen> HostScreen::open(VideoMemory& video) {
    if (std::unique_ptr<HostScreen> terminal = open_terminal_screen(video)) return terminal;
    return std::make_unique<StandardErrorScreen>(video);
}

}  // namespace pc::host
