/*
 * Gives a test a scratch directory that lives as long as its object, reads and writes of whole
 * files as raw bytes, runs of the program in a child process, and the text of expected output
 * records. Both forms of run_numlines end in one Child, whose end becomes an exit status and two
 * captured streams. Building and counting records rest on the same CR LF ending.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "support/child_process.h"

namespace test_support {

ScratchDir::ScratchDir() {
    // mkdtemp replaces the six X's in place, so the pattern must be a writable string, and it
    // holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "numlines-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // Filesystem errors land here instead of being thrown, since an exception leaving a destructor
    // would terminate the test program.
    std::error_code ignored;
    // Give back write permission first, so read-only fixtures can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so records_in counts 0 for it.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_repeated(const std::filesystem::path& file, const std::string& line, uint64_t times) {
    constexpr uint64_t per_chunk = 100'000;
    std::string chunk;
    for (uint64_t i = 0; i < per_chunk; ++i) chunk += line;
    std::ofstream out(file, std::ios::binary);
    for (uint64_t written = 0; written < times; written += per_chunk) {
        // The last write takes only what is left: 250,000 times gives writes of 100,000, 100,000
        // and 50,000 lines.
        const uint64_t count = std::min(per_chunk, times - written);
        out.write(chunk.data(), static_cast<std::streamsize>(count * line.size()));
    }
}

RunResult run_numlines(const RunOptions& options) {
    ChildOptions child_options;
    child_options.directory = options.directory;
    child_options.arguments = options.arguments;
    child_options.launcher = options.launcher;
    child_options.environment = options.environment;
    child_options.new_session = options.new_session;
    child_options.only_standard_descriptors = true;
    child_options.pipe_input = true;  // a pipe even when empty, as a shell's `< /dev/null` is not
    child_options.input = options.input;
    child_options.capture_output = true;
    Child child(child_options);
    const std::optional<ChildEnd> end = child.wait(options.limit);
    if (!end) {
        // ADD_FAILURE marks the test failed but lets it go on, so the caller still gets a result,
        // with exit status -1 and empty output.
        ADD_FAILURE() << "the run did not end within " << options.limit.count() << " s";
        return {};
    }
    return {end->shell_status(), end->out, end->err};
}

RunResult run_numlines(const std::filesystem::path& directory, const std::vector<std::string>& arguments) {
    RunOptions options;
    options.directory = directory;
    options.arguments = arguments;
    return run_numlines(options);
}

std::string number_text(uint32_t number) {
    const std::string digits = std::to_string(number);
    // 7 becomes "007" and 1234 stays as it is; the size is compared first because the unsigned
    // subtraction would wrap for longer numbers.
    return std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits;
}

std::string record(uint32_t number, const std::string& line) { return number_text(number) + "\t" + line + "\r\n"; }

int records_in(const std::filesystem::path& file) {
    const std::string bytes = read_bytes(file);
    int records = 0;
    // The search resumes after both bytes of an ending, and a tail without CR LF is not counted:
    // "a\r\nb" holds one record.
    for (size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2)) ++records;
    return records;
}

}  // namespace test_support
