// The real binary stopped by signals at random points of its output, many times over.

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <random>
#include <string>

#include "e2e/fault_support.h"
#include "support/child_process.h"
#include "support/process_watch.h"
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

constexpr auto run_limit = 60s;

class Interrupted : public ::testing::Test {
protected:
    void SetUp() override { write_bytes(dir / "input.txt", fixture.input); }

    // Starts a run, sends sig once outfile.txt holds the given number of bytes (or
    // the run has ended), and gives back how it ended and what it left there.
    std::pair<std::optional<ChildEnd>, std::string> interrupt_once(int sig, uintmax_t bytes) {
        std::filesystem::remove(dir / "outfile.txt");
        ChildOptions options;
        options.directory = dir.path();
        options.arguments = {"input.txt"};
        options.lowest_priority = true;  // the test's look comes before the run goes much further
        Child child(options);
        // SIGKILL cannot be caught; the others count only once the run has its action for them.
        if (sig != SIGKILL) {
            EXPECT_TRUE(child.wait_until_catching(sig, run_limit)) << "the run never caught signal " << sig;
        }
        EXPECT_NE(test_support::wait_for_file_size(dir / "outfile.txt", bytes, child.pid(), run_limit),
                  test_support::FileGrowth::timed_out);
        child.send(sig);
        std::optional<ChildEnd> end = child.wait(run_limit);
        return {end, read_bytes(dir / "outfile.txt")};
    }

    ScratchDir dir;
    // About a fifth of a second of work, several write-behind blocks long.
    NumberedInput fixture = numbered_input(150000);
    std::mt19937 random{20240612};
    std::uniform_int_distribution<uintmax_t> output_bytes{0, fixture.output.size()};
};

TEST_F(Interrupted, CatchableSignalsLeaveWholeRecords) {
    constexpr std::array<int, 3> signals = {SIGINT, SIGTERM, SIGHUP};
    int cut_short = 0;
    for (int run = 0; run < 100; ++run) {
        const int sig = signals[static_cast<size_t>(run) % signals.size()];
        SCOPED_TRACE("run " + std::to_string(run) + ", signal " + std::to_string(sig));
        const auto [end, outfile] = interrupt_once(sig, output_bytes(random));
        ASSERT_TRUE(end) << "hung";
        EXPECT_TRUE(fault_test::is_record_prefix(outfile, fixture.output))
            << "not whole records of the full output; " << outfile.size() << " bytes";
        // A stopped run ends by the signal; one that the signal reached too late ran to its end.
        if (end->exited) {
            EXPECT_EQ(end->status, 0);
            EXPECT_EQ(outfile, fixture.output);
        } else {
            EXPECT_EQ(end->status, sig);
        }
        if (outfile.size() < fixture.output.size()) ++cut_short;
    }
    RecordProperty("runs_cut_short", cut_short);
}

TEST_F(Interrupted, KillLosesOnlyWhatTheCacheHeld) {
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const auto [end, outfile] = interrupt_once(SIGKILL, output_bytes(random));
        ASSERT_TRUE(end) << "hung";
        // No stray bytes: the reserved space beyond the written end never shows.
        EXPECT_TRUE(fault_test::is_prefix(outfile, fixture.output))
            << "not a prefix of the full output; " << outfile.size() << " bytes";
    }
}

}  // namespace
