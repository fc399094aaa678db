#pragma once
// Runs of the real binary with the bulk lane and of the one built without it, each in a
// directory of its own beside the input, and their comparison: the same outfile, screen
// text and status.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/test_support.h"

namespace lane_e2e {

using namespace std::chrono_literals;
using test_support::Child;
using test_support::ChildEnd;
using test_support::ChildOptions;
using test_support::read_bytes;
using test_support::ScratchDir;

inline constexpr auto run_limit = 120s;
// Outfiles up to this size are read for the test to look into; all are compared.
inline constexpr uintmax_t readable_outfile = uintmax_t{64} << 20;

struct Outcome {
    ChildEnd end;
    std::filesystem::path outfile_path;
    std::string outfile;  // its bytes, when it is readable_outfile or smaller
    std::string screen;
};

struct Disturbance {
    std::optional<rlim_t> file_size_limit;
    std::map<std::string, std::string> environment{};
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
    options.environment = disturbance.environment;
    options.error_file = work / "screen";
    Child child(options);
    during(child);
    Outcome outcome;
    const std::optional<ChildEnd> end = child.wait(run_limit);
    EXPECT_TRUE(end) << binary << " hung";
    if (end) outcome.end = *end;
    outcome.outfile_path = work / "outfile.txt";
    std::error_code missing;
    if (std::filesystem::file_size(outcome.outfile_path, missing) <= readable_outfile) {
        outcome.outfile = read_bytes(outcome.outfile_path);
    }
    outcome.screen = read_bytes(work / "screen");
    return outcome;
}

// Whether both files hold the same bytes, read a megabyte at a time.
inline bool same_bytes(const std::filesystem::path& one, const std::filesystem::path& other) {
    std::ifstream a(one, std::ios::binary), b(other, std::ios::binary);
    if (!a || !b) return !a && !b;
    std::string chunk_a(1 << 20, '\0'), chunk_b(1 << 20, '\0');
    for (;;) {
        a.read(chunk_a.data(), static_cast<std::streamsize>(chunk_a.size()));
        b.read(chunk_b.data(), static_cast<std::streamsize>(chunk_b.size()));
        if (a.gcount() != b.gcount()) return false;
        if (chunk_a.compare(0, static_cast<size_t>(a.gcount()), chunk_b, 0, static_cast<size_t>(b.gcount())) != 0) {
            return false;
        }
        if (a.gcount() == 0) return true;
    }
}

inline void expect_same(const Outcome& lane, const Outcome& per_line, const std::string& what) {
    EXPECT_EQ(lane.end.exited, per_line.end.exited) << what;
    EXPECT_EQ(lane.end.status, per_line.end.status) << what;
    EXPECT_EQ(lane.screen, per_line.screen) << what;
    std::error_code missing;
    EXPECT_EQ(std::filesystem::file_size(lane.outfile_path, missing),
              std::filesystem::file_size(per_line.outfile_path, missing))
        << what;
    EXPECT_TRUE(same_bytes(lane.outfile_path, per_line.outfile_path)) << what << ": the outfiles differ";
}

inline Outcome run_both_and_compare(const ScratchDir& dir, const std::string& input, const Disturbance& disturbance,
                                    const std::string& what) {
    const auto nothing = [](Child&) {};
    const Outcome lane = run_binary(dir, NUMLINES_BINARY, input, disturbance, nothing);
    const Outcome per_line = run_binary(dir, NUMLINES_PER_LINE_BINARY, input, disturbance, nothing);
    expect_same(lane, per_line, what);
    return lane;
}

}  // namespace lane_e2e
