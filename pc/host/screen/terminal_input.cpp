/*
 * Keeps the bytes read from the terminal in one buffer and cuts cursor reports out of it, so that
 * what remains is keys. A report must be whole to be taken. While a late answer is awaited,
 * received() drops the first whole one, and keys_end() holds back a tail that could still grow
 * into one.
 */
#include "pc/host/screen/terminal_input.h"

#include <algorithm>
#include <charconv>

namespace pc::host {

namespace {

constexpr std::string_view report_start = "\x1b[";
constexpr size_t most_digits = 5;

// Reads one field of digits ended by the given byte; the position after it, or nothing.
std::optional<size_t> read_field(std::string_view bytes, size_t at, char end, int& value) {
    // The first byte must be a digit because from_chars would also accept a minus sign.
    if (at >= bytes.size() || bytes[at] < '0' || bytes[at] > '9') return std::nullopt;
    // At most five digits are parsed, so in "123456;" the parse stops at the 6, which is not the
    // end byte, and the field is refused.
    const size_t limit = std::min(bytes.size(), at + most_digits);
    const auto [past, error] = std::from_chars(bytes.data() + at, bytes.data() + limit, value);
    const size_t stop = static_cast<size_t>(past - bytes.data());
    if (error != std::errc{} || stop >= bytes.size() || bytes[stop] != end) return std::nullopt;
    return stop + 1;
}

// True when the bytes from start on could still become a cursor report.
bool report_prefix(std::string_view bytes) {
    // A lone ESC counts as a possible start too, so it is held back as long as an answer is
    // awaited.
    if (bytes.size() <= report_start.size()) return report_start.substr(0, bytes.size()) == bytes;
    if (bytes.substr(0, report_start.size()) != report_start) return false;
    bool semicolon = false;
    size_t digits = 0;
    for (const char c : bytes.substr(report_start.size())) {
        if (c >= '0' && c <= '9' && digits < most_digits) {
            ++digits;
        } else if (c == ';' && !semicolon && digits > 0) {
            semicolon = true;
            digits = 0;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

// From "x ESC[12;40R y", without the spaces, this returns row 12 and column 40 and leaves "xy". A
// start that does not parse, such as an arrow key's ESC[A, is passed over and the search goes on
// one byte later.
std::optional<CursorReport> take_cursor_report(std::string& bytes) {
    for (size_t start = bytes.find(report_start); start != std::string::npos;
         start = bytes.find(report_start, start + 1)) {
        CursorReport report;
        const std::optional<size_t> column_at = read_field(bytes, start + report_start.size(), ';', report.row);
        if (!column_at) continue;
        const std::optional<size_t> end = read_field(bytes, *column_at, 'R', report.column);
        if (!end) continue;
        bytes.erase(start, *end - start);
        return report;
    }
    return std::nullopt;
}

void TerminalInput::received(std::string_view bytes) {
    bytes_.append(bytes);
    if (late_until_ && take_cursor_report(bytes_)) late_until_.reset();
}

size_t TerminalInput::keys_end() const {
    if (!late_until_) return bytes_.size();
    // Only the last ESC matters, since a report contains no second one. With "ab" followed by
    // ESC[1 the result is 2: both letters can be read and the rest waits.
    const size_t start = bytes_.rfind('\x1b');
    if (start == std::string::npos || !report_prefix(std::string_view(bytes_).substr(start))) return bytes_.size();
    return start;
}

char TerminalInput::take_key() {
    // The buffer must not be empty: call this only after key_waiting() has returned true.
    const char key = bytes_.front();
    bytes_.erase(0, 1);
    return key;
}

std::string_view TerminalInput::keys_left() {
    while (take_cursor_report(bytes_)) {
    }
    return bytes_;
}

}  // namespace pc::host
