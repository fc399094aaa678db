// The terminal after every end a process can see coming: the cursor shows, echo and
// canonical input are on, and no scroll region is left.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "e2e/fault_support.h"
#include "e2e/tmux_terminal.h"
#include "frame/run_error.h"
#include "support/test_support.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using test_support::quoted;
using test_support::read_bytes;
using test_support::ScratchDir;
using test_support::Terminal;
using test_support::tmux_available;
using test_support::write_bytes;

constexpr auto run_limit = 60s;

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
            // Once the pipe has room; a full pipe drops the chunk: the lines need not
            // arrive whole, only keep coming.
            pollfd room{descriptor_, POLLOUT, 0};
            if (poll(&room, 1, 10) <= 0) continue;
            [[maybe_unused]] const ssize_t ignored = write(descriptor_, chunk.data(), chunk.size());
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
        if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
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
    Terminal terminal(dir, 25, 80);
    // The shell outlives a Ctrl+C meant for the run; a trap with a command is not
    // handed on, so the run itself gets the default action.
    terminal.start("trap : INT QUIT\n" + quoted(NUMLINES_BINARY) + " " + input +
                   "\necho $? > status\nstty -a > modes");
    if (long_run) {
        ASSERT_TRUE(fault_test::wait_for_size(dir / "outfile.txt", 1, run_limit)) << "the run did not start";
        // The run has the terminal and draws on it: its end has something to put back.
        const auto shows_a_number = [&] {
            for (const std::string& row : terminal.rows()) {
                if (row.size() >= 3 && row.find_first_not_of("0123456789") == std::string::npos) return true;
            }
            return false;
        };
        ASSERT_TRUE(test_support::wait_until(shows_a_number, test_support::screen_limit, "a number on the screen"))
            << terminal.screen_text();
        if (end.kind == EndKind::ctrl_break) {
            terminal.send_keys("C-c");
        } else {
            const pid_t run = terminal.foreground_process();
            ASSERT_NE(run, 0) << "the run ended before the signal";
            kill(run, end.sig);
        }
    }
    terminal.wait_until_done();
    const int status = std::stoi(read_bytes(dir / "status"));
    const std::string modes = read_bytes(dir / "modes");
    const bool echo_on = modes.find(" echo ") != std::string::npos && modes.find(" icanon ") != std::string::npos;
    EXPECT_TRUE(terminal.cursor_shows());
    EXPECT_TRUE(echo_on) << modes;
    EXPECT_EQ(terminal.scroll_region(), "0 24");
    if (end.kind == EndKind::error) {
        EXPECT_EQ(status, numlines::error_code::file_not_found);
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
