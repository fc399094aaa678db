// Large inputs through the real binary: memory stays flat from 5 MB to 500 MB, and a
// run past the counter's last whole number ends with every record in place. Labelled
// slow: hundreds of megabytes go through the scratch directory.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/test_support.h"

namespace {

using test_support::ScratchDir;

// The defaults, status -1 and peak 0, are also what a run that did not end in time returns; -1
// then fails the caller's check for status 0 as well.
struct MeasuredRun {
    int exit_status = -1;
    long peak_resident_kib = 0;
};

MeasuredRun run_measured(const ScratchDir& dir) {
    test_support::ChildOptions options;
    options.directory = dir.path();
    options.arguments = {"input.txt"};
    test_support::Child child(options);
    const std::optional<test_support::ChildEnd> end = child.wait(std::chrono::seconds(600));
    if (!end) ADD_FAILURE() << "the run did not end in time";
    return {end ? end->shell_status() : -1, end ? end->peak_resident_kib : 0};
}

// Writes `total` bytes of CR LF lines of 5 to 60 characters, made of one repeated chunk.
void write_lines(const std::filesystem::path& file, uint64_t total) {
    std::string chunk;
    // The length is 5 + (i * 37) % 56, so 5, 42, 23 and so on up to 60; 37 and 56 share no factor,
    // so 56 lines in a row have 56 different lengths. The chunk ends with the line that reaches 64
    // KiB.
    for (size_t i = 0; chunk.size() < size_t{64} * 1024; ++i) {
        chunk += std::string(5 + i * 37 % 56, static_cast<char>('a' + i % 26)) + "\r\n";
    }
    std::ofstream out(file, std::ios::binary);
    // Whole chunks are written, so the file can run past `total` by less than one chunk, and it
    // ends in a complete line.
    for (uint64_t written = 0; written < total; written += chunk.size()) {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
}

std::string tail_of(const std::filesystem::path& file, size_t count) {
    // Opening at the end lets tellg report the size; a file shorter than `count` is returned
    // whole.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const auto size = static_cast<size_t>(in.tellg());
    const size_t take = std::min(size, count);
    std::string bytes(take, '\0');
    in.seekg(static_cast<std::streamoff>(size - take));
    in.read(bytes.data(), static_cast<std::streamsize>(take));
    return bytes;
}

TEST(LargeInputs, PeakMemoryIsTheSameForFiveAndFiveHundredMegabytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime takes memory of its own beside the run's";
#endif
    constexpr long limit_kib = 10L * 1024;
    long peaks[2] = {};
    const uint64_t sizes[2] = {uint64_t{5} << 20, uint64_t{500} << 20};
    for (int i = 0; i < 2; ++i) {
        ScratchDir dir;
        write_lines(dir / "input.txt", sizes[i]);
        const MeasuredRun run = run_measured(dir);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_GE(std::filesystem::file_size(dir / "outfile.txt"), sizes[i]);
        peaks[i] = run.peak_resident_kib;
        EXPECT_LE(peaks[i], limit_kib) << sizes[i] << " bytes of input";
    }
    // The second input is 495 MiB larger, so keeping even one byte in 400 of it would add more
    // than the 1 MiB allowed here.
    EXPECT_LE(std::abs(peaks[1] - peaks[0]), 1024) << peaks[0] << " KiB against " << peaks[1] << " KiB";
}

TEST(LargeInputs, PastTheCountersLastWholeNumber) {
    constexpr uint32_t lines = 16'777'300;
    ScratchDir dir;
    test_support::write_repeated(dir / "input.txt", "x\r\n", lines);
    const MeasuredRun run = run_measured(dir);
    EXPECT_EQ(run.exit_status, 0);
    std::string last_records;
    // 16,777,216 is 2 to the 24th; with 16,777,300 lines the last 85 records are expected to carry
    // it.
    for (int i = 0; i < 3; ++i) last_records += "16777216\tx\r\n";
    EXPECT_EQ(tail_of(dir / "outfile.txt", last_records.size()), last_records);
    // Records 1 to 999 have 3 digits, then 4 to 8; from 16,777,216 on every one is 16777216.
    uint64_t expected_size = 0;
    for (uint64_t digits = 3, first = 1; first <= lines; ++digits, first = first == 1 ? 1000 : first * 10) {
        const uint64_t last = std::min<uint64_t>(lines, digits == 3 ? 999 : first * 10 - 1);
        // The 4 is the tab, the x, CR and LF. The first round adds 999 records of 7 bytes, the
        // next 9000 of 8, and the last 6,777,301 of 12, cut off at `lines` by the minimum.
        expected_size += (last - first + 1) * (digits + 4);
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "outfile.txt"), expected_size);
}

}  // namespace
