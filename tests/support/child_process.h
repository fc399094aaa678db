#pragma once
// The one way the tests start a process: the real binary (or any program) as a child
// with its standard streams on pipes, files or a terminal, a file-size limit, signals
// set as a shell leaves them, and a wait that gives up at a deadline rather than hang.

#include <sys/resource.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ChildOptions {
    std::filesystem::path directory;                 // working directory
    std::vector<std::string> argv;                   // program and arguments; empty: build/numlines
    std::vector<std::string> arguments;              // after build/numlines when argv is empty
    std::vector<std::string> launcher;               // before build/numlines, such as prlimit and its options
    std::map<std::string, std::string> environment;  // added to a minimal environment
    bool inherit_environment = false;                // the test's own environment instead
    std::optional<rlim_t> file_size_limit;           // RLIMIT_FSIZE in bytes
    std::vector<int> ignored_signals;                // ignored from the start, as a shell's nohup does
    bool new_session = true;  // setsid: no controlling terminal, so the screen goes to standard error
    // Only the three standard descriptors, so a run's own count of them is exact;
    // otherwise the child inherits what the test left open for it, such as a pipe's end.
    bool only_standard_descriptors = false;
    // The lowest scheduling priority: on a busy machine the test, which watches the run
    // to act at a given point of it, is then woken before the run goes on much further.
    bool lowest_priority = false;
    // Traced by the test from its exec on, which it then holds at a system call
    // (hold_at_first_read in process_watch.h) and lets go untraced.
    bool traced = false;

    // Standard input: the input bytes through a pipe when `pipe_input`, else /dev/null.
    bool pipe_input = false;
    std::string input;
    // Standard output and error: through pipes into ChildEnd when `capture_output`;
    // else standard error to `error_file` (when named) and both to /dev/null.
    bool capture_output = false;
    std::filesystem::path error_file;
    // A terminal the child opens as its controlling terminal (a new session is made
    // for it) and takes as the standard streams named here.
    std::filesystem::path terminal;
    bool terminal_input = true, terminal_output = true, terminal_error = true;
};

// How a child ended: its exit status, or the signal that ended it.
struct ChildEnd {
    bool exited = false;
    int status = -1;  // exit status, or the signal number when !exited
    std::string out, err;            // captured standard output and error
    long peak_resident_kib = 0;      // the child's largest resident set
    // The exit status, or 128 + the signal, as a shell shows it.
    int shell_status() const { return exited ? status : 128 + status; }
};

// Waits until the process has set its own action for the signal (any process, e.g.
// one a shell under tmux started).
::testing::AssertionResult wait_until_process_catches(pid_t pid, int sig, std::chrono::milliseconds limit);

class Child {
public:
    explicit Child(const ChildOptions& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void send(int sig) const;
    pid_t pid() const { return pid_; }
    // Waits until the child has set its own action for the signal; before that a
    // signal ends it as it would end any program that has not started yet.
    ::testing::AssertionResult wait_until_catching(int sig, std::chrono::milliseconds limit) const;
    // Holds the child where it is until resume(); false when it had ended first.
    bool stop() const;
    void resume() const;
    // Moves the pipes on and tells whether the child still runs.
    bool running();
    // The end within the time limit; nothing when the child hangs (it is then killed).
    std::optional<ChildEnd> wait(std::chrono::milliseconds limit);

private:
    void pump(int timeout_ms);
    void finish(int status, const rusage& usage);

    pid_t pid_ = -1;
    bool ended_ = false;
    ChildEnd end_;
    std::string input_;
    size_t input_written_ = 0;
    int input_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
};

}  // namespace test_support
