#include "pc/host/screen/terminal_screen.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "pc/host/dos/host_environment.h"
#include "pc/host/process/host_signals.h"
#include "pc/host/process/threads.h"
#include "pc/host/screen/screen_hold.h"
#include "pc/host/screen/screen_thread.h"
#include "pc/host/screen/standard_error_screen.h"
#include "pc/host/screen/terminal_input.h"
#include "pc/host/screen/terminal_job_control.h"
#include "pc/host/screen/terminal_link.h"
#include "pc/host/screen/terminal_modes.h"
#include "pc/host/screen/terminal_painter.h"
#include "pc/host/screen/terminal_stop_blocked.h"

namespace pc::host {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint16_t cursor_hidden = 0x2000;
constexpr auto refresh_interval = milliseconds(50);  // about 20 refreshes a second
// Capacity for the largest paint, reserved up front so a paint at a fatal signal
// allocates nothing.
constexpr size_t paint_reserve = size_t{64} * 1024;

bool utf8_locale(const std::vector<std::string>& environment) {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const std::string_view value = environment_value(environment, name);
        if (value.empty()) continue;
        std::string text(value);
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
    }
    return false;
}

// A terminal that cannot be told where to draw: TERM=dumb, or no TERM at all.
bool dumb_terminal(const std::vector<std::string>& environment) {
    const std::string_view term = environment_value(environment, "TERM");
    return term.empty() || term == "dumb";
}

class TerminalScreen final : public HostScreen {
public:
    TerminalScreen(VideoMemory& video, int fd, const termios& found, const std::vector<std::string>& environment)
        : video_(video), link_(fd), kind_(dumb_terminal(environment) ? TerminalKind::dumb : TerminalKind::addressable),
          utf8_(utf8_locale(environment)), modes_(fd, found), job_control_(fd) {
        out_.reserve(paint_reserve);
    }
    // The link, declared first, closes the terminal last.
    ~TerminalScreen() override {
        finish();
        thread_.reset();
        link_.watch_signals(nullptr);
        signals_.reset();
    }
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    // The terminal's signals are routed before its modes are touched, so a Ctrl+Z that
    // comes early still finds the modes restored.
    void start() override {
        const ScreenWork work;
        signals_.emplace();
        link_.watch_signals(&*signals_);
        modes_.apply();
        TerminalGeometry geometry = measured_geometry();
        CursorReport report = kind_ == TerminalKind::dumb ? CursorReport{} : link_.ask_cursor();
        const bool answered = report.row != 0;
        if (!answered) report = {geometry.rows, 1};  // no answer: column 1 of the bottom row
        report.row = std::min(report.row, geometry.rows);
        // Show the 25 rows so that the cursor stands on the same PC row it had.
        geometry.row_offset = geometry.rows < TerminalPainter::pc_rows
                                  ? geometry.rows - TerminalPainter::pc_rows
                                  : std::max(0, report.row - TerminalPainter::pc_rows);
        cursor_.row = static_cast<uint8_t>(report.row - 1 - geometry.row_offset);
        cursor_.column = static_cast<uint8_t>(std::min(report.column, TerminalPainter::pc_columns) - 1);
        painter_.emplace(video_, geometry, utf8_, kind_);
        painter_->set_cursor(cursor_.row, cursor_.column);
        if (answered) painter_->cursor_reported();
        if (signals_->routed()) thread_.emplace(signals_->descriptor(), refresh_interval, [this] { tick(); });
    }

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
    // From the run's thread or an interrupt routine on another: the bell is rung by
    // whoever acquires the hold next, like every other change of the screen.
    void bell() override {
        bell_due_.store(true, std::memory_order_relaxed);
        attention_.store(true, std::memory_order_relaxed);
    }
    void flush() override {
        const ScreenWork work;
        changed();
    }
    void run_waits() override {
        const ScreenWork work;
        changed();
        hold_.release();
    }
    void run_resumes() override {
        const ScreenWork work;
        // Not acquired: the work's end ends the process.
        acquire_hold_unless_fatal_signal_waits();
    }
    void set_before_refresh(std::function<void()> action) override { before_refresh_ = std::move(action); }

    void finish() override {
        const ScreenWork work;
        if (acquire_hold_unless_fatal_signal_waits()) finish_acquired();
    }
    // The hold for the run, waiting while the screen's thread has it; false once a
    // fatal signal waits for this screen work, since that thread may be stuck on output
    // suspended by Ctrl+S, which would keep the signal waiting for good.
    bool acquire_hold_unless_fatal_signal_waits() {
        while (!hold_.acquire_within(fatal_signal_look)) {
            if (fatal_signal_waiting()) return false;
        }
        return true;
    }
    void finish_at_fatal_signal() override {
        const ScreenWork work;
        // Output suspended by Ctrl+S must not keep the process from ending: from here on
        // the terminal is waited on no longer than the bound.
        link_.limit_waits(Clock::now() + fatal_hold_bound);
        if (!hold_.acquire_within(fatal_hold_bound)) {
            // The screen's thread is stuck on the terminal: its modes at least are restored.
            if (modes_.ours()) modes_.restore();
            return;
        }
        // The cells are whole, but the last change may not have reached the painter.
        if (painter_ && !finished_) painter_->repaint_written();
        finish_acquired();
    }
    void give_modes_back_at_fault() noexcept override {
        if (modes_.ours()) modes_.restore();
    }
    bool waits_on_terminal() const override { return true; }
    void end_coming() noexcept override { link_.limit_waits_unless_limited(Clock::now() + fatal_hold_bound); }
    bool key_waiting() override {
        const ScreenWork work;
        if (!modes_.ours()) return false;  // a read in the background would stop the process
        if (!link_.input().key_waiting()) link_.read_terminal(0);
        return link_.input().key_waiting();
    }
    uint16_t read_key() override {
        const ScreenWork work;
        if (!key_waiting()) return 0;
        return static_cast<uint8_t>(link_.input().take_key());
    }

    void cell_stored(uint16_t segment, uint16_t offset) override {
        const ScreenWork work;
        painter_->cell_stored(segment, offset);
        changed();
    }
    void cells_stored(uint16_t segment, uint16_t destination, uint16_t cells) override {
        const ScreenWork work;
        painter_->cells_stored(segment, destination, cells);
        changed();
    }
    void cells_moved(uint16_t segment, uint16_t destination, uint16_t source, uint16_t cells) override {
        const ScreenWork work;
        painter_->cells_moved(segment, destination, source, cells);
        changed();
    }
    void cells_filled(uint16_t segment, uint16_t destination, uint16_t cells) override {
        const ScreenWork work;
        painter_->cells_filled(segment, destination, cells);
        changed();
    }
    void cells_rewritten() override {
        const ScreenWork work;
        changed();
    }

private:
    // One relaxed load per change: the screen's thread says when a refresh is due or
    // the terminal has news, and the run serves it here, with video memory at rest.
    void changed() {
        if (attention_.load(std::memory_order_relaxed) && !painter_->inside_move()) serve(true);
    }

    // On the screen's thread, every refresh interval and at each signal: it serves the
    // terminal itself while the run waits, or asks the run to.
    void tick() {
        signals_->collect();
        if (hold_.try_acquire_for_thread()) {
            if (!finished_) serve(false);
            hold_.release_from_thread();
        } else {
            attention_.store(true, std::memory_order_relaxed);
        }
    }

    // With the hold: acts on the terminal's signals, then shows what changed.
    void serve(bool on_run_thread) {
        if (finished_) return;
        attention_.store(false, std::memory_order_relaxed);
        const TerminalEvents events = signals_->take_events();
        // The file has every record the screen shows: the write-behind's buffer is
        // flushed to the host first.
        if (on_run_thread && before_refresh_ && (events.bits != 0 || painter_->has_changes())) before_refresh_();
        if (events.has(TerminalEvents::stop)) {
            // At a stop the run waits for no late answer: what has come of it is dropped,
            // and the stop comes at once.
            if (modes_.ours()) release_terminal(false);
            job_control_.stop(signals_->stop_signal());
        }
        if (job_control_.resume_due(events, modes_.ours() || link_.lost())) resume_terminal();
        // A dumb terminal keeps its line: there is nothing to place.
        if (events.has(TerminalEvents::resize) && modes_.ours() && kind_ == TerminalKind::addressable) place_again();
        if (bell_due_.exchange(false, std::memory_order_relaxed)) painter_->ring_bell();
        paint(false);
    }

    void finish_acquired() {
        if (finished_) return;
        finished_ = true;
        if (!painter_) {
            // Ended while starting: the modes, if they were applied, are restored.
            if (modes_.ours()) modes_.restore();
            return;
        }
        if (!modes_.ours()) {
            // Released at a stop and never resumed: the run ended in the background, and
            // its screen is shown where a run without a terminal shows it.
            const TerminalStopBlocked blocked;  // standard error may be the terminal, not ours now
            show_screen_on_standard_error(video_);
            return;
        }
        // The terminal gets its cursor back as it had it before the run, also when a
        // fatal signal ends the run before the console could show it again.
        painter_->set_cursor_visible(true);
        if (bell_due_.exchange(false, std::memory_order_relaxed)) painter_->ring_bell();
        release_terminal();
    }

    // Going on after a stop, in the foreground: the run's modes again, and everything
    // the run wrote drawn around the cursor's row.
    void resume_terminal() {
        if (modes_.apply()) place_again();
    }

    // Asks where the cursor stands and puts the row the painter left the cursor on
    // there (after a stop: the row of the last text written). The size is read once
    // the answer is in, so both tell of the same terminal; a resize meanwhile asks
    // again, so the rows are placed by the last answer only, as long as the round stays
    // within the hold's bound that a fatal end outwaits.
    void place_again() {
        const Clock::time_point first_asked = Clock::now();
        for (int asked = 1;; ++asked) {
            const CursorReport report = kind_ == TerminalKind::addressable ? link_.ask_cursor() : CursorReport{};
            const TerminalGeometry geometry = measured_geometry();
            signals_->collect();
            if (kind_ == TerminalKind::addressable && signals_->take_resize() && asked < most_questions_at_once &&
                Clock::now() - first_asked + longest_question <= longest_hold_for_questions) {
                continue;
            }
            painter_->retake(geometry.rows, geometry.columns, report.row);
            return;
        }
    }

    TerminalGeometry measured_geometry() const {
        winsize size{};
        TerminalGeometry geometry;
        if (ioctl(link_.descriptor(), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
            geometry.rows = size.ws_row;
            geometry.columns = size.ws_col;
        }
        return geometry;
    }

    // The last state, the cursor shown below the last text, the late cursor report
    // read off the terminal, the keys read along with it returned to the shell, and the
    // modes the run set restored. Without waiting for the late report, what has come of
    // it is dropped.
    void release_terminal(bool wait_for_late_report = true) {
        const TerminalStopBlocked blocked;
        out_.clear();
        painter_->release(out_);
        link_.send(out_);
        if (wait_for_late_report) {
            link_.drop_late_report();
        } else {
            link_.forget_late_report();
        }
        link_.return_keys_to_shell();
        modes_.restore();
    }

    void paint(bool at_end) {
        if (!modes_.ours() || link_.lost() || !painter_->has_changes()) return;
        // A job sent to the background meanwhile leaves the terminal alone.
        if (!at_end && !in_foreground(link_.descriptor())) return;
        out_.clear();
        painter_->paint(out_, at_end);
        link_.send(out_);
    }

    VideoMemory& video_;
    TerminalLink link_;
    TerminalKind kind_;
    bool utf8_;
    TerminalModes modes_;
    JobControl job_control_;
    std::optional<TerminalPainter> painter_;
    CursorInfo cursor_{0x0607, 24, 0};
    std::string out_;
    std::function<void()> before_refresh_;
    bool finished_ = false;

    ScreenHold hold_;
    std::atomic<bool> attention_{false};
    std::atomic<bool> bell_due_{false};
    std::optional<TerminalSignals> signals_;
    std::optional<ScreenThread> thread_;
};

}  // namespace

std::unique_ptr<HostScreen> open_terminal_screen(VideoMemory& video, const std::vector<std::string>& environment) {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    termios found{};
    // A background job treats the terminal as absent: it is never stopped for it.
    if (!isatty(fd) || !in_foreground(fd) || tcgetattr(fd, &found) != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<TerminalScreen>(video, fd, found, environment);
}

}  // namespace pc::host
