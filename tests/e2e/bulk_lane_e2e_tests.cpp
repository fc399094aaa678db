// The real binary with the bulk lane against the one built without it: the same
// outfile, screen text and status, to the end and where a full disk or a Ctrl+Break
// stops the run.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "numbering/generated_input.h"
#include "support/child_process.h"
#include "support/process_watch.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using test_support::Child;
using test_support::ChildEnd;
using test_support::ChildOptions;
using test_support::read_bytes;
using test_support::ScratchDir;
using test_support::write_bytes;

constexpr auto run_limit = 60s;

struct Outcome {
    ChildEnd end;
    std::string outfile;
    std::string screen;
};

struct Disturbance {
    std::optional<rlim_t> file_size_limit;
};

// Runs one binary in a directory of its own beside the input; `during` gets the child
// while it runs.
template <typename During>
Outcome run_binary(const ScratchDir& dir, const std::string& binary, const std::string& input,
                   const Disturbance& disturbance, During during) {
    const std::filesystem::path work = dir / std::filesystem::path(binary).filename().string();
    std::filesystem::create_directories(work);
    ChildOptions options;
    options.directory = work;
    options.argv = {binary, "../" + input};
    options.file_size_limit = disturbance.file_size_limit;
    options.error_file = work / "screen";
    Child child(options);
    during(child);
    Outcome outcome;
    const std::optional<ChildEnd> end = child.wait(run_limit);
    EXPECT_TRUE(end) << binary << " hung";
    if (end) outcome.end = *end;
    outcome.outfile = read_bytes(work / "outfile.txt");
    outcome.screen = read_bytes(work / "screen");
    return outcome;
}

void expect_same(const Outcome& lane, const Outcome& per_line, const std::string& what) {
    EXPECT_EQ(lane.end.exited, per_line.end.exited) << what;
    EXPECT_EQ(lane.end.status, per_line.end.status) << what;
    EXPECT_EQ(lane.screen, per_line.screen) << what;
    EXPECT_EQ(lane.outfile.size(), per_line.outfile.size()) << what;
    EXPECT_TRUE(lane.outfile == per_line.outfile) << what << ": the outfiles differ";
}

Outcome run_both_and_compare(const ScratchDir& dir, const std::string& input, const Disturbance& disturbance,
                             const std::string& what) {
    const auto nothing = [](Child&) {};
    const Outcome lane = run_binary(dir, NUMLINES_BINARY, input, disturbance, nothing);
    const Outcome per_line = run_binary(dir, NUMLINES_PER_LINE_BINARY, input, disturbance, nothing);
    expect_same(lane, per_line, what);
    return lane;
}

TEST(BulkLaneBinary, SameOutfileScreenAndStatusAsWithoutIt) {
    ScratchDir dir;
    // Past the host's 256 KiB read-ahead and write-behind blocks, with every kind of line.
    write_bytes(dir / "mixed.txt", lane_test::generated_input(5, 20000));
    write_bytes(dir / "plain.txt", lane_test::plain_lines(30000));
    std::filesystem::copy_file(std::filesystem::path(NUMLINES_SOURCE_DIR) / "examples" / "unix-and-dos.txt",
                               dir / "unix-and-dos.txt");
    for (const std::string input : {"mixed.txt", "plain.txt", "unix-and-dos.txt"}) {
        const Outcome lane = run_both_and_compare(dir, input, {}, input);
        EXPECT_EQ(lane.end.status, 0) << input;
        std::filesystem::remove_all(dir / "numlines");
        std::filesystem::remove_all(dir / "numlines_per_line");
    }
}

TEST(BulkLaneBinary, DiskFullStopsBothAtTheSameByte) {
    ScratchDir dir;
    write_bytes(dir / "in.txt", lane_test::plain_lines(30000));
    const Outcome lane = run_both_and_compare(dir, "in.txt", {300007}, "file size limit");
    EXPECT_EQ(lane.outfile.size(), 300007u);
    EXPECT_NE(lane.screen.find("Error 61"), std::string::npos) << lane.screen;
}

// Ctrl+Break (SIGINT) once the run has taken every line a pipe held and waits for
// more: both runs end with the same records.
TEST(BulkLaneBinary, CtrlBreakOnAWaitingPipeEndsBothAlike) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "in.fifo").c_str(), 0644), 0);
    const std::string lines = lane_test::plain_lines(1500) + "a last line without its end";
    int feed = -1;
    auto break_once_drained = [&](Child& child) {
        // Read and write: the open waits for no reader, and the pipe stays open until the
        // run has ended, so no end of the data races the break.
        feed = open((dir / "in.fifo").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(feed, 0);
        ASSERT_EQ(write(feed, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        ASSERT_TRUE(child.wait_until_catching(SIGINT, run_limit));
        ASSERT_TRUE(test_support::wait_until(
            [&] {
                int unread = 1;
                return ioctl(feed, FIONREAD, &unread) == 0 && unread == 0;
            },
            run_limit, "the run's taking every byte of the pipe"));
        // Then the run numbers the lines it took and waits in poll for more.
        ASSERT_TRUE(test_support::wait_until_in_system_call(child.pid(), {"poll", "ppoll"}, run_limit));
        child.send(SIGINT);
    };
    const Outcome lane = run_binary(dir, NUMLINES_BINARY, "in.fifo", {}, break_once_drained);
    close(feed);
    const Outcome per_line = run_binary(dir, NUMLINES_PER_LINE_BINARY, "in.fifo", {}, break_once_drained);
    close(feed);
    expect_same(lane, per_line, "Ctrl+Break on a pipe");
    EXPECT_NE(lane.outfile.find("1501\ta last line without its end\r\n"), std::string::npos);
}

}  // namespace
