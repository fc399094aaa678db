// A long run on a shared terminal: the screen keeps up even when the count no longer
// changes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/tmux_terminal.h"
#include "support/test_support.h"

namespace {

using test_support::eventually;
using test_support::quoted;
using test_support::ScratchDir;
using test_support::Terminal;
using test_support::tmux_available;

TEST(TerminalPaceSlow, SaturatedCountShowsWhileTheRunGoesOn) {
    if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
    ScratchDir dir;
    {
        // Past the counter's last whole number by as many lines again as a third of it,
        // so the run goes on for a while with the count standing still.
        constexpr long lines = 16777216L + 6000000L;
        const std::string chunk = [] {
            std::string text;
            for (int i = 0; i < 100000; ++i) text += "l\r\n";
            return text;
        }();
        std::ofstream out(dir / "big.txt", std::ios::binary);
        for (long written = 0; written < lines; written += 100000) out.write(chunk.data(), static_cast<long>(chunk.size()));
    }
    Terminal terminal(dir, 25, 80);
    terminal.start(quoted(NUMLINES_BINARY) + " big.txt");
    EXPECT_TRUE(eventually(
        [&] { return terminal.row(24) == "16777216" || std::filesystem::exists(dir / "done"); }, std::chrono::seconds(120)));
    EXPECT_FALSE(std::filesystem::exists(dir / "done")) << "the saturated count showed only at the end";
    terminal.wait_until_done();
    EXPECT_EQ(terminal.row(24), "16777216");
}

}  // namespace
