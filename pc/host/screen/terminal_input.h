#pragma once
// What the terminal sends the run: typed keys, and the answers to the question where
// its cursor stands (ESC [ row ; column R), which are taken out of the keys wherever
// they come: whole, split over several reads, among typed keys, or after the run has
// stopped waiting for them.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pc::host {

struct CursorReport {
    int row = 0, column = 0;  // 1-based
};

// Takes the first whole cursor report out of the bytes; the bytes around it stay.
std::optional<CursorReport> take_cursor_report(std::string& bytes);

class TerminalInput {
public:
    using Clock = std::chrono::steady_clock;

    // A buffer for the keys typed ahead, reserved up front.
    TerminalInput() { bytes_.reserve(1024); }
    // How many bytes received() buffers without allocating, for a fatal signal's end.
    size_t capacity_left() const { return bytes_.capacity() - bytes_.size(); }

    // Bytes as read from the terminal. While a late answer is awaited, one among them
    // is dropped and no longer awaited.
    void received(std::string_view bytes);
    // The answer to the question just asked, once it has come whole.
    std::optional<CursorReport> take_answer() { return take_cursor_report(bytes_); }
    // The question went unanswered in time: an answer that comes until then is no key.
    void await_late_answer(Clock::time_point until) { late_until_ = until; }
    void stop_awaiting() { late_until_.reset(); }
    std::optional<Clock::time_point> late_answer_until() const { return late_until_; }

    // The keys that can be passed on. While an answer is awaited, bytes that may be
    // the start of one wait for the rest.
    bool key_waiting() const { return keys_end() > 0; }
    char take_key();
    // Everything left, with every whole answer taken out, for the shell to read; valid
    // until the input changes.
    std::string_view keys_left();
    // Forgets every byte; the capacity reserved up front stays, so a fatal end frees nothing.
    void clear() { bytes_.clear(); }

private:
    size_t keys_end() const;

    std::string bytes_;
    std::optional<Clock::time_point> late_until_;
};

}  // namespace pc::host
