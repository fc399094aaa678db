#include "numbering/bulk_lane.h"

#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/console.h"
#include "files/text_input.h"
#include "files/text_output.h"
#include "frame/system.h"
#include "numbering/run_constants.h"
#include "numtext/count_digits.h"
#include "numtext/strings.h"
#include "numtext/whole_single.h"
#include "pc/machine.h"

namespace numlines {

namespace {

using namespace run_constants;
constexpr uint8_t carriage_return = 0x0D;
constexpr uint8_t line_feed = 0x0A;
constexpr uint8_t tab = 0x09;
constexpr std::array<uint8_t, 2> line_end = {carriage_return, line_feed};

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

// The first carriage return in [from, end), or end when there is none; sixteen bytes
// at a time where the processor compares them at once.
inline const uint8_t* find_carriage_return(const uint8_t* from, const uint8_t* end) {
#if defined(__SSE2__)
    const __m128i returns = _mm_set1_epi8(static_cast<char>(carriage_return));
    for (; end - from >= 16; from += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        if (const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, returns))) return from + __builtin_ctz(found);
    }
#endif
    const void* found = std::memchr(from, carriage_return, static_cast<size_t>(end - from));
    return found != nullptr ? static_cast<const uint8_t*>(found) : end;
}

// The string operations of one numbered line in the run's order, on the block headers
// alone: read_line's temporary and its assignment, number_string's temporary,
// substring_from's copy and the assignment, and the TAB that its write consumes. The
// bytes go in once, for the last line of the run.
[[gnu::flatten]] void lay_out_line_strings(StringSpace& space, RunVariables& vars, uint16_t line_length, uint16_t digits) {
    const uint16_t line = space.alloc(line_length);
    space.release(vars.line_text.address, vars.line_text.length);
    vars.line_text = {line, line_length};
    const uint16_t text = space.alloc_part_of_temporary(static_cast<uint16_t>(digits + 1), digits);
    space.release(vars.number_text.address, vars.number_text.length);
    vars.number_text = {text, digits};
    space.alloc_and_release(1);
}

// Bytes a record may be written past its end, and its line read past its end, so that
// both move in whole words; the next record writes over what went past.
constexpr size_t word_slack = 16;

// One record: the number, the TAB, the line, CR LF. With room to spare on both sides the
// bytes move in words of eight and sixteen, else exactly.
inline void put_record(uint8_t* out, const CountDigits& number, const uint8_t* line, size_t length, bool spare) {
    const uint16_t digits = number.length();
    if (spare) {
        std::memcpy(out, number.padded_digits(), CountDigits::max_digits);
        for (size_t done = 0; done < length; done += word_slack) {
            std::memcpy(out + digits + 1 + done, line + done, word_slack);
        }
    } else {
        std::memcpy(out, number.padded_digits(), digits);
        std::memcpy(out + digits + 1, line, length);
    }
    out[digits] = tab;
    std::memcpy(out + digits + 1 + length, line_end.data(), line_end.size());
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
    const std::span<const uint8_t> input = lend_input_window(system.file_services, input_file, batch_input_limit);
    if (input.empty()) return false;
    const std::span<uint8_t> output = lend_output_window(system.file_services, output_file);
    if (output.empty()) return false;

    StringSpace& space = system.strings;
    CountDigits number(system.fp, vars.line_count);
    CountDigits shown = number;  // the number on the screen before the last record
    uint32_t numbered = *count;
    const uint8_t* const window_end = input.data() + input.size();
    const uint8_t* line = input.data();  // where the next line starts
    const uint8_t* last_line = nullptr;
    uint8_t* out = output.data();
    uint8_t* const out_end = out + output.size();
    for (;;) {
        // A pending error belongs to the next line's checks, in the per-line run.
        if (numbered == last_count || system.fp.pending_fp_error.load(std::memory_order_relaxed) != 0) break;
        // A line the per-line run reads whole from a carriage return in sight: shorter
        // than a cut piece, its carriage return not data after a line feed, and the
        // line feeds after it ending inside the window, so the next line starts there.
        const size_t rest = static_cast<size_t>(window_end - line);
        const uint8_t* const end = find_carriage_return(line, line + (rest <= longest_line ? rest : longest_line + 1));
        if (end == window_end || end == line + longest_line + 1) break;
        const auto length = static_cast<uint16_t>(end - line);
        if (length != 0 && end[-1] == line_feed) break;
        const uint8_t* next = end + 1;
        while (next < window_end && *next == line_feed) ++next;
        if (next == window_end) break;
        // Room for the record and for every allocation of the line, with the number
        // one digit longer than now at most.
        const size_t longest_digits = number.length() + 1u;
        if (static_cast<size_t>(out_end - out) < longest_digits + 3 + length) break;
        if (space.size() - space.used_top() < length + 2 * longest_digits + line_string_overhead) break;

        shown = number;
        number.step();
        ++numbered;
        lay_out_line_strings(space, vars, length, number.length());
        const size_t record = number.length() + 3u + length;
        const bool spare = static_cast<size_t>(out_end - out) >= record + word_slack &&
                           static_cast<size_t>(window_end - line) >= length + word_slack;
        put_record(out, number, line, length, spare);
        out += record;
        last_line = line;
        line = next;
        // A Ctrl+Break ends the run after the record it came during, as the progress
        // display would.
        if (system.console.break_pending.load(std::memory_order_relaxed)) break;
    }
    if (last_line == nullptr) return false;

    // Every file stands where the per-line run leaves it after the last line's record,
    // the variables hold that line's values, and the screen shows the number before
    // it. The display comes last: showing it may write out what the files hold.
    std::memcpy(space.data(vars.line_text.address), last_line, vars.line_text.length);
    std::memcpy(space.data(vars.number_text.address), number.padded_digits(), number.length());
    vars.line_count = std::bit_cast<uint32_t>(static_cast<float>(numbered));
    take_from_input_window(system.file_services, input_file, static_cast<size_t>(line - input.data()));
    commit_output_window(system.file_services, output_file, static_cast<size_t>(out - output.data()));
    system.frame.current_call = Call::end_record;
    if (numbered - *count > 1) {
        console_show_passed(system.machine, system.console, progress_row, progress_column,
                            {shown.padded_digits(), shown.length()});
    }
    ++system.bulk_lane.batches;
    return true;
}

}  // namespace numlines
