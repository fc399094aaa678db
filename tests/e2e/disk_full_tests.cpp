// The real binary on a disk that fills under it: inside a record, or with less room
// than the space it reserves ahead of its writes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/fault_support.h"
#include "frame/run_error.h"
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

constexpr int disk_full = numlines::error_code::disk_full;
constexpr auto run_limit = 60s;

// --- A disk that fills in the middle of a record.

// numlines on '..\\input.txt' in dir/out, a tmpfs of its own mounted there with the
// options given, in a private mount namespace so only this run sees it; `then` runs in
// that directory afterwards with the path `kept` as its $3. 125: no tmpfs to mount.
std::optional<ChildEnd> run_on_private_tmpfs(const ScratchDir& dir, const std::string& mount_options,
                                             const std::string& then, const std::filesystem::path& kept) {
    const std::string script = "mount -t tmpfs -o " + mount_options + " numlines-fault \"$1\" || exit 125\n"
                               "cd \"$1\" && \"$2\" '..\\input.txt'\n"
                               "status=$?\n" +
                               then + " \"$3\"\n"
                               "exit $status\n";
    ChildOptions options;
    options.argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh", (dir / "out").string(), NUMLINES_BINARY,
                    kept.string()};
    options.error_file = dir / "screen";
    Child child(options);
    return child.wait(run_limit);
}

class DiskFull : public ::testing::Test {
protected:
    void SetUp() override {
        write_bytes(dir / "input.txt", fixture.input);
        std::filesystem::create_directory(dir / "out");
    }
    // Both ways of filling the disk stop here: past the first 256 KiB block, inside
    // a line's text.
    static constexpr size_t capacity = 270336;  // 66 pages of 4 KiB

    void expect_stopped_inside_a_record(const std::string& outfile) {
        ASSERT_NE(fixture.output[capacity - 1], '\n');
        EXPECT_EQ(outfile.size(), capacity);
        EXPECT_TRUE(outfile == fixture.output.substr(0, capacity)) << "not the bytes that fit";
        EXPECT_NE(read_bytes(dir / "screen").find("Error 61  at pgm-ctr: "), std::string::npos)
            << read_bytes(dir / "screen");
    }

    ScratchDir dir;
    NumberedInput fixture = numbered_input(10000);
};

TEST_F(DiskFull, FileSizeLimitStopsWith61AndTheBytesThatFit) {
    ChildOptions options;
    options.directory = dir / "out";
    options.arguments = {"..\\input.txt"};
    options.file_size_limit = capacity;
    options.error_file = dir / "screen";
    Child child(options);
    const std::optional<ChildEnd> end = child.wait(run_limit);
    ASSERT_TRUE(end && end->exited) << "hung or ended by a signal";
    EXPECT_EQ(end->status, disk_full);
    expect_stopped_inside_a_record(read_bytes(dir / "out" / "outfile.txt"));
}

TEST_F(DiskFull, SmallTmpfsStopsWith61AndTheBytesThatFit) {
    // A private mount namespace, so the small file system is seen by this run only.
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private mount namespace here";
    const std::optional<ChildEnd> end =
        run_on_private_tmpfs(dir, "size=" + std::to_string(capacity), "cp outfile.txt", dir / "kept");
    ASSERT_TRUE(end && end->exited) << "hung or ended by a signal";
    if (end->status == 125) GTEST_SKIP() << "tmpfs cannot be mounted here";
    EXPECT_EQ(end->status, disk_full);
    expect_stopped_inside_a_record(read_bytes(dir / "kept"));
}

// A file system without a free inode has no directory entry to give: the create is
// refused as DOS refuses one in a full directory, and nothing is left behind.
TEST(FullDirectory, CreateWithoutAFreeInodeIsAccessDenied) {
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private mount namespace here";
    ScratchDir dir;
    write_bytes(dir / "input.txt", "one\r\ntwo\r\n");
    std::filesystem::create_directory(dir / "out");
    const std::optional<ChildEnd> end = run_on_private_tmpfs(dir, "nr_inodes=1", "ls -A >", dir / "listing");
    ASSERT_TRUE(end && end->exited) << "hung or ended by a signal";
    if (end->status == 125) GTEST_SKIP() << "tmpfs cannot be mounted here";
    EXPECT_EQ(end->status, numlines::error_code::access_denied);
    EXPECT_NE(read_bytes(dir / "screen").find("Error 75  at pgm-ctr: "), std::string::npos) << read_bytes(dir / "screen");
    EXPECT_EQ(read_bytes(dir / "listing"), "");
}

// --- A file size limit, which the host meets as a disk that sets no space aside: each
// write of the line-by-line steps goes to the file as its own call, the runs of lines
// in one write each, and a run's write that comes up short leaves the record it stopped
// in to the line-by-line steps. At every size the bytes, screen and status are those of
// the build without the runs.

struct LimitedRun {
    std::optional<ChildEnd> end;
    std::string outfile;
    std::string screen;
};

LimitedRun run_limited(const ScratchDir& dir, const std::string& binary, rlim_t limit) {
    const std::filesystem::path work = dir / std::filesystem::path(binary).filename();
    std::filesystem::remove_all(work);
    std::filesystem::create_directory(work);
    ChildOptions options;
    options.directory = work;
    options.argv = {binary, "..\\input.txt"};
    options.file_size_limit = limit;
    options.error_file = work / "screen";
    Child child(options);
    LimitedRun run;
    run.end = child.wait(run_limit);
    run.outfile = read_bytes(work / "outfile.txt");
    run.screen = read_bytes(work / "screen");
    return run;
}

TEST(FileSizeLimit, EveryLimitEndsAsTheLineByLineBuildEnds) {
    ScratchDir dir;
    const NumberedInput fixture = numbered_input(20000);
    write_bytes(dir / "input.txt", fixture.input);
    std::vector<rlim_t> limits = {1, 9, 4000, 65536, 262144, 262151, 524288 + 3};
    // Every byte of a few records past the first hundred, where the runs take over.
    const size_t first = fixture.output.find("150\tline 150 ");
    for (size_t byte = first; byte < first + 120; ++byte) limits.push_back(byte);
    limits.push_back(fixture.output.size());
    for (const rlim_t limit : limits) {
        const LimitedRun lane = run_limited(dir, NUMLINES_BINARY, limit);
        const LimitedRun per_line = run_limited(dir, NUMLINES_PER_LINE_BINARY, limit);
        ASSERT_TRUE(lane.end && lane.end->exited && per_line.end && per_line.end->exited) << limit;
        const size_t kept = std::min<size_t>(limit, fixture.output.size());
        EXPECT_EQ(lane.end->status, kept < fixture.output.size() ? disk_full : 0) << limit;
        EXPECT_EQ(lane.end->status, per_line.end->status) << limit;
        EXPECT_EQ(lane.screen, per_line.screen) << limit;
        EXPECT_EQ(lane.outfile.size(), kept) << limit;
        EXPECT_TRUE(lane.outfile == fixture.output.substr(0, kept)) << limit << ": not the bytes that fit";
        EXPECT_TRUE(lane.outfile == per_line.outfile) << limit;
    }
}

// --- A disk with less room than the space reserved ahead of the writes (4 MiB), or
// a little more: the same exact end as with room to spare, and a refused reservation
// asked for again only while it halves, never once a write (which took minutes).

struct NearlyFullCase {
    const char* name;
    size_t tmpfs_bytes;
    size_t filled_bytes;  // taken by another file before the run
    uint32_t lines;
    int status;
};

class NearlyFullDisk : public ::testing::TestWithParam<NearlyFullCase> {};

// The lines of a trace that name the call.
size_t calls_named(const std::string& trace, const std::string& call) {
    size_t count = 0;
    for (size_t at = trace.find(call + "("); at != std::string::npos; at = trace.find(call + "(", at + 1)) ++count;
    return count;
}

// A few dozen at most: each step of the space set aside, and the halvings of a step
// the disk refuses.
constexpr size_t most_reservation_calls = 64;

TEST_P(NearlyFullDisk, EndsExactlyAsWithRoomInFewReservations) {
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private mount namespace here";
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
    const NearlyFullCase& c = GetParam();
    ScratchDir dir;
    const NumberedInput fixture = numbered_input(c.lines);
    write_bytes(dir / "input.txt", fixture.input);
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_directory(dir / "reference");
    const size_t capacity = c.tmpfs_bytes - c.filled_bytes;

    // The reference: the same room as a file-size limit on the ordinary disk.
    ChildOptions reference_options;
    reference_options.directory = dir / "reference";
    reference_options.arguments = {"..\\input.txt"};
    if (c.status == disk_full) reference_options.file_size_limit = capacity;
    reference_options.error_file = dir / "reference_screen";
    Child reference(reference_options);
    const std::optional<ChildEnd> reference_end = reference.wait(run_limit);
    ASSERT_TRUE(reference_end && reference_end->exited);
    ASSERT_EQ(reference_end->status, c.status);

    // The run's reservations are traced inside the namespace; strace ends as the run does.
    const std::string script =
        "mount -t tmpfs -o size=" + std::to_string(c.tmpfs_bytes) + " numlines-nearly-full \"$1\" || exit 125\n"
        "cd \"$1\" && head -c " + std::to_string(c.filled_bytes) + " /dev/zero > filled || exit 125\n"
        "strace -f -qq -e trace=fallocate -o \"$3/calls\" \"$2\" '..\\input.txt'\n"
        "status=$?\n"
        "cp outfile.txt \"$3/kept\"\n"
        "exit $status\n";
    ChildOptions options;
    options.argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh", (dir / "out").string(), NUMLINES_BINARY,
                    dir.path().string()};
    options.error_file = dir / "screen";
    Child child(options);
    const std::optional<ChildEnd> end = child.wait(run_limit);
    ASSERT_TRUE(end && end->exited) << "hung or ended by a signal";
    if (end->status == 125) GTEST_SKIP() << "tmpfs cannot be mounted here";
    EXPECT_EQ(end->status, c.status) << read_bytes(dir / "screen");
    EXPECT_EQ(read_bytes(dir / "screen"), read_bytes(dir / "reference_screen"));
    const std::string outfile = read_bytes(dir / "kept");
    EXPECT_TRUE(outfile == read_bytes(dir / "reference" / "outfile.txt")) << outfile.size() << " bytes";
    if (c.status == disk_full) {
        EXPECT_EQ(outfile.size(), capacity);
    } else {
        EXPECT_TRUE(outfile == fixture.output);
    }
    EXPECT_LE(calls_named(read_bytes(dir / "calls"), "fallocate"), most_reservation_calls);
}

constexpr size_t mebibyte = size_t{1024} * 1024;

INSTANTIATE_TEST_SUITE_P(
    Room, NearlyFullDisk,
    ::testing::Values(
        // Outputs of about 2.9 MiB, 3.6 MiB and 7.4 MiB.
        NearlyFullCase{"fills_less_than_the_reservation", 3 * mebibyte, 0, 100000, disk_full},
        NearlyFullCase{"fills_a_little_more_than_the_reservation", 5 * mebibyte, 0, 200000, disk_full},
        NearlyFullCase{"fits_in_less_than_the_reservation", 8 * mebibyte, 4 * mebibyte + mebibyte / 2, 80000, 0},
        NearlyFullCase{"fits_in_a_little_more_than_the_reservation", 16 * mebibyte, 8 * mebibyte, 200000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// --- A file size limit lowered while the run goes on, at a point the test holds: the
// run waits on a pipe for the rest of its input, having given the file every record
// so far, when the limit comes down to a little past them. The records that fit under
// the limit reach the file, the write that does not fit comes back short (Error 61),
// nothing accepted is lost (no "data lost" line) and the screen is not ahead of the
// file; both builds end alike.

struct LoweredLimitRun {
    std::optional<ChildEnd> end;
    std::string outfile;
    std::string screen;
    uintmax_t limit = 0;
};

// The records whole in the bytes, counted by their line ends.
uint32_t whole_records(const std::string& bytes) {
    return static_cast<uint32_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

LoweredLimitRun run_with_limit_lowered(const ScratchDir& dir, const std::string& binary, const NumberedInput& fixture,
                                       size_t first_part, size_t bytes_past) {
    const std::filesystem::path work = dir / std::filesystem::path(binary).filename();
    std::filesystem::create_directory(work);
    std::array<int, 2> feed{};
    EXPECT_EQ(pipe2(feed.data(), O_CLOEXEC), 0);
    fcntl(feed[0], F_SETFD, 0);  // inherited by the run
    ChildOptions options;
    options.directory = work;
    options.argv = {binary, "/dev/fd/" + std::to_string(feed[0])};
    options.error_file = work / "screen";
    Child child(options);
    close(feed[0]);
    LoweredLimitRun run;
    // As much as the run takes: it stops reading at the full disk.
    const auto send = [&](const std::string& bytes) {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = write(feed[1], bytes.data() + sent, bytes.size() - sent);
            if (n <= 0) return sent;
            sent += static_cast<size_t>(n);
        }
        return bytes.size();
    };
    EXPECT_EQ(send(fixture.input.substr(0, first_part)), first_part);
    // Every whole line sent is numbered and in the file once the run waits for more.
    const uint32_t first_lines = whole_records(fixture.input.substr(0, first_part));
    size_t records_end = 0;
    for (uint32_t i = 0; i < first_lines; ++i) records_end = fixture.output.find('\n', records_end) + 1;
    EXPECT_EQ(test_support::wait_for_file_size(work / "outfile.txt", records_end, child.pid(), run_limit),
              test_support::FileGrowth::reached);
    EXPECT_TRUE(test_support::wait_until_in_system_call(child.pid(), {"poll"}, run_limit));
    run.limit = std::filesystem::file_size(work / "outfile.txt") + bytes_past;
    const rlimit lowered{run.limit, run.limit};
    EXPECT_EQ(prlimit(child.pid(), RLIMIT_FSIZE, &lowered, nullptr), 0) << std::strerror(errno);
    send(fixture.input.substr(first_part));
    close(feed[1]);
    run.end = child.wait(run_limit);
    run.outfile = read_bytes(work / "outfile.txt");
    run.screen = read_bytes(work / "screen");
    return run;
}

TEST(FileSizeLimit, LoweredWhileTheRunWaitsStopsAtTheWriteThatDoesNotFit) {
    // The run stops reading the pipe at the full disk.
    const auto previous_pipe_handler = std::signal(SIGPIPE, SIG_IGN);
    ScratchDir dir;
    const NumberedInput fixture = numbered_input(40000);
    // Past the hundredth line, where the runs of lines take over, inside a line's text
    // and in whole blocks of 128 bytes, which a read of a pipe waits for; the rest in one go.
    const size_t first_part = (fixture.input.find("line 3000 ") + 7) / 128 * 128;
    ASSERT_NE(fixture.input[first_part - 1], '\n');
    for (const size_t bytes_past : {size_t{1}, size_t{1000}, size_t{300000}}) {
        SCOPED_TRACE("limit " + std::to_string(bytes_past) + " bytes past the file");
        const LoweredLimitRun lane = run_with_limit_lowered(dir, NUMLINES_BINARY, fixture, first_part, bytes_past);
        const LoweredLimitRun per_line =
            run_with_limit_lowered(dir, NUMLINES_PER_LINE_BINARY, fixture, first_part, bytes_past);
        for (const LoweredLimitRun* run : {&lane, &per_line}) {
            ASSERT_TRUE(run->end && run->end->exited) << "hung or ended by a signal";
            EXPECT_EQ(run->end->status, disk_full) << run->screen;
            EXPECT_EQ(run->outfile.size(), run->limit);
            EXPECT_TRUE(run->outfile == fixture.output.substr(0, run->limit)) << "not the bytes that fit";
            EXPECT_EQ(run->screen.find("data lost"), std::string::npos) << run->screen;
            const size_t report = run->screen.find("Error 61  at pgm-ctr: ");
            ASSERT_NE(report, std::string::npos) << run->screen;
            // The number shown is that of a record the file holds whole.
            const size_t number_end = run->screen.find_last_of("0123456789", report);
            const size_t number_start = run->screen.find_last_not_of("0123456789", number_end);
            const uint32_t shown = static_cast<uint32_t>(
                std::stoul(run->screen.substr(number_start + 1, number_end - number_start)));
            EXPECT_LE(shown, whole_records(run->outfile)) << run->screen;
        }
        EXPECT_EQ(lane.screen, per_line.screen);
        EXPECT_TRUE(lane.outfile == per_line.outfile);
        std::filesystem::remove_all(dir / "numlines");
        std::filesystem::remove_all(dir / "numlines_per_line");
    }
    std::signal(SIGPIPE, previous_pipe_handler);
}
