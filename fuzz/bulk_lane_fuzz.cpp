// The bulk lane against the per-line run over arbitrary file bytes and a fault
// schedule taken from the input's first bytes: memory grant, disk cache blocks, a full
// disk or a Ctrl+Break at some output byte, the counter's start. Any difference in
// what the two runs show or hand over is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "numbering/bulk_lane_differential.h"

namespace {

constexpr size_t schedule_bytes = 8;

uint16_t word_at(const uint8_t* data) { return static_cast<uint16_t>(data[0] | (data[1] << 8)); }

lane_test::Schedule schedule_of(const uint8_t* data) {
    lane_test::Schedule schedule;
    schedule.read_block = size_t{128} * (2 + data[0] % 16);
    schedule.write_block = 16 + size_t{data[1]} * 16;
    // From the smallest grant the start-up accepts to a little over the run's needs.
    schedule.memory_paragraphs = static_cast<uint16_t>(2271 + word_at(data + 2) % 2048);
    const uint16_t at_byte = word_at(data + 5);
    switch (data[4] % 4) {
        case 1: schedule.output_space = at_byte; break;
        case 2: schedule.break_at_byte = at_byte; break;
        default: break;
    }
    // Mostly where the lane takes over at once; now and then just short of the counter's
    // last whole step, at it (where the count stays) or past it.
    constexpr uint32_t last_whole = uint32_t{1} << 24;
    if (data[7] < 208) {
        schedule.start_count = 99u + data[7];
    } else if (data[7] < 240) {
        schedule.start_count = last_whole - 240 + data[7];
    } else {
        schedule.start_count = last_whole + 2u * (data[7] - 240u);
    }
    return schedule;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < schedule_bytes) return 0;
    const lane_test::Schedule schedule = schedule_of(data);
    const std::string input(reinterpret_cast<const char*>(data + schedule_bytes), size - schedule_bytes);
    const lane_test::Comparison result = lane_test::compare_runs(input, schedule);
    if (!result.differences.empty()) {
        std::fprintf(stderr, "the lane differs from the per-line run: %s\n", result.differences.c_str());
        std::abort();
    }
    return 0;
}
