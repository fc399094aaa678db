#include "numbering/bulk_lane.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "console/console.h"
#include "files/text_input.h"
#include "files/text_output.h"
#include "frame/system.h"
#include "numbering/run_constants.h"
#include "numbering/string_space_bound.h"
#include "numtext/line_counter.h"
#include "numtext/whole_single.h"
#include "pc/machine.h"

namespace numlines {

namespace {

using namespace run_constants;
constexpr uint8_t tab = 0x09;
constexpr std::array<uint8_t, 2> line_end = {line_rules::carriage_return, line_rules::line_feed};

// A run takes at most this much input, so the screen and the file keep the pace at
// which the per-line run shows and hands over its work.
constexpr size_t batch_input_limit = size_t{64} * 1024;
// From the 100th line on the number needs no zero in front; up to 2^24 the counter
// steps without the arithmetic unit, and there it stays.
constexpr uint32_t first_count = 100;
constexpr uint32_t saturated_count = uint32_t{1} << 24;

// Bytes a record may be written past its end, and its line read past its end, so that
// both move in whole words; the next record writes over what went past.
constexpr size_t word_slack = 16;
// After this many refusals in a row the lane lets 2^(n-1) - 1 = 63 lines go by untried.
constexpr uint32_t longest_back_off = 7;
// The longest line the lane copies, and record it writes, with that slack.
constexpr size_t roomy_line = line_rules::longest_piece + word_slack;
constexpr size_t roomy_record = CountDigits::max_digits + 1 + line_rules::longest_piece + 2 + word_slack;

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

// The input the lane may read lines from, its first piece already settled, and
// the output it may write records into, with the count the run stands at.
struct LaneWindows {
    std::span<const uint8_t> input;
    line_rules::Piece first_line;
    std::span<uint8_t> output;
    uint32_t count = 0;
    // The records reach the disk in one write once numbered, which may come up short.
    bool written_at_once = false;
};

// The count the run stands at, when every room lets the lane start: the console,
// string space (past the size where the run cannot run out of it) and the counter
// (whole, past the zero-padded numbers, and no further than where it stays).
std::optional<uint32_t> count_to_start_at(System& system) {
    if (!system.bulk_lane.enabled || !console_lets_lane_start(system.console) ||
        system.strings.size() < string_space_bound) {
        return std::nullopt;
    }
    const std::optional<uint32_t> count = whole_single_value(system.run.line_count);
    if (!count || *count + 1 < first_count || *count > saturated_count) return std::nullopt;
    return count;
}

// Where numbering the window's lines stopped.
struct NumberedLines {
    uint8_t* records_end = nullptr;
    line_rules::Piece last;
    CountDigits number;  // the last record's
    CountDigits shown;   // the one before it
    uint32_t count = 0;
    uint32_t lines = 0;
    bool saturated = false;  // some line was numbered at the count that stays
};

// Numbers the window's pieces (lines, and the parts of lines cut at 255 characters) into
// records until the window does not settle the next, a room says stop, or the output
// window has no room for the next record. String space is not
// touched: past its bound nothing there can fail, so only the last line's values need
// to be put in place. Once more (`again`) after a short write of `written` bytes of the
// records numbered once already, it numbers exactly the lines whose records those bytes
// hold whole: the rooms said go on for them then.
template <bool again = false>
NumberedLines number_lines(System& system, const LaneWindows& windows, size_t written = 0) {
    const uint8_t* const input_end = windows.input.data() + windows.input.size();
    uint8_t* const output_end = windows.output.data() + windows.output.size();
    // Below these a record and its line may move in whole words: there is room for the
    // longest record and the slack behind both. Short windows have none.
    const uint8_t* const input_words_end =
        windows.input.size() >= roomy_line ? input_end - roomy_line + 1 : windows.input.data();
    const uint8_t* const output_words_end =
        windows.output.size() >= roomy_record ? output_end - roomy_record + 1 : windows.output.data();
    const bool may_saturate = fp_saturated_count_stays(system.fp);
    CountDigits number(system.fp, system.run.line_count);
    uint32_t count = windows.count;
    uint32_t lines = 0;
    bool saturated = false;
    uint8_t* out = windows.output.data();
    // Whether the next piece may be numbered: no trapped exception waits (it belongs to
    // the next line's checks, in the per-line run), the record fits, with the number one
    // digit longer than now at most, and the count may step or stay.
    const auto may_number = [&](uint16_t length) {
        if (!again && !fp_lets_lane_go_on(system.fp)) return false;
        if constexpr (again) {
            CountDigits next = number;
            if (count < saturated_count) next.step();
            if (out + next.length() + 3u + length > windows.output.data() + written) return false;
        }
        if (out >= output_words_end && static_cast<size_t>(output_end - out) < number.length() + 4u + length) {
            return false;
        }
        return count < saturated_count || may_saturate;
    };
    line_rules::Piece line = windows.first_line;
    if (!may_number(line.length)) return {};
    for (;;) {
        if (count < saturated_count) {
            number.step();
            ++count;
        } else {
            saturated = true;
        }
        put_record(out, number, line.text, line.length, out < output_words_end && line.text < input_words_end);
        out += number.length() + 3u + line.length;
        ++lines;
        // A Ctrl+Break ends the run after the record it came during, as the progress
        // display would.
        if (!again && !console_lets_lane_go_on(system.console)) break;
        const line_rules::Piece next = line_rules::common_line_or_piece_at(line.next, input_end, line.cut);
        if (!next.settled() || !may_number(next.length)) break;
        line = next;
    }
    // The number of the record before the last: one less, or the same once the count
    // stays (the last record's count stayed then).
    const CountDigits shown = saturated ? number : number.previous();
    return {out, line, number, shown, count, lines, saturated};
}

LaneHandover handover_of(const LaneWindows& windows, const NumberedLines& done) {
    LaneHandover handover;
    handover.input_taken = static_cast<size_t>(done.last.next - windows.input.data());
    handover.output_written = static_cast<size_t>(done.records_end - windows.output.data());
    handover.last_line = {done.last.text, done.last.length};
    handover.cut = done.last.cut;
    handover.number = done.number;
    handover.line_count = std::bit_cast<uint32_t>(static_cast<float>(done.count));
    handover.saturated = done.saturated;
    if (done.lines > 1) handover.shown = done.shown;
    handover.current_call = Call::end_record;
    return handover;
}

// The variable holds `bytes` in fresh storage, its old storage released first: the
// ordinary calls, which past the bound cannot fail.
void put_value(StringSpace& space, StringVariable& variable, const uint8_t* bytes, uint16_t length) {
    space.release(variable.address, variable.length);
    variable = {};
    const uint16_t address = space.alloc(length);
    if (length != 0) std::memcpy(space.data(address), bytes, length);
    variable = {address, length};
}

// Every file stands where the per-line run leaves it after the last line's record, the
// variables hold that line's values, and the screen shows the number before it. The
// display comes last: showing it may write out what the files hold.
void hand_over(System& system, const LaneHandover& handover) {
    StringSpace& space = system.strings;
    RunVariables& vars = system.run;
    put_value(space, vars.line_text, handover.last_line.data(), static_cast<uint16_t>(handover.last_line.size()));
    put_value(space, vars.number_text, handover.number.padded_digits(), handover.number.length());
    vars.line_count = handover.line_count;
    if (handover.saturated) vars.line_count = increment_counter(system.fp, vars.line_count);
    take_from_input_window(system.file_services, input_file, handover.input_taken, handover.cut);
    commit_output_window(system.file_services, output_file, handover.output_written);
    system.frame.current_call = handover.current_call;
    if (handover.shown) {
        console_show_passed(system.machine, system.console, progress_row, progress_column,
                            {handover.shown->padded_digits(), handover.shown->length()});
    }
    ++system.bulk_lane.batches;
}

// A file whose lines the lane keeps refusing pays for the look at them only now and
// then: after each refusal in a row the lane lets twice as many lines go by untried, at
// most 63. One refusal alone costs no line.
void back_off(BulkLaneState& lane) {
    lane.refusals_in_a_row = std::min<uint32_t>(lane.refusals_in_a_row + 1, longest_back_off);
    lane.untried_lines = (uint32_t{1} << (lane.refusals_in_a_row - 1)) - 1;
}

// Writes the records where they reach the disk at once. A write that comes up short
// leaves the lane as after the last record written whole: the per-line run writes the
// next one again, item by item, and meets the full disk in its own call. None when no
// record was written whole.
std::optional<NumberedLines> write_records(System& system, const LaneWindows& windows, const NumberedLines& done) {
    const auto bytes = static_cast<size_t>(done.records_end - windows.output.data());
    const size_t written = write_output_window(system.file_services, output_file, bytes);
    if (written == bytes) return done;
    NumberedLines whole = number_lines<true>(system, windows, written);
    if (whole.lines == 0) return std::nullopt;
    return whole;
}

}  // namespace

std::optional<LaneHandover> number_lines_in_bulk(System& system) {
    const std::optional<uint32_t> count = count_to_start_at(system);
    if (!count) return std::nullopt;
    BulkLaneState& lane = system.bulk_lane;
    if (lane.untried_lines != 0) {
        --lane.untried_lines;
        return std::nullopt;
    }
    // The first line is judged before the output is looked at, so a line the lane
    // refuses costs little more than that judgement. A window too short to hold a
    // piece ends at what DOS has read ahead, not at anything in the line.
    const InputWindow window = lend_input_window(system.file_services, input_file, batch_input_limit);
    const std::span<const uint8_t> input = window.bytes;
    const line_rules::Piece first =
        line_rules::common_line_or_piece_at(input.data(), input.data() + input.size(), window.carried);
    if (!first.settled()) {
        if (input.size() > line_rules::longest_piece) back_off(lane);
        return std::nullopt;
    }
    const std::span<uint8_t> output = lend_output_window(system.file_services, output_file);
    if (output.empty()) return std::nullopt;
    const LaneWindows windows{input, first, output, *count,
                              output_window_written_at_once(system.file_services, output_file)};
    NumberedLines done = number_lines(system, windows);
    if (done.lines == 0) return std::nullopt;
    lane.refusals_in_a_row = 0;
    // The batch's records reach the file and its number the screen as one change: a
    // fatal end between the two would show a number a whole batch behind the file.
    const pc::VideoMemory::WholeChange records_and_number(system.machine.video());
    if (windows.written_at_once) {
        const std::optional<NumberedLines> written = write_records(system, windows, done);
        if (!written) return std::nullopt;
        done = *written;
    }
    const LaneHandover handover = handover_of(windows, done);
    hand_over(system, handover);
    return handover;
}

}  // namespace numlines
