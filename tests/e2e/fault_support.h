#pragma once
// Inputs for the fault cases and the checks on what a disturbed run left behind.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "support/wait_until.h"

namespace fault_test {

// lines numbered lines of equal length, with no line end but the CR LF of each.
struct NumberedInput {
    std::string input;
    std::string output;  // what a run to the end writes
};

inline NumberedInput numbered_input(uint32_t lines) {
    NumberedInput result;
    result.input.reserve(static_cast<size_t>(lines) * 32);
    result.output.reserve(static_cast<size_t>(lines) * 40);
    for (uint32_t i = 1; i <= lines; ++i) {
        std::string line = "line " + std::to_string(i) + " of the fault input";
        result.input += line + "\r\n";
        result.output += test_support::record(i, line);
    }
    return result;
}

inline bool is_prefix(const std::string& part, const std::string& whole) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// A prefix that stops after a record's CR LF (the lines hold no CR of their own).
inline bool is_record_prefix(const std::string& part, const std::string& whole) {
    return is_prefix(part, whole) && (part.empty() || part.back() == '\n');
}

// Every record a record of the full output, but the last, which may hold only the
// start of its line: what a run gives when its input stops early.
inline bool records_of_a_cut_input(const std::string& part, const std::string& whole) {
    const size_t last_start = part.rfind('\n', part.size() < 2 ? 0 : part.size() - 2);
    const size_t kept = last_start == std::string::npos ? 0 : last_start + 1;
    if (!is_prefix(part.substr(0, kept), whole)) return false;
    const std::string last = part.substr(kept);
    if (last.empty()) return true;
    const size_t end_of_record = whole.find('\r', kept);
    return last.size() >= 2 && last.compare(last.size() - 2, 2, "\r\n") == 0 &&
           whole.compare(kept, last.size() - 2, last, 0, last.size() - 2) == 0 &&
           kept + last.size() - 2 <= end_of_record;
}

// Waits until the file exists and holds at least bytes, or the time is up.
inline ::testing::AssertionResult wait_for_size(const std::filesystem::path& file, uintmax_t bytes,
                                                std::chrono::milliseconds limit) {
    return test_support::wait_until(
        [&] {
            std::error_code missing;
            const uintmax_t size = std::filesystem::file_size(file, missing);
            return !missing && size >= bytes;
        },
        limit, file.filename().string() + " holding " + std::to_string(bytes) + " bytes");
}

}  // namespace fault_test
