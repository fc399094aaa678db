#include "numbering/bulk_lane.h"

#include <array>
#include <bit>
#include <cstring>

#include "console/console.h"
#include "files/text_input.h"
#include "files/text_output.h"
#include "frame/system.h"
#include "numbering/run_constants.h"
#include "numtext/whole_single.h"

namespace numlines {

namespace {

using namespace run_constants;
constexpr uint8_t tab = 0x09;
constexpr std::array<uint8_t, 2> line_end = {line_rules::carriage_return, line_rules::line_feed};

// A run takes at most this much input, so the screen and the file keep the pace at
// which the per-line run shows and hands over its work.
constexpr size_t batch_input_limit = size_t{64} * 1024;
// From the 100th line on the number needs no zero in front; up to 2^24 - 1 the
// counter steps without the arithmetic unit.
constexpr uint32_t first_count = 100;
constexpr uint32_t last_count = (uint32_t{1} << 24) - 1;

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

// The input the lane may read lines from and the output it may write records into, with
// the count the run stands at.
struct LaneWindows {
    std::span<const uint8_t> input;
    std::span<uint8_t> output;
    uint32_t count = 0;
    // The records reach the disk in one write once numbered, which may come up short.
    bool written_at_once = false;
};

// Both windows, when every room lets the lane start: the console, the counter (whole,
// past the zero-padded numbers and short of its last exact step) and both files.
std::optional<LaneWindows> take_windows(System& system) {
    if (!system.bulk_lane.enabled || !console_lets_lane_start(system.console)) return std::nullopt;
    const std::optional<uint32_t> count = whole_single_value(system.run.line_count);
    if (!count || *count + 1 < first_count || *count >= last_count) return std::nullopt;
    const std::span<const uint8_t> input = lend_input_window(system.file_services, input_file, batch_input_limit);
    if (input.empty()) return std::nullopt;
    const std::span<uint8_t> output = lend_output_window(system.file_services, output_file);
    if (output.empty()) return std::nullopt;
    return LaneWindows{input, output, *count, output_window_written_at_once(system.file_services, output_file)};
}

// Where numbering the window's lines stopped.
struct NumberedLines {
    const uint8_t* next_line = nullptr;  // where the line after the last numbered starts
    uint8_t* records_end = nullptr;
    std::optional<line_rules::OrdinaryLine> last;
    CountDigits number;  // the last record's
    CountDigits shown;   // the one before it
    uint32_t count = 0;
};

// Numbers the window's ordinary lines into records, laying string space out for each
// as the per-line run would, until a line is not ordinary, a room says stop, or the
// output window has no room for the next record. Once more (`again`) after a short
// write of `written` bytes of records numbered once already, it numbers again exactly
// the lines whose records those bytes hold whole, from the state before: the rooms
// said go on for them then.
template <bool again = false>
NumberedLines number_lines(System& system, const LaneWindows& windows, size_t written = 0) {
    StringSpace& space = system.strings;
    NumberedLines done{windows.input.data(), windows.output.data(), std::nullopt,
                       CountDigits(system.fp, system.run.line_count), {}, windows.count};
    const uint8_t* const input_end = windows.input.data() + windows.input.size();
    uint8_t* const output_end = windows.output.data() + windows.output.size();
    for (;;) {
        // A pending error belongs to the next line's checks, in the per-line run.
        if (!again && (done.count == last_count || !fp_lets_lane_go_on(system.fp))) break;
        const std::optional<line_rules::OrdinaryLine> line = line_rules::ordinary_line_at(done.next_line, input_end);
        if (!line) break;
        if constexpr (again) {
            CountDigits next = done.number;
            next.step();
            if (done.records_end + next.length() + 3u + line->length > windows.output.data() + written) break;
        }
        // Room for the record and for every allocation of the line, with the number
        // one digit longer than now at most.
        const auto longest_digits = static_cast<uint16_t>(done.number.length() + 1);
        if (static_cast<size_t>(output_end - done.records_end) < longest_digits + 3u + line->length) break;
        if (!space.has_room_for_numbered_line(line->length, longest_digits)) break;

        done.shown = done.number;
        done.number.step();
        ++done.count;
        space.lay_out_numbered_line(system.run.line_text, system.run.number_text, line->length, done.number.length());
        const size_t record = done.number.length() + 3u + line->length;
        const bool spare = static_cast<size_t>(output_end - done.records_end) >= record + word_slack &&
                           static_cast<size_t>(input_end - line->text) >= line->length + word_slack;
        put_record(done.records_end, done.number, line->text, line->length, spare);
        done.records_end += record;
        done.last = line;
        done.next_line = line->next;
        // A Ctrl+Break ends the run after the record it came during, as the progress
        // display would.
        if (!again && !console_lets_lane_go_on(system.console)) break;
    }
    return done;
}

LaneHandover handover_of(const LaneWindows& windows, const NumberedLines& done) {
    LaneHandover handover;
    handover.input_taken = static_cast<size_t>(done.next_line - windows.input.data());
    handover.output_written = static_cast<size_t>(done.records_end - windows.output.data());
    handover.last_line = {done.last->text, done.last->length};
    handover.number = done.number;
    handover.line_count = std::bit_cast<uint32_t>(static_cast<float>(done.count));
    if (done.count - windows.count > 1) handover.shown = done.shown;
    handover.current_call = Call::end_record;
    return handover;
}

// Every file stands where the per-line run leaves it after the last line's record, the
// variables hold that line's values, and the screen shows the number before it. The
// display comes last: showing it may write out what the files hold.
void hand_over(System& system, const LaneHandover& handover) {
    StringSpace& space = system.strings;
    RunVariables& vars = system.run;
    std::memcpy(space.data(vars.line_text.address), handover.last_line.data(), vars.line_text.length);
    std::memcpy(space.data(vars.number_text.address), handover.number.padded_digits(), vars.number_text.length);
    vars.line_count = handover.line_count;
    take_from_input_window(system.file_services, input_file, handover.input_taken);
    commit_output_window(system.file_services, output_file, handover.output_written);
    system.frame.current_call = handover.current_call;
    if (handover.shown) {
        console_show_passed(system.machine, system.console, progress_row, progress_column,
                            {handover.shown->padded_digits(), handover.shown->length()});
    }
    ++system.bulk_lane.batches;
}

}  // namespace

// Writes the records where they reach the disk at once. A write that comes up short
// leaves the lane as after the last record written whole: the per-line run writes the
// next one again, item by item, and meets the full disk in its own call.
std::optional<NumberedLines> write_records(System& system, const LaneWindows& windows, const NumberedLines& done) {
    const auto bytes = static_cast<size_t>(done.records_end - windows.output.data());
    const size_t written = write_output_window(system.file_services, output_file, bytes);
    if (written == bytes) return done;
    system.strings = system.bulk_lane.strings_before;
    system.run = system.bulk_lane.run_before;
    NumberedLines whole = number_lines<true>(system, windows, written);
    if (!whole.last) return std::nullopt;
    return whole;
}

std::optional<LaneHandover> number_ordinary_lines(System& system) {
    const std::optional<LaneWindows> windows = take_windows(system);
    if (!windows) return std::nullopt;
    if (windows->written_at_once) {
        system.bulk_lane.strings_before = system.strings;
        system.bulk_lane.run_before = system.run;
    }
    NumberedLines done = number_lines(system, *windows);
    if (!done.last) return std::nullopt;
    if (windows->written_at_once) {
        std::optional<NumberedLines> written = write_records(system, *windows, done);
        if (!written) return std::nullopt;
        done = *written;
    }
    const LaneHandover handover = handover_of(*windows, done);
    hand_over(system, handover);
    return handover;
}

}  // namespace numlines
