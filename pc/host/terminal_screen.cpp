#include "pc/host/terminal_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "pc/host/host_signals.h"
#include "pc/host/terminal_painter.h"

namespace pc::host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t cursor_hidden = 0x2000;
constexpr auto refresh_interval = std::chrono::milliseconds(50);  // about 20 refreshes a second
constexpr auto report_timeout = std::chrono::milliseconds(300);
// The clock is read once per this many changes, so a change costs no clock read.
constexpr int changes_per_clock_read = 32;
// Room for the largest paint, reserved up front so a paint at a fatal signal allocates nothing.
constexpr size_t paint_reserve = size_t{64} * 1024;

// Blocks SIGTTOU while it lives: a process put into the background meanwhile may
// still restore the terminal instead of being stopped for it.
class TerminalStopBlocked {
public:
    TerminalStopBlocked() {
        sigset_t stop{};
        sigemptyset(&stop);
        sigaddset(&stop, SIGTTOU);
        pthread_sigmask(SIG_BLOCK, &stop, &saved_);
    }
    ~TerminalStopBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    TerminalStopBlocked(const TerminalStopBlocked&) = delete;
    TerminalStopBlocked& operator=(const TerminalStopBlocked&) = delete;

private:
    sigset_t saved_{};
};

bool utf8_locale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        std::string text(value);
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
    }
    return false;
}

struct CursorReport {
    int row = 0, column = 0;  // 1-based; 0 when the terminal did not answer
};

// Finds ESC [ row ; column R in the bytes; everything else around it is typed keys.
bool take_cursor_report(std::string& bytes, CursorReport& report) {
    for (size_t start = bytes.find("\x1b["); start != std::string::npos; start = bytes.find("\x1b[", start + 1)) {
        size_t at = start + 2;
        int values[2] = {0, 0};
        bool well_formed = true;
        for (int field = 0; field < 2 && well_formed; ++field) {
            const size_t digits_start = at;
            while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && at - digits_start < 5) {
                values[field] = values[field] * 10 + (bytes[at] - '0');
                ++at;
            }
            const char expected = field == 0 ? ';' : 'R';
            well_formed = at > digits_start && at < bytes.size() && bytes[at] == expected;
            ++at;
        }
        if (!well_formed) continue;
        report = {values[0], values[1]};
        bytes.erase(start, at - start);
        return true;
    }
    return false;
}

class TerminalScreen final : public HostScreen {
public:
    TerminalScreen(VideoMemory& video, int fd, const termios& saved_modes)
        : video_(video), fd_(fd), saved_modes_(saved_modes) {
        out_.reserve(paint_reserve);
    }
    ~TerminalScreen() override {
        finish();
        close(fd_);
    }
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    void start() override {
        const ScreenWork work;
        take_modes();
        winsize size{};
        TerminalGeometry geometry;
        if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
            geometry.rows = size.ws_row;
            geometry.columns = size.ws_col;
        }
        CursorReport report = ask_cursor();
        if (report.row == 0) report = {geometry.rows, 1};  // no answer: column 1 of the bottom row
        report.row = std::min(report.row, geometry.rows);
        // Show the 25 rows so that the cursor stands on the same PC row it had.
        geometry.row_offset = geometry.rows < TerminalPainter::pc_rows
                                  ? geometry.rows - TerminalPainter::pc_rows
                                  : std::max(0, report.row - TerminalPainter::pc_rows);
        startup_cursor_.row = static_cast<uint8_t>(report.row - 1 - geometry.row_offset);
        startup_cursor_.column = static_cast<uint8_t>(std::min(report.column, TerminalPainter::pc_columns) - 1);
        cursor_ = startup_cursor_;
        painter_.emplace(video_, geometry, utf8_locale());
        painter_->set_cursor(cursor_.row, cursor_.column);
        last_paint_ = Clock::now();
    }

    CursorInfo startup_cursor() override { return startup_cursor_; }
    CursorInfo cursor() const override { return cursor_; }
    void set_cursor_shape(uint16_t shape) override {
        const ScreenWork work;
        cursor_.shape = shape;
        painter_->set_cursor_visible((shape & cursor_hidden) == 0);
        changed();
    }
    void set_cursor_position(uint8_t row, uint8_t column) override {
        const ScreenWork work;
        cursor_.row = row;
        cursor_.column = column;
        painter_->set_cursor(row, column);
        changed();
    }
    void bell() override {
        const ScreenWork work;
        painter_->ring_bell();
        changed();
    }
    void flush() override {
        const ScreenWork work;
        paint(false);
    }
    void finish() override {
        const ScreenWork work;
        if (finished_) return;
        finished_ = true;
        give_terminal_back();
    }
    void finish_at_fatal_signal() override {
        const ScreenWork work;
        // The cells are whole, but the last change may not have reached the painter.
        if (painter_ && !finished_) painter_->repaint_written();
        finish();
    }
    bool key_waiting() override {
        const ScreenWork work;
        if (typed_.empty()) read_typed(0);
        return !typed_.empty();
    }
    uint16_t read_key() override {
        const ScreenWork work;
        if (!key_waiting()) return 0;
        const auto key = static_cast<uint8_t>(typed_.front());
        typed_.erase(0, 1);
        return key;
    }

    void cell_stored(uint16_t segment, uint16_t offset) override {
        const ScreenWork work;
        note_text(segment, offset);
        painter_->cell_stored(segment, offset);
        changed();
    }
    void cells_stored(uint16_t segment, uint16_t destination, uint16_t cells) override {
        const ScreenWork work;
        if (cells != 0) note_text(segment, static_cast<uint16_t>(destination + 2 * (cells - 1)));
        painter_->cells_stored(segment, destination, cells);
        changed();
    }
    void cells_moved(uint16_t segment, uint16_t destination, uint16_t source, uint16_t cells) override {
        const ScreenWork work;
        // A scroll carries the last text written up with it.
        if (segment == shown_segment && last_text_offset_ >= source && last_text_offset_ < source + 2 * cells) {
            last_text_offset_ += destination - source;
        }
        painter_->cells_moved(segment, destination, source, cells);
        changed();
    }
    void cells_filled(uint16_t segment, uint16_t destination, uint16_t cells) override {
        const ScreenWork work;
        painter_->cells_filled(segment, destination, cells);
        changed();
    }

private:
    static constexpr uint16_t shown_segment = VideoMemory::colour_segment;
    static constexpr int row_bytes = TerminalPainter::pc_columns * 2;

    void note_text(uint16_t segment, uint16_t offset) {
        if (segment == shown_segment && offset < TerminalPainter::pc_rows * row_bytes) last_text_offset_ = offset;
    }

    // The terminal as the run found it, for whatever comes next: the screen's last
    // state, the cursor shown at the start of the line below the last text written,
    // and the saved modes.
    void give_terminal_back() {
        if (painter_) {
            // The terminal gets its cursor back as it had it before the run, also when
            // a fatal signal ends the run before the console could show it again.
            painter_->set_cursor_visible(true);
            // Behind the last text written, whatever the PC cursor: a stopped run
            // leaves it in front of the number it did not show.
            if (last_text_offset_ >= 0) {
                painter_->set_cursor(static_cast<uint8_t>(last_text_offset_ / row_bytes),
                                     static_cast<uint8_t>(last_text_offset_ % row_bytes / 2 + 1));
            }
            paint(true);
            // The shell's prompt starts on a line of its own.
            if (last_text_offset_ >= 0 || cursor_.column != 0) send("\r\n");
        }
        restore_modes();
    }

    void take_modes() {
        termios quiet = saved_modes_;
        // Typed keys neither echo nor wait for a line end; Ctrl+C still interrupts.
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
        quiet.c_cc[VMIN] = 0;
        quiet.c_cc[VTIME] = 0;
        const TerminalStopBlocked blocked;
        // Counted as taken first: a fatal end in between puts the saved modes back.
        modes_taken_ = true;
        tcsetattr(fd_, TCSANOW, &quiet);
    }

    // Coalesces: the terminal hears of the changes at most every refresh interval.
    void changed() {
        if (--changes_before_clock_ > 0) return;
        changes_before_clock_ = changes_per_clock_read;
        if (painter_->inside_move() || Clock::now() - last_paint_ < refresh_interval) return;
        paint(false);
    }

    void paint(bool at_end) {
        last_paint_ = Clock::now();
        if (terminal_lost_ || !painter_->has_changes()) return;
        // A job sent to the background meanwhile leaves the terminal alone until the end.
        if (!at_end && tcgetpgrp(fd_) != getpgrp()) return;
        out_.clear();
        painter_->paint(out_, at_end);
        if (at_end) {
            const TerminalStopBlocked blocked;
            send(out_);
        } else {
            send(out_);
        }
    }

    void send(std::string_view bytes) {
        while (!bytes.empty() && !terminal_lost_) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd writable{fd_, POLLOUT, 0};
                poll(&writable, 1, -1);
            } else {
                terminal_lost_ = true;  // hung up: nothing more to show
            }
        }
    }

    // Keys typed ahead are waiting in the terminal: read what is there within the wait.
    void read_typed(int wait_ms) {
        pollfd readable{fd_, POLLIN, 0};
        if (poll(&readable, 1, wait_ms) <= 0 || (readable.revents & POLLIN) == 0) return;
        char buffer[256];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) typed_.append(buffer, static_cast<size_t>(n));
    }

    CursorReport ask_cursor() {
        send("\x1b[6n");
        CursorReport report;
        const auto deadline = Clock::now() + report_timeout;
        while (!take_cursor_report(typed_, report)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            read_typed(static_cast<int>(left.count()));
        }
        return report;
    }

    void restore_modes() {
        if (!modes_taken_) return;
        const TerminalStopBlocked blocked;
        // Keys read along with the cursor report go back to the terminal for the shell.
        for (const char key : typed_) ioctl(fd_, TIOCSTI, &key);
        typed_.clear();
        tcsetattr(fd_, TCSANOW, &saved_modes_);
    }

    VideoMemory& video_;
    int fd_;
    termios saved_modes_;
    std::optional<TerminalPainter> painter_;
    CursorInfo startup_cursor_{0x0607, 24, 0};
    CursorInfo cursor_{0x0607, 24, 0};
    std::string out_;
    std::string typed_;
    Clock::time_point last_paint_;
    int changes_before_clock_ = changes_per_clock_read;
    int last_text_offset_ = -1;  // the last cell of the shown page the run wrote
    bool modes_taken_ = false;
    bool finished_ = false;
    bool terminal_lost_ = false;
};

}  // namespace

std::unique_ptr<HostScreen> open_terminal_screen(VideoMemory& video) {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    termios saved{};
    // A background job treats the terminal as absent: it is never stopped for it.
    if (!isatty(fd) || tcgetpgrp(fd) != getpgrp() || tcgetattr(fd, &saved) != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<TerminalScreen>(video, fd, saved);
}

}  // namespace pc::host
