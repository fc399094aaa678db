// A long run on a shared terminal: the screen keeps up even when the count no longer
// changes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/tmux_terminal.h"
#include "support/test_support.h"
#include "support/wait_until.h"

namespace {

using test_support::quoted;
using test_support::ScratchDir;
using test_support::Terminal;
using test_support::tmux_available;
using test_support::wait_until;

// Lines "l" through the FIFO, a hundred thousand at a time.
bool send_lines(int feed, long count) {
    static const std::string chunk = [] {
        std::string text;
        for (int i = 0; i < 100000; ++i) text += "l\r\n";
        return text;
    }();
    for (long sent = 0; sent < count; sent += 100000) {
        const size_t bytes = 3 * static_cast<size_t>(std::min(100000L, count - sent));
        for (size_t done = 0; done < bytes;) {
            const ssize_t n = write(feed, chunk.data() + done, bytes - done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
    }
    return true;
}

// The run reads a FIFO the test holds open: past the counter's last whole number it
// waits for more with the count standing still, and the screen must show that count
// before the input ends.
TEST(TerminalPaceSlow, SaturatedCountShowsWhileTheRunGoesOn) {
    if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "big.txt").c_str(), 0600), 0);
    // Read and write: the open waits for no reader.
    const int feed = open((dir / "big.txt").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    Terminal terminal(dir, 25, 80);
    terminal.start(quoted(NUMLINES_BINARY) + " big.txt");
    ASSERT_TRUE(send_lines(feed, 16777216L + 100000L));
    EXPECT_TRUE(wait_until([&] { return terminal.row(24) == "16777216"; }, std::chrono::seconds(120),
                           "the standing count 16777216"))
        << terminal.screen_text();
    ASSERT_TRUE(send_lines(feed, 6000000L));
    close(feed);
    terminal.wait_until_done();
    EXPECT_EQ(terminal.row(24), "16777216");
}

}  // namespace
