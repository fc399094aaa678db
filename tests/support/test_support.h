#pragma once
// Shared test helpers: scratch directories, file bytes, and running the real binary.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace test_support {

// A fresh directory under the system's temporary directory, removed with its contents.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::string& bytes);
// A file of `line` written `times` times, without holding it all in memory.
void write_repeated(const std::filesystem::path& file, const std::string& line, uint64_t times);

struct RunResult {
    int exit_status = -1;   // the process's exit status, or 128 + signal
    std::string out;        // standard output
    std::string err;        // standard error (the screen when there is no terminal)
};

struct RunOptions {
    std::filesystem::path directory;                 // working directory
    std::vector<std::string> arguments;              // after the program name
    std::map<std::string, std::string> environment;  // added to a minimal environment
    std::string input;                               // standard input
    bool new_session = true;  // setsid: no controlling terminal, so the screen goes to stderr
    // A command that starts the binary, such as prlimit or setpriv with its options.
    std::vector<std::string> launcher;
    // How long the run may take before it counts as hung, is killed and fails the test:
    // longer than any run takes, even under a sanitizer. A case about a wait that must
    // end sets a shorter one.
    std::chrono::seconds limit{300};
};

// Runs build/numlines and waits for it.
RunResult run_numlines(const RunOptions& options);
// The same in a directory with the given arguments and nothing else.
RunResult run_numlines(const std::filesystem::path& directory, const std::vector<std::string>& arguments);

// "\x30\x30\x31\t..." helpers for expected output records.
std::string record(uint32_t number, const std::string& line);
// The number as the run shows it: at least three digits, zero-padded.
std::string number_text(uint32_t number);
// How many records (CR LF ends) the file holds.
int records_in(const std::filesystem::path& file);

}  // namespace test_support
