// The per-line path on the in-memory machine, step by step: line reading, the
// counter, the number text, the string operations, the four writes and the progress
// display, and one whole line. The machine's DOS answers the two open files from
// memory (a repeating text in, a count out), so the figures are the system's own.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console.h"
#include "files/file_table.h"
#include "files/open_file.h"
#include "files/text_input.h"
#include "files/text_output.h"
#include "frame/system.h"
#include "numtext/fp_mode.h"
#include "numtext/line_counter.h"
#include "numtext/number_text.h"
#include "numtext/strings.h"
#include "pc/sim/sim_machine.h"

namespace {

using numlines::StringValue;

constexpr int16_t input_file = 1;
constexpr int16_t output_file = 2;

// The benchmark input's kind of text: CR LF lines of 5 to 60 characters.
std::string repeating_text() {
    std::string text;
    for (uint32_t i = 0; text.size() < size_t{64} * 1024; ++i) {
        const uint32_t length = 5 + (i * 2654435761u >> 7) % 56;
        for (uint32_t c = 0; c < length; ++c) text += static_cast<char>('a' + (i + c) % 26);
        text += "\r\n";
    }
    return text;
}

// The in-memory machine with its DOS reads of the input served round the repeating
// text and its DOS writes of the output taken and dropped.
class BenchMachine final : public pc::sim::SimMachine {
public:
    uint16_t input_handle = 0xFFFF;
    uint16_t output_handle = 0xFFFF;

protected:
    pc::DosOutcome read_file(uint16_t handle, std::span<uint8_t> buffer) override {
        if (handle != input_handle) return SimMachine::read_file(handle, buffer);
        for (size_t done = 0; done < buffer.size();) {
            const size_t count = std::min(buffer.size() - done, text_.size() - at_);
            std::memcpy(buffer.data() + done, text_.data() + at_, count);
            done += count;
            at_ = (at_ + count) % text_.size();
        }
        return {{false, static_cast<uint16_t>(buffer.size()), 0}, -1};
    }
    pc::DosOutcome write_file(uint16_t handle, std::span<const uint8_t> bytes) override {
        if (handle != output_handle) return SimMachine::write_file(handle, bytes);
        written_ += bytes.size();
        return {{false, static_cast<uint16_t>(bytes.size()), 0}, -1};
    }

private:
    std::string text_ = repeating_text();
    size_t at_ = 0;
    uint64_t written_ = 0;
};

// A system as start-up leaves it, with both files of the run open.
struct Run {
    BenchMachine machine;
    numlines::StringSpace strings;
    numlines::System system{machine, strings};

    Run() {
        machine.disk().add_file("IN.TXT", std::string(4096, 'x'));
        numlines::select_fp_unit(system.fp, machine.processor().software_fp_unit());
        machine.bus().exchange_vector(pc::vector::critical_error, &system.files.critical_error_handler);
        numlines::console_init(system.machine, system.console);
        system.strings.reset(numlines::StringSpace::max_size);
        open(input_file, "IN.TXT", 'I');
        open(output_file, "OUTFILE.TXT", 'O');
        machine.input_handle = handle_of(input_file);
        machine.output_handle = handle_of(output_file);
    }

    void open(int16_t number, const std::string& name, uint8_t mode_letter) {
        const std::array<uint8_t, 1> mode = {mode_letter};
        numlines::open_file(system.file_services, number,
                            numlines::make_string(system.strings, {reinterpret_cast<const uint8_t*>(name.data()), name.size()}),
                            mode, 128);
    }
    uint16_t handle_of(int16_t number) {
        return numlines::find_entry(system.strings, number)->dos_handle();
    }

    // The test for the end of the data and the read into line_text: what the line's
    // bytes cost before it is counted.
    void read_step() {
        if (numlines::at_end_of_file(system.file_services, input_file) == -1) std::abort();  // the text repeats for ever
        numlines::assign_string(system.strings, system.run.line_text, numlines::read_line(system.file_services, system.run_ending, input_file));
    }
    // The counter's increment and the check for a trapped exception after it.
    void count_step() {
        system.run.line_count = numlines::increment_counter(system.fp, system.run.line_count);
        numlines::check_fp_error(system.fp);
    }
    // The number's text: formatted, its sign position dropped, assigned, checked, and
    // padded with zeros to three characters.
    void number_step() {
        numlines::StringSpace& space = system.strings;
        StringValue text = numlines::number_string(system.fp, space, system.run.line_count);
        text = numlines::substring_from(space, text, 2);
        numlines::assign_string(space, system.run.number_text, text);
        numlines::check_fp_error(system.fp);
        while (numlines::string_length(space, numlines::push_string(system.run.number_text)) < 3) {
            numlines::assign_string(space, system.run.number_text,
                                    numlines::concat(space, space.constant_zero(), numlines::push_string(system.run.number_text)));
        }
    }
    // The record's four DOS writes: the number, the TAB, the line, CR LF.
    void write_step() {
        numlines::write_item(system.file_services, output_file, numlines::push_string(system.run.number_text));
        numlines::write_item(system.file_services, output_file, numlines::char_string(system.strings, 9));
        numlines::write_item(system.file_services, output_file, numlines::push_string(system.run.line_text));
        numlines::end_record(system.file_services, output_file);
    }
    // The progress display of the line's number.
    void display_step() {
        numlines::console_set_cursor(system.console, 24, 1);
        numlines::console_write(system.machine, system.console, system.strings, system.run_ending, numlines::push_string(system.run.number_text));
    }
    void line() {
        read_step();
        count_step();
        number_step();
        write_step();
        display_step();
    }
};

void BM_read_line(benchmark::State& state) {
    Run run;
    for (auto _ : state) run.read_step();
    state.SetItemsProcessed(state.iterations());
}

// The counter over the counts a file's lines take; it starts over before 2^24, where
// it stays and every step would be the saturated one.
void BM_counter(benchmark::State& state) {
    constexpr uint32_t start_over_at = 0x4B700000;  // 15,728,640.0
    Run run;
    for (auto _ : state) {
        if (run.system.run.line_count >= start_over_at) run.system.run.line_count = 0;
        run.count_step();
        benchmark::DoNotOptimize(run.system.run.line_count);
    }
}

// The counter stands at seven digits, as over most of a 2,000,000-line file.
void BM_number_text(benchmark::State& state) {
    Run run;
    run.system.run.line_count = 0x49742400;  // 1,000,000.0
    for (auto _ : state) {
        run.count_step();
        run.number_step();
    }
}

// The leading zeros: two passes of concat and assignment for a one-digit count.
void BM_string_operations(benchmark::State& state) {
    Run run;
    numlines::StringSpace& space = run.system.strings;
    const std::array<uint8_t, 2> digits = {' ', '7'};
    for (auto _ : state) {
        StringValue text = numlines::substring_from(space, numlines::make_string(space, digits), 2);
        numlines::assign_string(space, run.system.run.number_text, text);
        while (numlines::string_length(space, numlines::push_string(run.system.run.number_text)) < 3) {
            numlines::assign_string(space, run.system.run.number_text,
                                    numlines::concat(space, space.constant_zero(), numlines::push_string(run.system.run.number_text)));
        }
        numlines::consume_string(space, numlines::char_string(space, 9));
    }
}

void BM_four_writes(benchmark::State& state) {
    Run run;
    run.read_step();
    run.count_step();
    run.number_step();
    for (auto _ : state) run.write_step();
    state.SetItemsProcessed(state.iterations());
}

void BM_progress_display(benchmark::State& state) {
    Run run;
    run.count_step();
    run.number_step();
    for (auto _ : state) run.display_step();
}

void BM_whole_line(benchmark::State& state) {
    Run run;
    run.system.run.line_count = 0x49742400;
    for (auto _ : state) run.line();
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_read_line);
BENCHMARK(BM_counter);
BENCHMARK(BM_number_text);
BENCHMARK(BM_string_operations);
BENCHMARK(BM_four_writes);
BENCHMARK(BM_progress_display);
BENCHMARK(BM_whole_line);

}  // namespace

BENCHMARK_MAIN();
