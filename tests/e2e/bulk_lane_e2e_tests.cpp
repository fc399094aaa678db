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
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "e2e/bulk_lane_runs.h"
#include "numbering/generated_input.h"
#include "support/process_watch.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using lane_e2e::Child;
using lane_e2e::Outcome;
using lane_e2e::run_binary;
using lane_e2e::run_both_and_compare;
using lane_e2e::run_limit;
using test_support::read_bytes;
using test_support::ScratchDir;
using test_support::write_bytes;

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

// Files of lines the lane refuses, or did before it took them: the same bytes either way.
// Lines of every length and end the lane takes: returns after line feeds, long CR LF
// lines cut into pieces, text of line feeds only (one line to the DOS rules).
std::vector<std::pair<std::string, std::string>> long_and_odd_lines() {
    std::mt19937 random(26);
    auto letters = [&random](size_t length) {
        std::string text(length, ' ');
        for (char& c : text) c = static_cast<char>('a' + random() % 26);
        return text;
    };
    std::string every_return_after_a_line_feed, one_in_four, long_lines_255, long_lines_300, mixed_long;
    for (int i = 0; i < 20000; ++i) every_return_after_a_line_feed += "ab\n\rc\r";
    for (int i = 0; i < 20000; ++i) one_in_four += letters(5 + random() % 40) + (i % 4 == 3 ? "\n\r\n" : "\r\n");
    for (int i = 0; i < 3000; ++i) long_lines_255 += letters(255) + "\r\n";
    for (int i = 0; i < 3000; ++i) long_lines_300 += letters(300) + "\r\n";
    for (int i = 0; i < 1000; ++i) mixed_long += letters(200 + random() % 1801) + "\r\n";
    return {
        {"return-after-line-feed.txt", every_return_after_a_line_feed},
        {"one-in-four.txt", one_in_four},
        {"255.txt", long_lines_255},
        {"300.txt", long_lines_300},
        {"200-2000.txt", mixed_long},
        {"cut.txt", lane_test::cut_lines(27, 2000)},
        {"short-every-end.txt", lane_test::short_lines(27, 200000)},
        {"returns-behind-line-feeds.txt", lane_test::returns_behind_line_feeds(27, 100000)},
        {"line-feeds-only.txt", lane_test::line_feed_text(27, 1 << 20)},
    };
}

TEST(BulkLaneBinary, LongAndOddLines) {
    ScratchDir dir;
    for (const auto& [name, text] : long_and_odd_lines()) {
        write_bytes(dir / name, text);
        const Outcome lane = run_both_and_compare(dir, name, {}, name);
        EXPECT_EQ(lane.end.status, 0) << name;
        std::filesystem::remove_all(dir / "numlines");
        std::filesystem::remove_all(dir / "numlines_per_line");
    }
}

// CGASNOWCHK=Y paces every cell of the screen by the retrace: the lane runs with it, and
// the screen and the file are those of the per-line run, also where a full disk stops it.
TEST(BulkLaneBinary, RetracePacedScreen) {
    ScratchDir dir;
    write_bytes(dir / "mixed.txt", lane_test::generated_input(6, 20000));
    write_bytes(dir / "short.txt", lane_test::short_lines(6, 100000));
    lane_e2e::Disturbance paced;
    paced.environment = {{"CGASNOWCHK", "Y"}};
    for (const std::string input : {"mixed.txt", "short.txt"}) {
        for (const std::optional<rlim_t> limit : {std::optional<rlim_t>{}, std::optional<rlim_t>{300007}}) {
            paced.file_size_limit = limit;
            const std::string what = input + (limit ? ", file size limit" : "");
            const Outcome lane = run_both_and_compare(dir, input, paced, what);
            if (!limit) {
                EXPECT_EQ(lane.end.status, 0) << what;
            }
            std::filesystem::remove_all(dir / "numlines");
            std::filesystem::remove_all(dir / "numlines_per_line");
        }
    }
}

// A file size limit, which the host takes for a disk that sets no space aside: the lane
// writes each run of records at once, and a write that comes up short hands over after
// the last record written whole, inside a piece of a cut line too.
TEST(BulkLaneBinary, FileSizeLimitsWithoutAReservation) {
    ScratchDir dir;
    const std::pair<std::string, std::string> inputs[] = {
        {"cut.txt", lane_test::cut_lines(28, 3000)},
        {"line-feeds-only.txt", lane_test::line_feed_text(28, 1 << 20)},
    };
    for (const auto& [name, text] : inputs) {
        write_bytes(dir / name, text);
        for (const rlim_t limit : {rlim_t{1000}, rlim_t{65535}, rlim_t{65536}, rlim_t{70001}, rlim_t{131073},
                                   rlim_t{262144 + 7}, rlim_t{300007}, rlim_t{500000 + 255}}) {
            const std::string what = name + ", limit " + std::to_string(limit);
            const Outcome lane = run_both_and_compare(dir, name, {limit}, what);
            EXPECT_EQ(lane.outfile.size(), limit) << what;
            EXPECT_NE(lane.screen.find("Error 61"), std::string::npos) << what << ": " << lane.screen;
            std::filesystem::remove_all(dir / "numlines");
            std::filesystem::remove_all(dir / "numlines_per_line");
        }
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
    lane_e2e::expect_same(lane, per_line, "Ctrl+Break on a pipe");
    EXPECT_NE(lane.outfile.find("1501\ta last line without its end\r\n"), std::string::npos);
}

}  // namespace
