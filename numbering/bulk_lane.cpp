#include "numbering/bulk_lane.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "console/console.h"
#include "files/text_input.h"
#include "files/text_output.h"
#include "frame/system.h"
#include "numbering/pgm_ctr.h"
#include "numbering/run_constants.h"
#include "numbering/string_space_bound.h"
#include "numtext/count_digits.h"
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
// both move in whole words (a short line's first 32 bytes stay within the slack of the
// longest); the next record writes over what went past.
constexpr size_t word_slack = 16;
// After this many refusals in a row the lane lets 2^(n-1) - 1 = 63 lines go by untried.
constexpr uint32_t longest_back_off = 7;
// The longest line the lane copies, and record it writes, with that slack.
constexpr size_t roomy_line = line_rules::longest_piece + word_slack;
constexpr size_t roomy_record = CountDigits::max_digits + 1 + line_rules::longest_piece + 2 + word_slack;

// What follows a record's number of `digits` when there is space to spare: the line in
// words, over the number's padding, then the TAB and CR LF.
inline void put_spare_record_after(uint8_t* out, size_t digits, const uint8_t* line, size_t length) {
    constexpr size_t first_words = 2 * word_slack;
    std::memcpy(out + digits + 1, line, first_words);
    for (size_t done = first_words; done < length; done += word_slack) {
        std::memcpy(out + digits + 1 + done, line + done, word_slack);
    }
    out[digits] = tab;
    std::memcpy(out + digits + 1 + length, line_end.data(), line_end.size());
}

// One record: the number, the TAB, the line, CR LF. With space to spare on both sides the
// bytes move in words of eight, thirty-two and sixteen, else exactly.
inline void put_record(uint8_t* out, const CountDigits& number, const uint8_t* line, size_t length, bool spare) {
    const uint16_t digits = number.length();
    if (spare) {
        std::memcpy(out, number.padded_digits(), CountDigits::max_digits);
        put_spare_record_after(out, digits, line, length);
        return;
    }
    std::memcpy(out, number.padded_digits(), digits);
    std::memcpy(out + digits + 1, line, length);
    out[digits] = tab;
    std::memcpy(out + digits + 1 + length, line_end.data(), line_end.size());
}

// The same record, with space to spare, its number held in a word.
inline void put_record(uint8_t* out, const DigitsWord& number, const uint8_t* line, size_t length) {
    const uint64_t padded = number.padded_word();
    std::memcpy(out, &padded, sizeof padded);
    put_spare_record_after(out, number.length(), line, length);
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

// The count the run stands at, when every part of the run lets the lane start: the
// console, string space (past the size where the run cannot run out of it) and the
// counter (whole, past the zero-padded numbers, and no further than where it stays).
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

// Where the records of a batch go: the output window, and the edges below which a
// record and its line may move in whole words (there is space for the longest record
// and the slack behind both; short windows have none).
struct RecordBounds {
    explicit RecordBounds(const LaneWindows& windows)
        : input_words_end(windows.input.size() >= roomy_line
                              ? windows.input.data() + windows.input.size() - roomy_line + 1
                              : windows.input.data()),
          output_end(windows.output.data() + windows.output.size()),
          output_words_end(windows.output.size() >= roomy_record ? output_end - roomy_record + 1
                                                                : windows.output.data()) {}

    // Whether the output window has space at `out` for the next record, with the
    // number one digit longer than now at most.
    bool space_for(const uint8_t* out, const CountDigits& number, uint16_t length) const {
        return out < output_words_end || static_cast<size_t>(output_end - out) >= number.length() + 4u + length;
    }

    const uint8_t* input_words_end;
    uint8_t* output_end;
    uint8_t* output_words_end;
};

// The records numbered so far: the last one's number and count (which steps until it
// reaches the value where the counter stays), where the next goes, and how many.
// Plain values, so that the numbering loop keeps them in registers.
struct RecordsSoFar {
    CountDigits number;
    uint32_t count = 0;
    uint8_t* out = nullptr;
    uint32_t lines = 0;
    bool saturated = false;

    bool count_steps() const { return count < saturated_count; }
    // How many bytes the next record takes.
    size_t next_record_size(uint16_t length) const {
        CountDigits next = number;
        if (count_steps()) next.step();
        return next.length() + 3u + length;
    }
};

[[gnu::always_inline]] inline void put_next_record(CountDigits& number, uint32_t& count, uint8_t*& out,
                                                   bool& saturated, const RecordBounds& bounds,
                                                   const uint8_t* text, uint16_t length) {
    if (count < saturated_count) {
        number.step();
        ++count;
    } else {
        saturated = true;
    }
    put_record(out, number, text, length, out < bounds.output_words_end && text < bounds.input_words_end);
    out += number.length() + 3u + length;
}

NumberedLines numbered(const CountDigits& number, uint32_t count, uint8_t* out, uint32_t lines, bool saturated,
                       const line_rules::Piece& last) {
    // The number of the record before the last: one less, or the same once the count
    // stays (the last record's count stayed then).
    const CountDigits shown = saturated ? number : number.previous();
    return {out, last, number, shown, count, lines, saturated};
}

// The state of the numbering between records: the last number and count, where the
// next record goes, and the piece it holds, which ends where the next one starts.
struct CommonLines {
    CountDigits number;
    uint32_t count = 0;
    uint8_t* out = nullptr;
    const uint8_t* text = nullptr;
    uint16_t length = 0;
    const uint8_t* next = nullptr;
};

// Numbers the piece in `state`, which hands nothing on, and the common lines after it
// (WindowPieces::common_piece_at, in the walk `walk`) for as long as nothing else needs
// a look: each record and its line have the slack to move in words. The caller starts it
// only where no count it reaches is the one where the counter stays.
// It stops after a record with `state` on it; the piece at its `next` is not judged yet.
// A loop of its own, with its few values in registers: every line of an ordinary file
// goes round it.
template <line_rules::WindowPieces::Walk walk>
[[gnu::noinline]] void number_common_lines(CommonLines& state, line_rules::WindowPieces& window_pieces,
                                           const RecordBounds& bounds, const Console& console) {
    constexpr bool past_data_returns = walk == line_rules::WindowPieces::Walk::lines_past_data_returns;
    line_rules::WindowPieces pieces = window_pieces;
    DigitsWord number(state.number);
    uint8_t* out = state.out;
    const uint8_t* text = state.text;
    uint16_t length = state.length;
    const uint8_t* next = state.next;
    if constexpr (past_data_returns) pieces.enter_walk(next);
    for (;;) {
        number.step();
        put_record(out, number, text, length);
        out += number.length() + 3u + length;
        // A Ctrl+Break ends the run after the record it came during, as the progress
        // display would.
        if (!console_lets_lane_go_on(console) || out >= bounds.output_words_end ||
            next >= bounds.input_words_end) {
            break;
        }
        uint16_t next_length = 0;
        const uint8_t* after = nullptr;
        line_rules::CutState no_cut = 0;
        if (!pieces.common_piece_at<walk>(next, 0, next_length, after, no_cut)) break;
        text = next;
        length = next_length;
        next = after;
    }
    if constexpr (past_data_returns) pieces.leave_walk();
    window_pieces = pieces;
    const CountDigits last = number.digits();
    state = {last, last.value(), out, text, length, next};
}

// Numbers the window's pieces (lines, and the parts of lines cut at 255 characters),
// found by `pieces` from the first one's end on, into records until the window does not
// settle the next, a part of the run says stop (console, arithmetic unit, counter), or
// the output window has no space for the next record. String space is not touched:
// past its bound nothing there can fail, so only the last line's values need to be put
// in place.
NumberedLines number_lines(System& system, const LaneWindows& windows, line_rules::WindowPieces pieces) {
    // Asked once for the batch, since neither answer can change inside it: the batch
    // runs no instruction on the arithmetic unit, and only the unit's own exceptions
    // leave one waiting; its control word is set by the run's own instructions alone.
    if (!fp_lets_lane_go_on(system.fp)) return {};
    const bool may_saturate = fp_saturated_count_stays(system.fp);
    const RecordBounds bounds(windows);
    CountDigits number(system.fp, system.run.line_count);
    uint32_t count = windows.count;
    uint8_t* out = windows.output.data();
    // The piece being numbered, in plain values: the next one starts where it ends.
    const uint8_t* text = windows.first_line.text;
    uint16_t length = windows.first_line.length;
    const uint8_t* next = windows.first_line.next;
    line_rules::CutState cut = windows.first_line.cut;
    if (!bounds.space_for(out, number, length)) return {};
    // Each piece waits for the next to be judged before it counts: the lane stops
    // where the window does not settle one, a Ctrl+Break came, or the records fill
    // the output window.
    const auto take_next = [&]() __attribute__((always_inline)) {
        // A Ctrl+Break ends the run after the record it came during, as the progress
        // display would.
        if (!console_lets_lane_go_on(system.console)) return false;
        const line_rules::Piece piece = pieces.piece_at(next, cut);
        if (!piece.settled() || !bounds.space_for(out, number, piece.length)) return false;
        text = piece.text;
        length = piece.length;
        next = piece.next;
        cut = piece.cut;
        return true;
    };
    // Each record takes at least one byte of the window, so from a count this far below
    // where it stays, no record of the batch reaches that count, and the loop of common
    // lines need not watch for it.
    const bool count_stays_clear = count < saturated_count && saturated_count - count > windows.input.size();
    // While the count steps; the counter's last whole step ends this loop.
    bool goes_on = count < saturated_count;
    while (goes_on) {
        if (cut == 0 && out < bounds.output_words_end && text < bounds.input_words_end && count_stays_clear) {
            CommonLines common{number, count, out, text, length, next};
            // Once a piece with a return that is data has come (the batch's first is
            // one, in a file thick with them), the batch's lines go round a walk that
            // leaves such returns out, so that the ordinary lines' loop stays as it is.
            if (pieces.met_data_return()) {
                number_common_lines<line_rules::WindowPieces::Walk::lines_past_data_returns>(common, pieces, bounds,
                                                                                             system.console);
            } else {
                number_common_lines<line_rules::WindowPieces::Walk::lines>(common, pieces, bounds, system.console);
            }
            number = common.number;
            count = common.count;
            out = common.out;
            text = common.text;
            length = common.length;
            next = common.next;
        } else {
            number.step();
            ++count;
            put_record(out, number, text, length, out < bounds.output_words_end && text < bounds.input_words_end);
            out += number.length() + 3u + length;
        }
        goes_on = count < saturated_count && take_next();
    }
    uint32_t lines = count - windows.count;
    // Where the count stays, the same number goes on, if the unit lets the increment
    // there give it back; otherwise the per-line run makes that increment.
    bool saturated = false;
    if (count == saturated_count && may_saturate && (lines == 0 || take_next())) {
        saturated = true;
        do {
            put_record(out, number, text, length, out < bounds.output_words_end && text < bounds.input_words_end);
            out += number.length() + 3u + length;
            ++lines;
        } while (take_next());
    }
    if (lines == 0) return {};
    return numbered(number, count, out, lines, saturated, {text, length, next, cut});
}

// After a write of the records came up short at `written` bytes: numbers again, from
// the same start, exactly the lines whose records those bytes hold whole. Every check
// said go on for each of them in the first numbering.
NumberedLines number_written_lines(System& system, const LaneWindows& windows, size_t written) {
    line_rules::WindowPieces pieces(windows.input.data(), windows.input.data() + windows.input.size());
    const RecordBounds bounds(windows);
    const uint8_t* const written_end = windows.output.data() + written;
    RecordsSoFar records{CountDigits(system.fp, system.run.line_count), windows.count, windows.output.data()};
    line_rules::Piece line = windows.first_line;
    if (records.next_record_size(line.length) > written) return {};
    for (;;) {
        put_next_record(records.number, records.count, records.out, records.saturated, bounds, line.text,
                        line.length);
        ++records.lines;
        const line_rules::Piece next = pieces.piece_at(line.next, line.cut);
        if (!next.settled() ||
            records.next_record_size(next.length) > static_cast<size_t>(written_end - records.out)) {
            break;
        }
        line = next;
    }
    return numbered(records.number, records.count, records.out, records.lines, records.saturated, line);
}

// What the lane gives back once it has numbered a run of lines: every state the
// per-line run leaves after the last of those lines' records, before its number is
// shown, follows from these fields.
struct LaneHandover {
    // The window's bytes read as lines, each line's line feeds included: the input's
    // entry and DOS's read position move past them, so the next read starts at the
    // line after the last.
    size_t input_used = 0;
    // The output window's bytes, whole records only: DOS accepts them as the item writes
    // would have, and a disk that fills can only stop the run at a record's edge.
    size_t output_written = 0;
    // The last line read (a piece of one, when it is cut): line_text holds it, as after
    // its read.
    std::span<const uint8_t> last_line;
    // What the last piece hands on to the next read of its line, which the input's
    // entry keeps as the per-line read leaves it: the per-line run may go on with the
    // same line.
    line_rules::CutState cut = 0;
    // The last record's number: number_text holds its digits, and the counter its value.
    CountDigits number;
    uint32_t line_count = 0;  // IEEE single bits
    // Some lines were numbered where the count stays: the unit makes one of their
    // increments, which leaves its status word as all of them would.
    bool saturated = false;
    // The number of the record before the last, which the screen shows: the run's own
    // display after the hand-over shows the last, as after every per-line record. None
    // when the run was one line, whose previous number is on the screen already.
    std::optional<CountDigits> shown;
};

LaneHandover handover_of(const LaneWindows& windows, const NumberedLines& done) {
    LaneHandover handover;
    handover.input_used = static_cast<size_t>(done.last.next - windows.input.data());
    handover.output_written = static_cast<size_t>(done.records_end - windows.output.data());
    handover.last_line = {done.last.text, done.last.length};
    handover.cut = done.last.cut;
    handover.number = done.number;
    handover.line_count = std::bit_cast<uint32_t>(static_cast<float>(done.count));
    handover.saturated = done.saturated;
    if (done.lines > 1) handover.shown = done.shown;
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
void put_in_place(System& system, const LaneHandover& handover) {
    StringSpace& space = system.strings;
    RunVariables& vars = system.run;
    put_value(space, vars.line_text, handover.last_line.data(), static_cast<uint16_t>(handover.last_line.size()));
    put_value(space, vars.number_text, handover.number.padded_digits(), handover.number.length());
    vars.line_count = handover.line_count;
    if (handover.saturated) vars.line_count = increment_counter(system.fp, vars.line_count);
    commit_input_window(system.file_services, input_file, handover.input_used, handover.cut);
    commit_output_window(system.file_services, output_file, handover.output_written);
    // The per-line run stands in its last record's call here. The run names its next
    // call only after the hand-over, so a fault in showing the number before reports
    // this one, and the console call of the display before no longer stands.
    system.frame.current_call = Call::end_record;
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
    NumberedLines whole = number_written_lines(system, windows, written);
    if (whole.lines == 0) return std::nullopt;
    return whole;
}

}  // namespace

bool number_lines_in_bulk(System& system) {
    const std::optional<uint32_t> count = count_to_start_at(system);
    if (!count) return false;
    BulkLaneState& lane = system.bulk_lane;
    if (lane.untried_lines != 0) {
        --lane.untried_lines;
        return false;
    }
    // The first line is judged before the output is looked at, so a line the lane
    // refuses costs little more than that judgement. A window too short to hold a
    // piece ends at what DOS has read ahead, not at anything in the line.
    const InputWindow window = lend_input_window(system.file_services, input_file, batch_input_limit);
    const std::span<const uint8_t> input = window.bytes;
    if (input.empty()) return false;
    line_rules::WindowPieces pieces(input.data(), input.data() + input.size());
    const line_rules::Piece first = pieces.piece_at(input.data(), window.carried);
    if (!first.settled()) {
        if (input.size() > line_rules::longest_piece) back_off(lane);
        return false;
    }
    const std::span<uint8_t> output = lend_output_window(system.file_services, output_file);
    if (output.empty()) return false;
    const LaneWindows windows{input, first, output, *count,
                              output_window_written_at_once(system.file_services, output_file)};
    NumberedLines done = number_lines(system, windows, pieces);
    if (done.lines == 0) return false;
    lane.refusals_in_a_row = 0;
    // The batch's records reach the file and its number the screen as one change: a
    // fatal end between the two would show a number a whole batch behind the file.
    const pc::VideoMemory::WholeChange records_and_number(system.machine.video());
    if (windows.written_at_once) {
        const std::optional<NumberedLines> written = write_records(system, windows, done);
        if (!written) return false;
        done = *written;
    }
    put_in_place(system, handover_of(windows, done));
    return true;
}

}  // namespace numlines
