#pragma once
// The bulk lane against the per-line run: both number the same input on the in-memory
// machine under the same memory grant, disk cache and faults, and everything a run
// shows or hands over is taken down, at every progress display and at the end, so the
// two can be compared.

#include <bit>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files/file_table.h"
#include "numbering/string_space_bound.h"
#include "pc/fp_unit.h"
#include "support/sim_run.h"

namespace lane_test {

struct Schedule {
    uint16_t memory_paragraphs = 0x9000;
    size_t read_block = 1024;   // the disk cache's read-ahead block, a multiple of 128
    size_t write_block = 4096;  // and its write-behind block
    std::optional<uint64_t> output_space;  // bytes of output the disk takes
    std::optional<uint64_t> break_at_byte;  // Ctrl+Break during the write of this output byte
    std::optional<uint32_t> start_count;    // the counter's value once the output is created
    std::optional<uint32_t> break_at_display;  // Ctrl+Break while this count is shown
    bool reservations_refused = false;  // the disk sets no space aside for the write-behind
    bool snow_check = false;            // CGASNOWCHK=Y: every cell waits for the retrace
};

// The whole state at a progress display of the run, which the lane's hand-over must
// leave as the per-line run leaves it.
struct DisplayState {
    std::string input_entry;   // header and block in hand
    std::string output_entry;  // header
    uint64_t input_position = 0;
    uint64_t output_position = 0;
    std::string line_text;
    std::string number_text;
    // The layout, where it decides whether Error 14 comes: below the bound. Above it
    // only its soundness counts (layout_faults).
    std::vector<numlines::BlockView> blocks;
    std::vector<numlines::FreePiece> free_list;
    std::string layout_faults;
    uint32_t line_count = 0;
    uint16_t status_word = 0;
    uint8_t row = 0, column = 0;
    uint16_t cursor_offset = 0;
    std::string video;  // the page's cells and marks
    bool operator==(const DisplayState&) const = default;
};

struct RunRecord {
    int status = -1;
    std::string output;
    std::string screen;
    std::string video;
    uint16_t reported_code = 0;
    int32_t reported_pgm_ctr = 0;
    uint8_t cursor_row = 0, cursor_column = 0;
    uint64_t batches = 0;
    uint32_t arena = 0;          // string space's size
    uint32_t highest_used = 0;   // the highest the used part stood
    std::map<uint32_t, DisplayState> displays;  // by the count shown
};

inline std::string bytes_at(numlines::StringSpace& space, uint16_t address, size_t length) {
    return {reinterpret_cast<const char*>(space.data(address)), length};
}

inline std::string video_page(pc::VideoMemory& video) {
    std::string page;
    for (uint16_t offset = 0; offset < 4000; offset += 2) {
        const uint16_t cell = video.load(pc::VideoMemory::colour_segment, offset);
        page += static_cast<char>(cell & 0xFF);
        page += static_cast<char>(cell >> 8);
        page += video.written(pc::VideoMemory::colour_segment, offset) ? '+' : '-';
    }
    return page;
}

// What is wrong with string space at a display, or nothing: blocks and free pieces must
// tile the used part without overlap, the free list must name each free piece once,
// the used blocks must be exactly the constants block, both file entries and both
// variables' values, and the used part must stay within the bound.
inline std::string layout_faults(numlines::System& system) {
    numlines::StringSpace& space = system.strings;
    std::ostringstream faults;
    const std::vector<numlines::BlockView> blocks = space.blocks();
    std::set<uint16_t> free_blocks, used_blocks;
    uint32_t end = 16;
    uint16_t below = 0;
    for (const numlines::BlockView& block : blocks) {
        if (block.start != end || block.size < numlines::StringSpace::header_size) faults << "block at " << block.start << " breaks the tiling; ";
        if (block.start != 16 && block.below != below) faults << "block at " << block.start << " names the wrong block below; ";
        (block.free ? free_blocks : used_blocks).insert(block.start);
        below = block.start;
        end = block.start + uint32_t{block.size};
    }
    if (end != space.used_top()) faults << "the blocks end at " << end << ", not at the top; ";
    std::set<uint16_t> listed;
    for (const numlines::FreePiece& piece : space.free_list()) {
        if (!listed.insert(piece.start).second) faults << "piece " << piece.start << " listed twice; ";
    }
    if (listed != free_blocks) faults << "the free list does not name the free blocks; ";
    std::set<uint16_t> expected = {16};
    for (const int16_t file : {int16_t{1}, int16_t{2}}) {
        if (const std::optional<numlines::FileEntry> entry = numlines::find_entry(space, file)) {
            expected.insert(static_cast<uint16_t>(entry->address() - numlines::StringSpace::header_size));
        }
    }
    for (const numlines::StringVariable* variable : {&system.run.line_text, &system.run.number_text}) {
        if (variable->length != 0) expected.insert(static_cast<uint16_t>(variable->address - numlines::StringSpace::header_size));
    }
    if (used_blocks != expected) faults << "used blocks beyond the entries and variables; ";
    if (space.used_top() > numlines::string_space_bound) faults << "used part " << space.used_top() << " past the bound; ";
    return faults.str();
}

inline DisplayState state_at_display(test_support::SimRun& sim) {
    numlines::System& system = *sim.system;
    numlines::StringSpace& space = system.strings;
    DisplayState state;
    const std::optional<numlines::FileEntry> input = numlines::find_entry(space, 1);
    const std::optional<numlines::FileEntry> output = numlines::find_entry(space, 2);
    if (input) {
        state.input_entry = bytes_at(space, input->address(), numlines::entry_header_size + 128);
        state.input_position = sim.machine.disk().position(input->dos_handle()).value_or(0);
    }
    if (output) {
        state.output_entry = bytes_at(space, output->address(), numlines::entry_header_size);
        const pc::WriteBehind* behind = sim.machine.dos().write_buffer(output->dos_handle());
        state.output_position = behind != nullptr ? behind->position()
                                                  : sim.machine.disk().position(output->dos_handle()).value_or(0);
    }
    state.line_text = bytes_at(space, system.run.line_text.address, system.run.line_text.length);
    state.number_text = bytes_at(space, system.run.number_text.address, system.run.number_text.length);
    if (space.size() < numlines::string_space_bound) {
        state.blocks = space.blocks();
        state.free_list = space.free_list();
    }
    state.layout_faults = layout_faults(system);
    state.line_count = system.run.line_count;
    state.status_word = system.fp.unit->status_word();
    state.row = system.console.row;
    state.column = system.console.column;
    state.cursor_offset = system.console.cursor_offset;
    state.video = video_page(sim.machine.video());
    return state;
}

// Takes down the state at each progress display of the run (the console_write of the
// line's number after its record) whose count is wanted, or at every one.
class DisplayWatch final : public pc::VideoObserver {
public:
    DisplayWatch(test_support::SimRun& sim, RunRecord& record, const std::set<uint32_t>* wanted,
                 std::optional<uint32_t> break_at)
        : sim_(sim), record_(record), wanted_(wanted), break_at_(break_at) {}
    void cells_stored(uint16_t, uint16_t, uint16_t) override { take_down(); }
    // A screen paced by the retrace stores the cells one by one: the last one of a
    // display leaves its state.
    void cell_stored(uint16_t, uint16_t) override { take_down(); }
    void cells_moved(uint16_t, uint16_t, uint16_t, uint16_t) override {}
    void cells_filled(uint16_t, uint16_t, uint16_t) override {}

private:
    void take_down() {
        if (sim_.system->frame.current_call != numlines::Call::console_write) return;
        const uint32_t count = sim_.system->run.line_count;
        if (break_at_ && std::bit_cast<float>(count) == static_cast<float>(*break_at_)) sim_.machine.press_key(0x46, 0x04);
        if (wanted_ != nullptr && wanted_->count(count) == 0) return;
        record_.displays[count] = state_at_display(sim_);
    }

    test_support::SimRun& sim_;
    RunRecord& record_;
    const std::set<uint32_t>* wanted_;
    std::optional<uint32_t> break_at_;
};

inline RunRecord run_numbering(const std::string& input, const Schedule& schedule, bool lane,
                               const std::set<uint32_t>* wanted = nullptr) {
    test_support::SimRun sim;
    RunRecord record;
    sim.system->bulk_lane.enabled = lane;
    sim.machine.disk().add_file("IN.TXT", input);
    sim.machine.set_memory_paragraphs(schedule.memory_paragraphs);
    sim.machine.set_disk_cache(schedule.read_block, schedule.write_block);
    sim.machine.set_reservations_refused(schedule.reservations_refused);
    if (schedule.snow_check) sim.machine.set_environment({"CGASNOWCHK=Y"});
    if (schedule.output_space) sim.machine.disk().set_capacity(input.size() + *schedule.output_space);
    if (schedule.break_at_byte) {
        sim.machine.at_written_byte(*schedule.break_at_byte, [&sim] { sim.machine.press_key(0x46, 0x04); });
    }
    if (schedule.start_count) {
        const uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(*schedule.start_count));
        sim.machine.disk().add_fault(
            pc::sim::DosFault::during(pc::sim::DosFunction::create, 1, [&sim, bits] { sim.system->run.line_count = bits; }));
    }
    DisplayWatch watch(sim, record, wanted, schedule.break_at_display);
    sim.machine.video().set_observer(&watch);
    record.status = sim.run(" IN.TXT");
    sim.machine.video().set_observer(nullptr);
    record.output = sim.output();
    record.screen = sim.machine.screen_text();
    record.video = video_page(sim.machine.video());
    record.reported_code = sim.system->frame.reported_code;
    record.reported_pgm_ctr = sim.system->frame.reported_pgm_ctr;
    record.cursor_row = sim.machine.bios_cursor().row;
    record.cursor_column = sim.machine.bios_cursor().column;
    record.batches = sim.system->bulk_lane.batches;
    record.arena = sim.system->strings.size();
    record.highest_used = sim.system->strings.highest_top();
    return record;
}

inline std::string count_text(uint32_t bits) { return std::to_string(std::bit_cast<float>(bits)); }

// What differs between the lane's run and the per-line run, or nothing.
inline std::string differences(const RunRecord& lane, const RunRecord& reference) {
    std::ostringstream out;
    if (lane.status != reference.status) out << "status " << lane.status << " vs " << reference.status << "; ";
    if (lane.output != reference.output) {
        size_t at = 0;
        while (at < lane.output.size() && at < reference.output.size() && lane.output[at] == reference.output[at]) ++at;
        out << "outfile differs from byte " << at << " (" << lane.output.size() << " vs " << reference.output.size()
            << " bytes); ";
    }
    if (lane.screen != reference.screen) out << "screen '" << lane.screen << "' vs '" << reference.screen << "'; ";
    if (lane.video != reference.video) out << "video memory differs; ";
    if (lane.reported_code != reference.reported_code || lane.reported_pgm_ctr != reference.reported_pgm_ctr) {
        out << "report " << lane.reported_code << "@" << lane.reported_pgm_ctr << " vs " << reference.reported_code << "@"
            << reference.reported_pgm_ctr << "; ";
    }
    if (lane.cursor_row != reference.cursor_row || lane.cursor_column != reference.cursor_column) out << "cursor; ";
    for (const auto& [count, state] : lane.displays) {
        const auto it = reference.displays.find(count);
        if (it == reference.displays.end()) {
            out << "the per-line run never shows count " << count_text(count) << "; ";
            break;
        }
        const DisplayState& other = it->second;
        if (state == other) continue;
        out << "at count " << count_text(count) << ":";
        if (state.input_entry != other.input_entry) out << " input entry";
        if (state.output_entry != other.output_entry) out << " output entry";
        if (state.input_position != other.input_position) out << " input position";
        if (state.output_position != other.output_position) out << " output position";
        if (state.line_text != other.line_text) out << " line_text";
        if (state.number_text != other.number_text) out << " number_text";
        if (state.blocks != other.blocks) out << " blocks";
        if (state.free_list != other.free_list) out << " free list";
        if (state.layout_faults != other.layout_faults) out << " string space (" << state.layout_faults << ")";
        if (state.status_word != other.status_word) out << " status word";
        if (state.row != other.row || state.column != other.column || state.cursor_offset != other.cursor_offset) {
            out << " console cursor";
        }
        if (state.video != other.video) out << " video";
        out << "; ";
        break;
    }
    return out.str();
}

// Both runs, the per-line one taking down the displays the lane's run shows.
struct Comparison {
    RunRecord lane;
    RunRecord reference;
    std::string differences;
};

inline Comparison compare_runs(const std::string& input, const Schedule& schedule) {
    Comparison result;
    result.lane = run_numbering(input, schedule, true);
    std::set<uint32_t> wanted;
    for (const auto& entry : result.lane.displays) wanted.insert(entry.first);
    result.reference = run_numbering(input, schedule, false, &wanted);
    result.differences = differences(result.lane, result.reference);
    return result;
}

}  // namespace lane_test
