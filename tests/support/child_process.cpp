/*
 * Starts a program with fork and exec, its streams arranged beforehand, and follows it to its end
 * without blocking on its pipes. The constructor prepares the strings and pipes, and the child's
 * branch only wires them up. Afterwards wait() looks again and again through running(), which
 * moves the pipes on with pump() and, once the child can be reaped, lets finish() record the
 * result and drain what is left. ended_ is set once the child is reaped, and the destructor relies
 * on it to leave that process number alone.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/wait_until.h"

namespace test_support {

namespace {

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Marks the descriptor as closed with -1, so a second call does nothing and poll() skips the
// entry.
void close_if_open(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

struct Pipe {
    int read_end = -1, write_end = -1;
    void open() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        read_end = ends[0];
        write_end = ends[1];
    }
};

}  // namespace

Child::Child(const ChildOptions& options) : input_(options.input) {
    // Holds for the whole test process: writing to a pipe nobody reads then fails with EPIPE, on
    // which pump() closes the input.
    signal(SIGPIPE, SIG_IGN);  // a run that ends before taking all its input
    std::vector<std::string> args = options.argv;
    if (args.empty()) {
        args = options.launcher;
        args.emplace_back(std::string_view(NUMLINES_BINARY));
        args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    }
    std::vector<std::string> env_strings = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    for (const auto& [name, value] : options.environment) env_strings.push_back(name + "=" + value);
    // These point into the strings above, which must not change or move any more. All of it is
    // built before the fork, because another thread could hold the allocator's lock at that moment
    // and the child would wait for it forever.
    std::vector<char*> argv, envp;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    char** const environment = options.inherit_environment ? environ : envp.data();
    const std::string error_path = options.error_file.string();
    const std::string terminal_path = options.terminal.string();
    const std::string directory = options.directory.string();

    Pipe in, out, err;
    if (options.pipe_input) in.open();
    if (options.capture_output) {
        out.open();
        err.open();
    }
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Only calls that are safe after fork from here on.
        if (options.new_session || !terminal_path.empty()) setsid();
        const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        // Status 126 stands for a failed preparation and 127 for a failed exec. _exit leaves the
        // exit handlers and stream buffers copied from the test process alone.
        if (null_fd < 0) _exit(126);
        int stdin_fd = options.pipe_input ? in.read_end : null_fd;
        int stdout_fd = options.capture_output ? out.write_end : null_fd;
        int stderr_fd = options.capture_output ? err.write_end : null_fd;
        if (!options.capture_output && !error_path.empty()) {
            stderr_fd = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (stderr_fd < 0) _exit(126);
        }
        if (!terminal_path.empty()) {
            // Opened without O_NOCTTY by a session leader, and claimed: the controlling terminal.
            const int tty = open(terminal_path.c_str(), O_RDWR | O_CLOEXEC);
            if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(126);
            if (options.terminal_input) stdin_fd = tty;
            if (options.terminal_output) stdout_fd = tty;
            if (options.terminal_error) stderr_fd = tty;
        }
        // The copies made by dup2 do not carry O_CLOEXEC, so they outlive the exec while the
        // originals are closed by it.
        dup2(stdin_fd, 0);
        dup2(stdout_fd, 1);
        dup2(stderr_fd, 2);
        if (options.only_standard_descriptors) close_range(3, ~0U, 0);
        if (options.lowest_priority && setpriority(PRIO_PROCESS, 0, 19) != 0) _exit(126);
        if (options.file_size_limit) {
            const rlimit limit{*options.file_size_limit, *options.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        // An ignored signal stays ignored across exec, and SIGPIPE was ignored above, so the
        // defaults are put back first. The caller's ignored signals come after, as they may name
        // the same ones.
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
        for (const int sig : options.ignored_signals) signal(sig, SIG_IGN);
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
        // From here the exec itself stops the child with a SIGTRAP, the first stop that
        // hold_where() in process_watch.cpp waits for.
        if (options.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
        // execve searches no PATH, so the program must be given as a path; a relative one counts
        // from the directory changed to above.
        execve(argv[0], argv.data(), environment);
        _exit(127);
    }
    // The parent must drop its copies of the child's ends: while it held a write end itself,
    // reading the output would never reach the end of file.
    close_if_open(in.read_end);
    close_if_open(out.write_end);
    close_if_open(err.write_end);
    input_fd_ = in.write_end;
    out_fd_ = out.read_end;
    err_fd_ = err.read_end;
    if (input_fd_ >= 0) {
        // A blocking write of a long input could hang the test while the child itself waits for
        // its output to be read.
        set_nonblocking(input_fd_);
        // With nothing to send, closing at once gives the child an end of file.
        if (input_.empty()) close_if_open(input_fd_);
    }
}

Child::~Child() {
    // Until it is waited for, an ended child keeps its process number, so the kill cannot hit
    // another process.
    if (!ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close_if_open(input_fd_);
    close_if_open(out_fd_);
    close_if_open(err_fd_);
}

void Child::send(int sig) const { kill(pid_, sig); }

bool Child::stop() const {
    kill(pid_, SIGSTOP);
    // Left to be waited for, so that running() and wait() still see the end.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WEXITED | WNOWAIT) != 0) return false;
    return info.si_code == CLD_STOPPED;
}

void Child::resume() const { kill(pid_, SIGCONT); }

::testing::AssertionResult Child::wait_until_catching(int sig, std::chrono::milliseconds limit) const {
    return wait_until_process_catches(pid_, sig, limit);
}

::testing::AssertionResult wait_until_process_catches(pid_t pid, int sig, std::chrono::milliseconds limit) {
    const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
    // Signal 1 is the lowest bit of the mask: SIGTERM, 15, is bit 14, or 0x4000.
    const uint64_t bit = uint64_t{1} << (sig - 1);
    const auto catches = [&] {
        std::ifstream status(status_path);
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
        }
        return false;
    };
    return wait_until(catches, limit, "an action of its own for signal " + std::to_string(sig));
}

// Feeds standard input and takes in standard output and error, waiting at most
// `timeout_ms` for any of them.
void Child::pump(int timeout_ms) {
    if (input_fd_ < 0 && out_fd_ < 0 && err_fd_ < 0) {
        if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return;
    }
    pollfd fds[3] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}, {input_fd_, POLLOUT, 0}};
    // Nothing ready, or a signal interrupted the wait; the callers look again.
    if (poll(fds, 3, timeout_ms) <= 0) return;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
        // Any event counts, not only POLLIN: a hang-up is seen as well, and the read then returns
        // 0 and closes the end.
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            (i == 0 ? end_.out : end_.err).append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close_if_open(i == 0 ? out_fd_ : err_fd_);
        }
    }
    if (input_fd_ >= 0 && fds[2].revents != 0) {
        // Sends what is left and may be cut short: if 65536 of 100000 bytes are taken, the next
        // call offers the other 34464.
        const ssize_t n = write(input_fd_, input_.data() + input_written_, input_.size() - input_written_);
        if (n > 0) input_written_ += static_cast<size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || input_written_ == input_.size()) close_if_open(input_fd_);
    }
}

bool Child::running() {
    if (ended_) return false;
    pump(0);
    int status = 0;
    rusage usage{};
    // wait4 returns 0 while the child runs. It reaps the child and gives its resource usage in one
    // step, so finish() runs once.
    if (wait4(pid_, &status, WNOHANG, &usage) == pid_) finish(status, usage);
    return !ended_;
}

std::optional<ChildEnd> Child::wait(std::chrono::milliseconds limit) {
    // The pipes move on between looks, so a child that writes much is never held up.
    if (!wait_until([this] { return !running(); }, limit, "the end", [this] { pump(2); })) {
        // The kill is followed by a wait so that no zombie stays, and ended_ keeps the destructor
        // from doing both again.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        ended_ = true;
        return std::nullopt;
    }
    return end_;
}

void Child::finish(int status, const rusage& usage) {
    ended_ = true;
    end_.exited = WIFEXITED(status);
    end_.status = end_.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    end_.peak_resident_kib = usage.ru_maxrss;
    // What the child wrote before it ended is still in the pipes; a descendant that
    // kept them open is not waited for past a few seconds.
    close_if_open(input_fd_);
    wait_until([this] { return out_fd_ < 0 && err_fd_ < 0; }, std::chrono::seconds(5), "the pipes' end",
               [this] { pump(100); });
    close_if_open(out_fd_);
    close_if_open(err_fd_);
}

}  // namespace test_support
