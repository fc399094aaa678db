// The counter past 16,777,216 lines through the real binary, under each "87" setting.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/test_support.h"

namespace {

using test_support::ScratchDir;

constexpr uint32_t total_lines = 16777300;
// The 84 lines past this one repeat its number, so the last 85 records all carry 16777216.
constexpr uint32_t counter_limit = 16777216;

// Compares the output with the records the counter must give, reading in blocks.
bool output_is_saturated_count(const std::filesystem::path& file, std::string& why) {
    std::ifstream in(file, std::ios::binary);
    std::string expected;
    std::string got;
    for (uint32_t line = 1; line <= total_lines; ++line) {
        const std::string digits = std::to_string(line < counter_limit ? line : counter_limit);
        expected += std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits + "\tx\r\n";
        // Comparing about 1 MiB at a time keeps the whole output out of memory; the last line
        // flushes the partial block.
        if (expected.size() >= (1 << 20) || line == total_lines) {
            got.resize(expected.size());
            in.read(got.data(), static_cast<std::streamsize>(got.size()));
            // After a short read, got may still hold bytes of the previous block, so the count is
            // checked too. A file that failed to open ends here with a count of 0.
            if (static_cast<size_t>(in.gcount()) != expected.size() || got != expected) {
                why = "records differ in the block ending at line " + std::to_string(line);
                return false;
            }
            expected.clear();
        }
    }
    if (in.peek() != std::char_traits<char>::eof()) {
        why = "the output has bytes after the last record";
        return false;
    }
    return true;
}

TEST(CounterSlow, SaturatesAt16777216UnderEverySetting) {
    ScratchDir dir;
    {
        // The inner block closes the stream, so every byte is written out before the first run
        // reads the file.
        std::ofstream input(dir / "many.txt", std::ios::binary);
        std::string lines;
        for (uint32_t i = 0; i < total_lines; ++i) lines += "x\r\n";
        input.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    }
    for (const char* setting : {"", "Y", "N", "F"}) {
        test_support::RunOptions options;
        options.directory = dir.path();
        options.arguments = {"many.txt"};
        // The empty entry stands for a run to which the test passes no "87".
        if (*setting) options.environment["87"] = setting;
        const auto result = test_support::run_numlines(options);
        EXPECT_EQ(result.exit_status, 0) << "87=" << setting;
        EXPECT_EQ(result.err, "16777216\n") << "87=" << setting;
        std::string why;
        EXPECT_TRUE(output_is_saturated_count(dir / "outfile.txt", why)) << "87=" << setting << ": " << why;
        // Without this, a run that wrote nothing could pass on the previous setting's outfile.
        std::filesystem::remove(dir / "outfile.txt");
    }
}

}  // namespace
