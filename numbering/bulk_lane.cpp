#include "numbering/bulk_lane.h"

#include <bit>
#include <cstring>
#include <optional>
#include <span>

#include "console/console.h"
#include "files/text_input.h"
#include "files/text_output.h"
#include "frame/system.h"
#include "numtext/count_digits.h"
#include "numtext/strings.h"
#include "numtext/whole_single.h"
#include "pc/machine.h"

namespace numlines {

namespace {

constexpr int16_t input_file = 1;
constexpr int16_t output_file = 2;
constexpr uint8_t carriage_return = 0x0D;
constexpr uint8_t line_feed = 0x0A;
constexpr uint8_t tab = 0x09;
constexpr int16_t progress_row = 24;
constexpr int16_t progress_column = 1;

// A run takes at most this much input, so the screen and the file keep the pace at
// which the per-line run shows and hands over its work.
constexpr size_t batch_input_limit = size_t{64} * 1024;
// Shorter than a piece of a cut line.
constexpr size_t longest_line = 254;
// From the 100th line on the number needs no zero in front; up to 2^24 - 1 the
// counter steps without the arithmetic unit.
constexpr uint32_t first_count = 100;
constexpr uint32_t last_count = (uint32_t{1} << 24) - 1;
// What one line's string operations may take from the free area beyond the line and
// twice its number: four blocks' headers, the sign position and the TAB.
constexpr uint32_t line_string_overhead = 4 * StringSpace::header_size + 2;

// One ordinary line in the window: its length and where the next line starts.
struct OrdinaryLine {
    size_t length = 0;
    size_t next = 0;
};

// A line the per-line run reads whole from a carriage return in sight: shorter than a
// cut piece, its carriage return not data after a line feed, and the line feeds after
// it ending inside the window, so the next line starts there.
std::optional<OrdinaryLine> ordinary_line(std::span<const uint8_t> window, size_t start) {
    const uint8_t* line = window.data() + start;
    const size_t rest = window.size() - start;
    const void* found = std::memchr(line, carriage_return, rest < longest_line + 1 ? rest : longest_line + 1);
    if (found == nullptr) return std::nullopt;
    const auto length = static_cast<size_t>(static_cast<const uint8_t*>(found) - line);
    if (length != 0 && line[length - 1] == line_feed) return std::nullopt;
    size_t next = start + length + 1;
    while (next < window.size() && window[next] == line_feed) ++next;
    if (next >= window.size()) return std::nullopt;
    return OrdinaryLine{length, next};
}

// The string operations of one numbered line in the run's order, on the block headers
// alone: read_line's temporary and its assignment, number_string's temporary,
// substring_from's copy and the assignment, and the TAB that its write consumes. The
// bytes go in once, for the last line of the run.
void lay_out_line_strings(StringSpace& space, RunVariables& vars, uint16_t line_length, uint16_t digits) {
    const uint16_t line = space.alloc(line_length);
    space.release(vars.line_text.address, vars.line_text.length);
    vars.line_text = {line, line_length};
    const uint16_t text = space.alloc_part_of_temporary(static_cast<uint16_t>(digits + 1), digits);
    space.release(vars.number_text.address, vars.number_text.length);
    vars.number_text = {text, digits};
    space.alloc_and_release(1);
}

// Three to eight digits in two fixed moves.
inline void put_digits(uint8_t* out, std::span<const uint8_t> digits) {
    const size_t count = digits.size();
    if (count < 4) {
        std::memcpy(out, digits.data(), 3);
        return;
    }
    std::memcpy(out, digits.data(), 4);
    std::memcpy(out + count - 4, digits.data() + count - 4, 4);
}

}  // namespace

bool number_ordinary_lines(System& system) {
    // A break held back until what had arrived is numbered is the per-line run's to let go.
    if (!system.bulk_lane.enabled || system.console.output == OutputPath::retrace_paced || system.console.break_held) {
        return false;
    }
    RunVariables& vars = system.run;
    const std::optional<uint32_t> count = whole_single_value(vars.line_count);
    if (!count || *count + 1 < first_count || *count >= last_count) return false;
    const std::span<const uint8_t> input = lend_input_window(system, input_file, batch_input_limit);
    if (input.empty()) return false;
    const std::span<uint8_t> output = lend_output_window(system, output_file);
    if (output.empty()) return false;

    StringSpace& space = system.strings;
    CountDigits number(system.fp, vars.line_count);
    CountDigits shown = number;  // the number on the screen before the last record
    uint32_t numbered = *count;
    size_t taken = 0;
    size_t written = 0;
    const uint8_t* last_line = nullptr;
    for (;;) {
        // A pending error belongs to the next line's checks, in the per-line run.
        if (numbered == last_count || system.fp.pending_fp_error.load(std::memory_order_relaxed) != 0) break;
        const std::optional<OrdinaryLine> line = ordinary_line(input, taken);
        if (!line) break;
        CountDigits next = number;
        next.step();
        const uint16_t digits = next.length();
        const size_t record = digits + 1 + line->length + 2;
        if (output.size() - written < record) break;
        // No allocation of the line can fail: each would fit in the free area above.
        if (space.size() - space.used_top() < line->length + size_t{2} * digits + line_string_overhead) break;

        shown = number;
        number = next;
        ++numbered;
        const auto length = static_cast<uint16_t>(line->length);
        lay_out_line_strings(space, vars, length, digits);
        uint8_t* out = output.data() + written;
        put_digits(out, number.digits());
        out[digits] = tab;
        last_line = input.data() + taken;
        pc::copy_bytes(out + digits + 1, last_line, length);
        out[record - 2] = carriage_return;
        out[record - 1] = line_feed;
        written += record;
        taken = line->next;
        // A Ctrl+Break ends the run after the record it came during, as the progress
        // display would.
        if (system.console.break_pending.load(std::memory_order_relaxed)) break;
    }
    if (last_line == nullptr) return false;

    // The screen shows the number before the last record's, the variables hold the
    // last line's values, and every file stands where the per-line run leaves it
    // after that line's record.
    system.frame.current_call = Call::end_record;
    if (numbered - *count > 1) console_show_passed(system, progress_row, progress_column, shown.digits());
    std::memcpy(space.data(vars.line_text.address), last_line, vars.line_text.length);
    std::memcpy(space.data(vars.number_text.address), number.digits().data(), number.length());
    vars.line_count = std::bit_cast<uint32_t>(static_cast<float>(numbered));
    take_from_input_window(system, input_file, taken);
    commit_output_window(system, output_file, written);
    ++system.bulk_lane.batches;
    return true;
}

}  // namespace numlines
