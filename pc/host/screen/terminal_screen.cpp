#include "pc/host/screen/terminal_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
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
#include "pc/host/screen/terminal_modes.h"
#include "pc/host/screen/terminal_painter.h"
#include "pc/host/screen/terminal_stop_blocked.h"

namespace pc::host {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint16_t cursor_hidden = 0x2000;
constexpr auto refresh_interval = milliseconds(50);  // about 20 refreshes a second
// Room for the largest paint, reserved up front so a paint at a fatal signal allocates nothing.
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
        : video_(video), fd_(fd), kind_(dumb_terminal(environment) ? TerminalKind::dumb : TerminalKind::addressable),
          utf8_(utf8_locale(environment)), modes_(fd, found) {
        out_.reserve(paint_reserve);
        // Writes never block: a wait for room is a poll that a fatal signal can end
        // (send), so output held by Ctrl+S cannot keep the process from ending.
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~TerminalScreen() override {
        finish();
        thread_.reset();
        signals_.reset();
        close(fd_);
    }
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    // The terminal's signals are routed before its modes are touched, so a Ctrl+Z that
    // comes early still finds the modes put back.
    void start() override {
        const ScreenWork work;
        signals_.emplace();
        modes_.take();
        TerminalGeometry geometry = measured_geometry();
        CursorReport report = kind_ == TerminalKind::dumb ? CursorReport{} : ask_cursor();
        if (report.row == 0) report = {geometry.rows, 1};  // no answer: column 1 of the bottom row
        report.row = std::min(report.row, geometry.rows);
        // Show the 25 rows so that the cursor stands on the same PC row it had.
        geometry.row_offset = geometry.rows < TerminalPainter::pc_rows
                                  ? geometry.rows - TerminalPainter::pc_rows
                                  : std::max(0, report.row - TerminalPainter::pc_rows);
        cursor_.row = static_cast<uint8_t>(report.row - 1 - geometry.row_offset);
        cursor_.column = static_cast<uint8_t>(std::min(report.column, TerminalPainter::pc_columns) - 1);
        painter_.emplace(video_, geometry, utf8_, kind_);
        painter_->set_cursor(cursor_.row, cursor_.column);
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
    // whoever holds the screen next, like every other change of it.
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
        hold_.give_up();
    }
    void run_resumes() override {
        const ScreenWork work;
        // Given up: the work's end ends the process.
        take_hold_unless_fatal_signal_waits();
    }
    void set_before_refresh(std::function<void()> action) override { before_refresh_ = std::move(action); }

    void finish() override {
        const ScreenWork work;
        if (take_hold_unless_fatal_signal_waits()) finish_held();
    }
    // The hold for the run, waiting while the screen's thread has it; false once a
    // fatal signal waits for this screen work, since that thread may be stuck on output
    // held by Ctrl+S, which would keep the signal waiting for good.
    bool take_hold_unless_fatal_signal_waits() {
        while (!hold_.take_within(fatal_signal_look)) {
            if (fatal_signal_waiting()) return false;
        }
        return true;
    }
    void finish_at_fatal_signal() override {
        const ScreenWork work;
        // Output held by Ctrl+S must not keep the process from ending: from here on
        // the terminal is waited on no longer than the bound.
        ending_by_.store((Clock::now() + fatal_hold_bound).time_since_epoch().count(), std::memory_order_relaxed);
        if (!hold_.take_within(fatal_hold_bound)) {
            // The screen's thread is stuck on the terminal: its modes at least go back.
            if (modes_.ours()) modes_.put_back();
            return;
        }
        // The cells are whole, but the last change may not have reached the painter.
        if (painter_ && !finished_) painter_->repaint_written();
        finish_held();
    }
    bool key_waiting() override {
        const ScreenWork work;
        if (!modes_.ours()) return false;  // a read in the background would stop the process
        if (!input_.key_waiting()) read_terminal(0);
        return input_.key_waiting();
    }
    uint16_t read_key() override {
        const ScreenWork work;
        if (!key_waiting()) return 0;
        return static_cast<uint8_t>(input_.take_key());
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
        signals_->take_in();
        if (hold_.try_take_for_thread()) {
            if (!finished_) serve(false);
            hold_.give_back_from_thread();
        } else {
            attention_.store(true, std::memory_order_relaxed);
        }
    }

    // With the hold: acts on the terminal's signals, then shows what changed.
    void serve(bool on_run_thread) {
        if (finished_) return;
        attention_.store(false, std::memory_order_relaxed);
        const TerminalEvents events = signals_->take_events();
        // The file holds every record the screen shows: what write-behind gathered
        // goes to the host first.
        if (on_run_thread && before_refresh_ && (events.bits != 0 || painter_->has_changes())) before_refresh_();
        if (events.has(TerminalEvents::stop)) suspend(signals_->stop_signal());
        // A shell's fg of a run that goes on in the background sends no continue: the
        // foreground is looked for on every tick until it comes back.
        if (events.has(TerminalEvents::go_on) || given_back_at_stop_) take_again();
        // A dumb terminal keeps its line: there is nothing to place.
        if (events.has(TerminalEvents::resize) && modes_.ours() && kind_ == TerminalKind::addressable) place_again();
        if (bell_due_.exchange(false, std::memory_order_relaxed)) painter_->ring_bell();
        paint(false);
    }

    void finish_held() {
        if (finished_) return;
        finished_ = true;
        if (!painter_) {
            // Ended while starting: the modes, if they were taken, go back as they were.
            if (modes_.ours()) modes_.put_back();
            return;
        }
        if (!modes_.ours()) {
            // Given back at a stop and never taken again: the run ended in the
            // background, and its screen goes where a run without a terminal puts it.
            const TerminalStopBlocked blocked;  // standard error may be the terminal, not ours now
            show_screen_on_standard_error(video_);
            return;
        }
        // The terminal gets its cursor back as it had it before the run, also when a
        // fatal signal ends the run before the console could show it again.
        painter_->set_cursor_visible(true);
        if (bell_due_.exchange(false, std::memory_order_relaxed)) painter_->ring_bell();
        give_back();
    }

    // Ctrl+Z and its kind: the terminal as the run found it, then the stop.
    void suspend(int number) {
        if (modes_.ours()) give_back(false);
        given_back_at_stop_ = true;
        stop_by(number);
    }

    // Going on after a stop: in the foreground the terminal is taken again and
    // everything the run wrote is drawn around the cursor's row; in the background it
    // is left alone until the next continue.
    void take_again() {
        if (modes_.ours() || terminal_lost_ || !in_foreground(fd_)) return;
        given_back_at_stop_ = false;
        if (!modes_.take()) return;
        place_again();
    }

    // Asks where the cursor stands and puts the row of the last text written there.
    // The size is read once the answer is in, so both tell of the same terminal; a
    // resize meanwhile asks again, so the rows are placed by the last answer only, as
    // long as the round stays within the hold's bound that a fatal end outwaits.
    void place_again() {
        const Clock::time_point first_asked = Clock::now();
        for (int asked = 1;; ++asked) {
            const CursorReport report = kind_ == TerminalKind::addressable ? ask_cursor() : CursorReport{};
            TerminalGeometry geometry = measured_geometry();
            signals_->take_in();
            if (kind_ == TerminalKind::addressable && signals_->take_resize() && asked < most_questions_at_once &&
                Clock::now() - first_asked + longest_question <= longest_hold_for_questions) {
                continue;
            }
            if (kind_ == TerminalKind::addressable) {
                const int row = report.row == 0 ? geometry.rows : std::min(report.row, geometry.rows);
                geometry.row_offset = row - 1 - painter_->anchor_row();
            }
            painter_->retake(geometry);
            return;
        }
    }

    TerminalGeometry measured_geometry() const {
        winsize size{};
        TerminalGeometry geometry;
        if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
            geometry.rows = size.ws_row;
            geometry.columns = size.ws_col;
        }
        return geometry;
    }

    // The last state, the cursor shown below the last text, the late cursor report
    // taken off the terminal, the keys read along with it handed back, and the modes
    // the run set put back. At a stop the run waits for no late report: what has come
    // of it is dropped, and the stop comes at once.
    void give_back(bool wait_for_late_report = true) {
        const TerminalStopBlocked blocked;
        out_.clear();
        painter_->release(out_);
        send(out_);
        if (wait_for_late_report) {
            drop_late_report();
        } else if (input_.late_answer_until()) {
            read_terminal(0);
            input_.stop_awaiting();
        }
        // Where the kernel refuses to push keys back, they are dropped.
        for (const char key : input_.keys_left()) ioctl(fd_, TIOCSTI, &key);
        input_.clear();
        modes_.put_back();
    }

    void paint(bool at_end) {
        if (!modes_.ours() || terminal_lost_ || !painter_->has_changes()) return;
        // A job sent to the background meanwhile leaves the terminal alone.
        if (!at_end && !in_foreground(fd_)) return;
        out_.clear();
        painter_->paint(out_, at_end);
        send(out_);
    }

    void send(std::string_view bytes) {
        const TerminalStopBlocked blocked;
        while (!bytes.empty() && !terminal_lost_) {
            // Held output (Ctrl+S) would keep a waiting fatal signal waiting for good;
            // its own end paints the whole screen again.
            if (fatal_signal_waiting()) return;
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                if (!wait_until_writable()) terminal_lost_ = true;  // held past a fatal end's bound
            } else {
                terminal_lost_ = true;  // hung up: nothing more to show
            }
        }
    }

    std::optional<Clock::time_point> ending_by() const {
        const Clock::rep ticks = ending_by_.load(std::memory_order_relaxed);
        if (ticks == 0) return std::nullopt;
        return Clock::time_point(Clock::duration(ticks));
    }

    // Without end, but at a fatal end only until its bound.
    bool wait_until_writable() const {
        int timeout_ms = -1;
        if (const std::optional<Clock::time_point> bound = ending_by()) {
            const auto left = std::chrono::ceil<milliseconds>(*bound - Clock::now());
            if (left.count() <= 0) return false;
            timeout_ms = static_cast<int>(left.count());
        }
        pollfd writable{fd_, POLLOUT, 0};
        return poll_unless_fatal_signal_waits(writable, timeout_ms) >= 0 || errno == EINTR;
    }

    // Keys typed ahead are waiting in the terminal: read what is there within the wait.
    // A stop asked for meanwhile ends the wait, and so does a fatal end that has no
    // room left for more; false then.
    bool read_terminal(int wait_ms) {
        const TerminalStopBlocked blocked;
        std::array<pollfd, 2> readable{{{fd_, POLLIN, 0}, {signals_ ? signals_->descriptor() : -1, POLLIN, 0}}};
        if (poll(readable.data(), readable.size(), wait_ms) <= 0) return true;
        if (readable[1].revents != 0) {
            signals_->take_in();
            if (signals_->stop_asked()) return false;
        }
        if ((readable[0].revents & POLLIN) == 0) return true;
        char buffer[256];
        // At a fatal end, no more than the input takes without allocating.
        const size_t most = ending_by() ? std::min(sizeof buffer, input_.room()) : sizeof buffer;
        if (most == 0) return false;
        const ssize_t n = ::read(fd_, buffer, most);
        if (n > 0) input_.received(std::string_view(buffer, static_cast<size_t>(n)));
        return true;
    }

    CursorReport ask_cursor() {
        drop_late_report();  // an old answer must not pass for the new one
        send("\x1b[6n");
        const auto asked = Clock::now();
        for (;;) {
            if (const std::optional<CursorReport> report = input_.take_answer()) return *report;
            const auto left = std::chrono::duration_cast<milliseconds>(asked + cursor_question_timeout - Clock::now());
            if (left.count() <= 0 || !read_terminal(static_cast<int>(left.count()))) {
                input_.await_late_answer(asked + late_answer_limit);
                return {};
            }
        }
    }

    // Waits for an answer that missed its timeout, until it comes or may no longer.
    void drop_late_report() {
        while (const std::optional<Clock::time_point> until = input_.late_answer_until()) {
            const auto left = std::chrono::duration_cast<milliseconds>(*until - Clock::now());
            if (left.count() <= 0 || !read_terminal(static_cast<int>(left.count()))) {
                input_.stop_awaiting();
                break;
            }
        }
    }

    VideoMemory& video_;
    int fd_;
    TerminalKind kind_;
    bool utf8_;
    TerminalModes modes_;
    TerminalInput input_;
    std::optional<TerminalPainter> painter_;
    CursorInfo cursor_{0x0607, 24, 0};
    std::string out_;
    std::function<void()> before_refresh_;
    bool finished_ = false;
    bool terminal_lost_ = false;
    bool given_back_at_stop_ = false;  // and not taken again yet
    // Set at a fatal end, on the run's thread, while the screen's may be writing: its
    // bound in the clock's ticks, 0 for none.
    std::atomic<Clock::rep> ending_by_{0};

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
