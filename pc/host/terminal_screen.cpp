#include "pc/host/terminal_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "pc/host/host_signals.h"
#include "pc/host/terminal_painter.h"
#include "pc/screen_text.h"

namespace pc::host {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint16_t cursor_hidden = 0x2000;
constexpr auto refresh_interval = milliseconds(50);  // about 20 refreshes a second
constexpr auto report_timeout = milliseconds(300);
// How long after its question a cursor report that missed the timeout may still come,
// to be taken off the terminal before the shell would read it as typed keys.
constexpr auto late_report_limit = milliseconds(1500);
// Room for the largest paint, reserved up front so a paint at a fatal signal allocates nothing.
constexpr size_t paint_reserve = size_t{64} * 1024;

// Blocks SIGTTOU and SIGTTIN while it lives: a process put into the background just
// now may still restore or write the terminal, or has its read fail, instead of being
// sent the signal again and again while the call restarts.
class TerminalStopBlocked {
public:
    TerminalStopBlocked() {
        sigset_t stop{};
        sigemptyset(&stop);
        sigaddset(&stop, SIGTTOU);
        sigaddset(&stop, SIGTTIN);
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

// A terminal that cannot be told where to draw: TERM=dumb, or no TERM at all.
bool dumb_terminal() {
    const char* term = std::getenv("TERM");
    return term == nullptr || *term == '\0' || std::string_view(term) == "dumb";
}

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

// Runs beside each other on one terminal take and give back its modes one at a time,
// so that none saves the modes another one has just set as the ones it found. Never
// waited for long: a holder stopped in between only costs the others the lock.
class ModesLock {
public:
    explicit ModesLock(int fd) : fd_(fd) {
        for (int tries = 0; tries < 50; ++tries) {
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~ModesLock() {
        if (held_) flock(fd_, LOCK_UN);
    }
    ModesLock(const ModesLock&) = delete;
    ModesLock& operator=(const ModesLock&) = delete;

private:
    int fd_;
    bool held_ = false;
};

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

// Who may touch the painter and the terminal: the run, or while the run waits, the
// screen's own thread.
enum class Holder : uint8_t { run, nobody, screen_thread };

// What the terminal's signals ask for, as bits.
constexpr uint8_t stop_event = 1;
constexpr uint8_t continue_event = 2;
constexpr uint8_t resize_event = 4;

class TerminalScreen final : public HostScreen {
public:
    TerminalScreen(VideoMemory& video, int fd, const termios& saved_modes)
        : video_(video), fd_(fd), kind_(dumb_terminal() ? TerminalKind::dumb : TerminalKind::addressable),
          saved_modes_(saved_modes) {
        out_.reserve(paint_reserve);
    }
    ~TerminalScreen() override {
        finish();
        stop_thread();
        route_terminal_signals(-1);
        for (const int end : event_pipe_) {
            if (end >= 0) close(end);
        }
        close(fd_);
    }
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    // The terminal's signals are routed before its modes are touched, so a Ctrl+Z that
    // comes early still finds the modes put back.
    void start() override {
        const ScreenWork work;
        if (pipe2(event_pipe_.data(), O_CLOEXEC | O_NONBLOCK) == 0) route_terminal_signals(event_pipe_[1]);
        take_modes();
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
        painter_.emplace(video_, geometry, utf8_locale(), kind_);
        painter_->set_cursor(cursor_.row, cursor_.column);
        last_paint_ = Clock::now();
        if (event_pipe_[0] >= 0) start_thread();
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
    void bell() override {
        const ScreenWork work;
        painter_->ring_bell();
        changed();
    }
    void flush() override {
        const ScreenWork work;
        changed();
    }
    void run_waits() override {
        const ScreenWork work;
        changed();
        holder_.store(Holder::nobody, std::memory_order_release);
    }
    void run_resumes() override {
        const ScreenWork work;
        take_hold();
    }
    void set_before_refresh(std::function<void()> action) override { before_refresh_ = std::move(action); }

    void finish() override {
        const ScreenWork work;
        take_hold();
        if (finished_) return;
        finished_ = true;
        if (!painter_) {
            // Ended while starting: the modes, if they were taken, go back as they were.
            if (ours_) put_modes_back();
            return;
        }
        if (!ours_) {
            // Given back at a stop and never taken again: the run ended in the
            // background, and its screen goes where a run without a terminal puts it.
            write_screen_to_standard_error();
            return;
        }
        // The terminal gets its cursor back as it had it before the run, also when a
        // fatal signal ends the run before the console could show it again.
        painter_->set_cursor_visible(true);
        give_back();
    }
    void finish_at_fatal_signal() override {
        const ScreenWork work;
        take_hold();
        // The cells are whole, but the last change may not have reached the painter.
        if (painter_ && !finished_) painter_->repaint_written();
        finish();
    }
    bool key_waiting() override {
        const ScreenWork work;
        if (!ours_) return false;  // a read in the background would stop the process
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

    // With the hold: acts on the terminal's signals, then shows what changed.
    void serve(bool on_run_thread) {
        if (finished_) return;
        attention_.store(false, std::memory_order_relaxed);
        const uint8_t events = events_.exchange(0);
        // The file holds every record the screen shows: what write-behind gathered
        // goes to the host first.
        if (on_run_thread && before_refresh_ && (events != 0 || painter_->has_changes())) before_refresh_();
        if ((events & stop_event) != 0) suspend(stop_signal_.load());
        if ((events & continue_event) != 0) take_again();
        // A dumb terminal keeps its line: there is nothing to place.
        if ((events & resize_event) != 0 && ours_ && kind_ == TerminalKind::addressable) place_again();
        paint(false);
    }

    void take_hold() {
        for (;;) {
            Holder expected = Holder::nobody;
            if (holder_.load(std::memory_order_acquire) == Holder::run ||
                holder_.compare_exchange_weak(expected, Holder::run, std::memory_order_acquire)) {
                return;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
    }

    void start_thread() {
        // Every signal stays with the run's threads; this one only reads their bytes.
        sigset_t all{}, saved{};
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved);
        thread_ = std::thread([this] { watch(); });
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
    void stop_thread() {
        if (!thread_.joinable()) return;
        thread_stopping_.store(true);
        const uint8_t wake = 0;
        [[maybe_unused]] const ssize_t ignored = ::write(event_pipe_[1], &wake, 1);
        thread_.join();
    }

    // The screen's thread: it takes in the terminal's signals and, every refresh
    // interval, serves the terminal itself while the run waits, or asks the run to.
    void watch() {
        for (;;) {
            pollfd events{event_pipe_[0], POLLIN, 0};
            poll(&events, 1, static_cast<int>(refresh_interval.count()));
            if (thread_stopping_.load()) return;
            std::array<uint8_t, 64> signals{};
            for (ssize_t n; (n = ::read(event_pipe_[0], signals.data(), signals.size())) > 0;) {
                for (ssize_t i = 0; i < n; ++i) note_signal(signals[static_cast<size_t>(i)]);
            }
            Holder expected = Holder::nobody;
            if (holder_.compare_exchange_strong(expected, Holder::screen_thread, std::memory_order_acquire)) {
                if (!finished_) serve(false);
                holder_.store(Holder::nobody, std::memory_order_release);
            } else {
                attention_.store(true, std::memory_order_relaxed);
            }
        }
    }
    void note_signal(uint8_t number) {
        switch (number) {
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
            stop_signal_.store(number);
            events_.fetch_or(stop_event);
            break;
        case SIGCONT:
            events_.fetch_or(continue_event);
            break;
        case SIGWINCH:
            events_.fetch_or(resize_event);
            break;
        default:
            break;
        }
    }

    // Ctrl+Z and its kind: the terminal as the run found it, then the stop.
    void suspend(int number) {
        if (ours_) give_back();
        stop_by(number);
    }

    // Going on after a stop: in the foreground the terminal is taken again and
    // everything the run wrote is drawn around the cursor's row; in the background it
    // is left alone until the next continue.
    void take_again() {
        if (ours_ || terminal_lost_ || tcgetpgrp(fd_) != getpgrp()) return;
        if (!take_modes()) return;
        place_again();
    }

    // Asks where the cursor stands and puts the row of the last text written there.
    void place_again() {
        TerminalGeometry geometry = measured_geometry();
        if (kind_ == TerminalKind::addressable) {
            CursorReport report = ask_cursor();
            if (report.row == 0) report = {geometry.rows, 1};
            geometry.row_offset = std::min(report.row, geometry.rows) - 1 - painter_->anchor_row();
        }
        painter_->retake(geometry);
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

    // Typed keys neither echo nor wait for a line end; Ctrl+C still interrupts.
    bool take_modes() {
        const TerminalStopBlocked blocked;
        const ModesLock lock(fd_);
        // Read again under the lock: what the terminal has now is what goes back.
        termios found{};
        if (tcgetattr(fd_, &found) == 0) saved_modes_ = found;
        termios quiet = saved_modes_;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
        quiet.c_cc[VMIN] = 0;
        quiet.c_cc[VTIME] = 0;
        // Counted as taken first: a fatal end in between puts the saved modes back.
        quiet_modes_ = quiet;
        ours_ = true;
        if (tcsetattr(fd_, TCSANOW, &quiet) != 0) return false;
        // What the terminal took, to know at the end whether the modes are still ours.
        if (tcgetattr(fd_, &quiet_modes_) != 0) quiet_modes_ = quiet;
        return true;
    }

    // The last state, the cursor shown below the last text, the late cursor report
    // taken off the terminal, the keys read along with it handed back, and the modes
    // put back unless someone else has set others meanwhile.
    void give_back() {
        const TerminalStopBlocked blocked;
        out_.clear();
        painter_->release(out_);
        send(out_);
        drop_late_report();
        for (CursorReport report; take_cursor_report(typed_, report);) {
        }
        // Where the kernel refuses to push keys back, they are dropped.
        for (const char key : typed_) ioctl(fd_, TIOCSTI, &key);
        typed_.clear();
        put_modes_back();
    }

    // Unless someone else has set other modes since the run set its own.
    void put_modes_back() {
        const TerminalStopBlocked blocked;
        const ModesLock lock(fd_);
        termios now{};
        if (tcgetattr(fd_, &now) == 0 && same_modes(now, quiet_modes_)) tcsetattr(fd_, TCSANOW, &saved_modes_);
        ours_ = false;
    }

    void paint(bool at_end) {
        last_paint_ = Clock::now();
        if (!ours_ || terminal_lost_ || !painter_->has_changes()) return;
        // A job sent to the background meanwhile leaves the terminal alone.
        if (!at_end && tcgetpgrp(fd_) != getpgrp()) return;
        out_.clear();
        painter_->paint(out_, at_end);
        send(out_);
    }

    void write_screen_to_standard_error() const {
        const TerminalStopBlocked blocked;  // standard error may be the terminal, not ours now
        const std::string text = written_screen_text(video_);
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }

    void send(std::string_view bytes) {
        const TerminalStopBlocked blocked;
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
        const TerminalStopBlocked blocked;
        pollfd readable{fd_, POLLIN, 0};
        if (poll(&readable, 1, wait_ms) <= 0 || (readable.revents & POLLIN) == 0) return;
        char buffer[256];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) typed_.append(buffer, static_cast<size_t>(n));
        CursorReport late;
        if (late_report_until_ && take_cursor_report(typed_, late)) late_report_until_.reset();
    }

    CursorReport ask_cursor() {
        drop_late_report();  // an old answer must not pass for the new one
        send("\x1b[6n");
        const auto asked = Clock::now();
        CursorReport report;
        while (!take_cursor_report(typed_, report)) {
            const auto left = std::chrono::duration_cast<milliseconds>(asked + report_timeout - Clock::now());
            if (left.count() <= 0) {
                late_report_until_ = asked + late_report_limit;
                break;
            }
            read_typed(static_cast<int>(left.count()));
        }
        return report;
    }

    // Waits for an answer that missed its timeout, until it comes or may no longer.
    void drop_late_report() {
        while (late_report_until_) {
            const auto left = std::chrono::duration_cast<milliseconds>(*late_report_until_ - Clock::now());
            if (left.count() <= 0) {
                late_report_until_.reset();
                break;
            }
            read_typed(static_cast<int>(left.count()));
        }
    }

    VideoMemory& video_;
    int fd_;
    TerminalKind kind_;
    termios saved_modes_;    // what the terminal had when the run took it
    termios quiet_modes_{};  // what the run set
    std::optional<TerminalPainter> painter_;
    CursorInfo cursor_{0x0607, 24, 0};
    std::string out_;
    std::string typed_;
    std::function<void()> before_refresh_;
    Clock::time_point last_paint_;
    std::optional<Clock::time_point> late_report_until_;
    bool ours_ = false;  // the terminal is in the run's modes and shows its screen
    bool finished_ = false;
    bool terminal_lost_ = false;

    std::atomic<Holder> holder_{Holder::run};
    std::atomic<bool> attention_{false};
    std::atomic<uint8_t> events_{0};
    std::atomic<int> stop_signal_{SIGTSTP};
    std::array<int, 2> event_pipe_{-1, -1};
    std::atomic<bool> thread_stopping_{false};
    std::thread thread_;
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
