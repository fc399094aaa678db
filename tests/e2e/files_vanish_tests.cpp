// The real binary when the files it reads and writes change or vanish while it works.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "e2e/fault_support.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using fault_test::numbered_input;
using fault_test::NumberedInput;
using test_support::Child;
using test_support::ChildEnd;
using test_support::ChildOptions;
using test_support::read_bytes;
using test_support::ScratchDir;
using test_support::write_bytes;

// Starts the real program on a large numbered input, waits until its output file holds at least
// one byte, then disturbs the input or the output directory while the run is under way. Each
// parameter picks one disturbance. The run must still exit by itself with status 0, and the
// output, read through a hard link made beforehand, must be records of the input's start. This
// limit applies separately to the wait for first output and the wait for the exit.
constexpr auto run_limit = 60s;

enum class Disturbance { truncate_input, remove_input, remove_output_directory };

struct DisturbanceCase {
    const char* name;
    Disturbance disturbance;
};

class FilesVanish : public ::testing::TestWithParam<DisturbanceCase> {};

TEST_P(FilesVanish, RunEndsWithARecordPrefix) {
    ScratchDir dir;
    const NumberedInput fixture = numbered_input(600000);  // about a second of work
    write_bytes(dir / "input.txt", fixture.input);
    std::filesystem::create_directory(dir / "work");
    ChildOptions options;
    options.directory = dir / "work";
    options.arguments = {"..\\input.txt"};
    // Kept outside work, as the hard link is, so that the screen can still be read for the failure
    // message after the remove_output_directory case deletes work.
    options.error_file = dir / "screen";
    Child child(options);
    // Once the first blocks are out, pull the ground away.
    ASSERT_TRUE(fault_test::wait_for_size(dir / "work" / "outfile.txt", 1, run_limit));
    // The output stays reachable through a second name when its directory goes.
    std::filesystem::create_hard_link(dir / "work" / "outfile.txt", dir / "kept");
    switch (GetParam().disturbance) {
        case Disturbance::truncate_input:
            // The cut is computed from the byte count alone, not from line ends, so the input may
            // now stop in the middle of a line.
            std::filesystem::resize_file(dir / "input.txt", fixture.input.size() / 3 + 7);
            break;
        case Disturbance::remove_input: std::filesystem::remove(dir / "input.txt"); break;
        case Disturbance::remove_output_directory: std::filesystem::remove_all(dir / "work"); break;
    }
    const std::optional<ChildEnd> end = child.wait(run_limit);
    ASSERT_TRUE(end) << "hung";
    ASSERT_TRUE(end->exited) << "ended by signal " << end->status;
    EXPECT_EQ(end->status, 0) << read_bytes(dir / "screen");
    const std::string outfile = read_bytes(dir / "kept");
    // At least one byte was seen before the disturbance, so an empty file here means that output
    // already written was lost.
    EXPECT_FALSE(outfile.empty());
    EXPECT_TRUE(fault_test::records_of_a_cut_input(outfile, fixture.output))
        << "not the records of the input's start; " << outfile.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Disturbances, FilesVanish,
                         ::testing::Values(DisturbanceCase{"input_truncated", Disturbance::truncate_input},
                                           DisturbanceCase{"input_removed", Disturbance::remove_input},
                                           DisturbanceCase{"output_directory_removed",
                                                           Disturbance::remove_output_directory}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
