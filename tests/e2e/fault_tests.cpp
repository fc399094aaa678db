// The real binary when its surroundings fail under it: a full disk, files that change
// or vanish while it works, and serial lines that send rubbish.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "e2e/fault_support.h"
#include "support/child_process.h"
#include "support/sim_run.h"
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

constexpr int disk_full = 61;
constexpr auto run_limit = 60s;

// --- A disk that fills in the middle of a record.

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
    const std::string script =
        "mount -t tmpfs -o size=" + std::to_string(capacity) + " numlines-fault \"$1\" || exit 125\n"
        "cd \"$1\" && \"$2\" '..\\input.txt'\n"
        "status=$?\n"
        "cp outfile.txt \"$3\"\n"
        "exit $status\n";
    ChildOptions options;
    options.argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh", (dir / "out").string(), NUMLINES_BINARY,
                    (dir / "kept").string()};
    options.error_file = dir / "screen";
    Child child(options);
    const std::optional<ChildEnd> end = child.wait(run_limit);
    ASSERT_TRUE(end && end->exited) << "hung or ended by a signal";
    if (end->status == 125) GTEST_SKIP() << "tmpfs cannot be mounted here";
    EXPECT_EQ(end->status, disk_full);
    expect_stopped_inside_a_record(read_bytes(dir / "kept"));
}

// --- A disk with less room than the space reserved ahead of the writes (4 MiB), or
// a little more: the same exact end as with room to spare, in about the same time.

struct NearlyFullCase {
    const char* name;
    size_t tmpfs_bytes;
    size_t filled_bytes;  // taken by another file before the run
    uint32_t lines;
    int status;
};

class NearlyFullDisk : public ::testing::TestWithParam<NearlyFullCase> {};

// How long a child takes from its start to its end.
std::chrono::nanoseconds timed(Child& child, std::optional<ChildEnd>& end) {
    const auto start = std::chrono::steady_clock::now();
    end = child.wait(run_limit);
    return std::chrono::steady_clock::now() - start;
}

TEST_P(NearlyFullDisk, EndsExactlyAsWithRoomAndAboutAsFast) {
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private mount namespace here";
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
    std::optional<ChildEnd> reference_end;
    const std::chrono::nanoseconds reference_time = timed(reference, reference_end);
    ASSERT_TRUE(reference_end && reference_end->exited);
    ASSERT_EQ(reference_end->status, c.status);

    // The run alone is timed, inside the namespace, without the mount and the copy.
    const std::string script =
        "mount -t tmpfs -o size=" + std::to_string(c.tmpfs_bytes) + " numlines-nearly-full \"$1\" || exit 125\n"
        "cd \"$1\" && head -c " + std::to_string(c.filled_bytes) + " /dev/zero > filled || exit 125\n"
        "start=$(date +%s%N)\n"
        "\"$2\" '..\\input.txt'\n"
        "status=$?\n"
        "echo $(( $(date +%s%N) - start )) > \"$3/nanoseconds\"\n"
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
    // Twice the time with room to spare, and half a second for a busy machine; a disk
    // that asked again for the refused space every write took minutes.
    const std::chrono::nanoseconds run_time(std::stoll(read_bytes(dir / "nanoseconds")));
    EXPECT_LT(run_time, 2 * reference_time + std::chrono::milliseconds(500))
        << "reference " << reference_time.count() << " ns";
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

// --- Files that change or vanish while the run reads and writes them.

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
    options.error_file = dir / "screen";
    Child child(options);
    // Once the first blocks are out, pull the ground away.
    ASSERT_TRUE(fault_test::wait_for_size(dir / "work" / "outfile.txt", 1, run_limit));
    // The output stays reachable through a second name when its directory goes.
    std::filesystem::create_hard_link(dir / "work" / "outfile.txt", dir / "kept");
    switch (GetParam().disturbance) {
        case Disturbance::truncate_input:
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

// --- Serial lines that send rubbish at full speed.

namespace line_error = pc::hw::line_error;

TEST(SerialRubbish, GarbageBreaksAndParityErrorsEndTheRunCleanly) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        test_support::SimRun sim;
        std::mt19937 random(seed);
        constexpr std::array<uint8_t, 3> errors = {line_error::parity, line_error::framing,
                                                   line_error::break_condition};
        // No line errors, one byte in a thousand, or one in five.
        const uint32_t error_odds = std::array<uint32_t, 3>{0, 1000, 5}[seed % 3];
        const auto send_one = [&] {
            const uint32_t bits = random();
            const bool faulty = error_odds != 0 && (bits >> 8) % error_odds == 0;
            sim.machine.com1().arrive(static_cast<uint8_t>(bits), faulty ? errors[(bits >> 20) % errors.size()] : 0);
        };
        // Some wait on the line at the open; a device thread sends the rest without
        // pause until the run is over or a megabyte is out.
        for (int i = 0; i < 200; ++i) send_one();
        std::atomic<bool> done{false};
        std::thread device([&] {
            for (int sent = 0; sent < 1'000'000 && !done.load(); ++sent) sim.machine.from_device(send_one);
        });
        const int status = sim.run(seed % 2 == 0 ? " COM1:9600,N,8,1,CS0,DS0,PE" : " COM1:9600,N,8,1,CS0,DS0");
        done.store(true);
        device.join();
        EXPECT_TRUE(status == 0 || status == 57 || status == 69) << status;
        const std::string outfile = sim.output();
        if (!outfile.empty()) {
            EXPECT_EQ(outfile.substr(0, 4), "001\t");
            EXPECT_EQ(outfile.substr(outfile.size() - 2), "\r\n");
        }
    }
}

// The device as openpty leaves it, as a real serial device starts: canonical, echoing,
// with signal and flow-control characters. Rubbish at full speed while the run opens
// it, then a carriage return: the run ends by itself, however the rubbish fell.
TEST(SerialRubbish, GarbageThroughAPseudoTerminal) {
    // A hang came in about half the runs, so four trials seldom miss one.
    for (uint32_t seed = 11; seed < 15; ++seed) {
        SCOPED_TRACE(seed);
        int controller = -1, device = -1;
        std::array<char, 128> device_name{};
        ASSERT_EQ(openpty(&controller, &device, device_name.data(), nullptr, nullptr), 0);
        ScratchDir dir;
        ChildOptions options;
        options.directory = dir.path();
        options.arguments = {"COM1:9600,N,8,1,CS0,DS0"};
        options.environment = {{"NUMLINES_COM1", device_name.data()}};
        options.error_file = dir / "screen";
        Child child(options);
        // The test keeps its own opening of the device until the run has ended: a
        // pseudo-terminal whose last device-side opening closes reports a hang-up.
        // A full line buffer must not hold the sender once the run is gone.
        fcntl(controller, F_SETFL, fcntl(controller, F_GETFL) | O_NONBLOCK);
        std::atomic<bool> done{false};
        std::thread sender([&] {
            std::mt19937 random(seed);
            std::array<uint8_t, 4096> block{};
            const auto stop = std::chrono::steady_clock::now() + 1s;
            while (!done.load() && std::chrono::steady_clock::now() < stop) {
                for (uint8_t& byte : block) byte = static_cast<uint8_t>(random());
                if (write(controller, block.data(), block.size()) < 0) std::this_thread::sleep_for(1ms);
            }
            // A line once begun waits for its carriage return without limit, so the
            // rubbish ends with one, sent as soon as the line has room for it: the run
            // must then end by itself.
            while (!done.load() && write(controller, "\r", 1) != 1) std::this_thread::sleep_for(1ms);
        });
        // Well past the second of rubbish, so that only a run that waits without end fails.
        const std::optional<ChildEnd> end = child.wait(20s);
        done.store(true);
        sender.join();
        close(device);
        close(controller);
        ASSERT_TRUE(end) << "hung";
        ASSERT_TRUE(end->exited) << "ended by signal " << end->status;
        const std::string screen = read_bytes(dir / "screen");
        EXPECT_TRUE(end->status == 0 || end->status == 57 || end->status == 69) << end->status << " " << screen;
        const std::string outfile = read_bytes(dir / "outfile.txt");
        if (!outfile.empty()) {
            EXPECT_EQ(outfile.substr(0, 4), "001\t");
        }
    }
}

// --- The terminal after every end a process can see coming.

std::string command_output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        size_t n = 0;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) text.append(buffer.data(), n);
        pclose(pipe);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

enum class EndKind { normal, error, ctrl_break, signal };

// A FIFO that a thread keeps feeding with numbered lines until it goes, so a run that
// reads it is still at work, or waiting for more, whenever its end comes, however fast
// it numbers what it has.
class FedFifo {
public:
    explicit FedFifo(const std::filesystem::path& path) {
        if (mkfifo(path.c_str(), 0644) != 0) return;
        // Read and write: the open waits for no reader, and no write ever meets a closed end.
        descriptor_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (descriptor_ >= 0) feeder_ = std::thread([this] { feed(); });
    }
    ~FedFifo() {
        stop_ = true;
        if (feeder_.joinable()) feeder_.join();
        if (descriptor_ >= 0) close(descriptor_);
    }
    FedFifo(const FedFifo&) = delete;
    FedFifo& operator=(const FedFifo&) = delete;
    bool ok() const { return descriptor_ >= 0; }

private:
    void feed() {
        for (uint32_t first = 1; !stop_; first += chunk_lines) {
            std::string chunk;
            for (uint32_t i = first; i < first + chunk_lines; ++i) chunk += "line " + std::to_string(i) + " of the feed\r\n";
            // A full pipe drops the chunk: the lines need not arrive whole, only keep coming.
            [[maybe_unused]] const ssize_t ignored = write(descriptor_, chunk.data(), chunk.size());
            std::this_thread::sleep_for(2ms);
        }
    }
    static constexpr uint32_t chunk_lines = 500;
    int descriptor_ = -1;
    std::atomic<bool> stop_{false};
    std::thread feeder_;
};

struct TerminalEnd {
    const char* name;
    EndKind kind;
    int sig = 0;
};

class TerminalAfterTheEnd : public ::testing::TestWithParam<TerminalEnd> {
protected:
    void SetUp() override {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    }
    void TearDown() override { std::system((tmux() + " kill-server >/dev/null 2>&1").c_str()); }

    std::string tmux() const { return "tmux -L numlines-fault-" + std::to_string(getpid()); }
    std::string pane(const std::string& format_text) const {
        return command_output(tmux() + " display-message -p " + quoted(format_text));
    }
    // The process the pane's shell runs in the foreground, 0 while there is none.
    pid_t foreground_child() const {
        const std::string shell = pane("#{pane_pid}");
        const std::string children = read_bytes("/proc/" + shell + "/task/" + shell + "/children");
        return children.empty() ? 0 : static_cast<pid_t>(std::stol(children));
    }

    ScratchDir dir;
};

TEST_P(TerminalAfterTheEnd, CursorShowsEchoIsOnAndNoScrollRegionIsLeft) {
    const TerminalEnd& end = GetParam();
    const bool long_run = end.kind == EndKind::ctrl_break || end.kind == EndKind::signal;
    std::optional<FedFifo> feed;
    if (long_run) {
        feed.emplace(dir / "in.txt");
        ASSERT_TRUE(feed->ok()) << "no FIFO here";
    } else {
        write_bytes(dir / "in.txt", "one\r\ntwo\r\n");
    }
    const std::string input = end.kind == EndKind::error ? "missing.txt" : "in.txt";
    // The shell outlives a Ctrl+C meant for the run; a trap with a command is not
    // handed on, so the run itself gets the default action.
    write_bytes(dir / "script.sh", "trap : INT QUIT\ncd " + quoted(dir.path().string()) + "\n" +
                                       quoted(NUMLINES_BINARY) + " " + input +
                                       "\necho $? > status\nstty -a > modes\ntouch done\nsleep 600\n");
    ASSERT_EQ(std::system((tmux() + " -f /dev/null new-session -d -x 80 -y 25 " +
                           quoted("env -i PATH=/usr/bin:/bin TERM=screen bash --norc --noprofile " +
                                  quoted((dir / "script.sh").string())))
                              .c_str()),
              0);
    if (long_run) {
        ASSERT_TRUE(fault_test::wait_for_size(dir / "outfile.txt", 1, run_limit)) << "the run did not start";
        std::this_thread::sleep_for(200ms);
        if (end.kind == EndKind::ctrl_break) {
            ASSERT_EQ(std::system((tmux() + " send-keys C-c").c_str()), 0);
        } else {
            const pid_t run = foreground_child();
            ASSERT_NE(run, 0) << "the run ended before the signal";
            kill(run, end.sig);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + run_limit;
    while (!std::filesystem::exists(dir / "done")) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the run did not end";
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(150ms);  // let tmux take the last bytes in
    const int status = std::stoi(read_bytes(dir / "status"));
    const std::string modes = read_bytes(dir / "modes");
    const bool cursor_shows = pane("#{cursor_flag}") == "1";
    const bool echo_on = modes.find(" echo ") != std::string::npos && modes.find(" icanon ") != std::string::npos;
    const bool no_scroll_region = pane("#{scroll_region_upper} #{scroll_region_lower}") == "0 24";
    EXPECT_TRUE(cursor_shows);
    EXPECT_TRUE(echo_on) << modes;
    EXPECT_TRUE(no_scroll_region) << pane("#{scroll_region_upper} #{scroll_region_lower}");
    if (end.kind == EndKind::error) {
        EXPECT_EQ(status, 53);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, TerminalAfterTheEnd,
                         ::testing::Values(TerminalEnd{"normal", EndKind::normal}, TerminalEnd{"error", EndKind::error},
                                           TerminalEnd{"ctrl_break", EndKind::ctrl_break},
                                           TerminalEnd{"sigint", EndKind::signal, SIGINT},
                                           TerminalEnd{"sigterm", EndKind::signal, SIGTERM},
                                           TerminalEnd{"sighup", EndKind::signal, SIGHUP},
                                           TerminalEnd{"sigquit", EndKind::signal, SIGQUIT}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
