#pragma once
// The real binary as a child the test can disturb while it runs: a file-size limit, a
// signal at a chosen moment, and a wait that gives up rather than hang.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

struct ChildOptions {
    std::filesystem::path directory;                 // working directory
    std::vector<std::string> argv;                   // program and arguments; empty: build/numlines
    std::vector<std::string> arguments;              // after build/numlines when argv is empty
    std::map<std::string, std::string> environment;  // added to a minimal environment
    std::optional<rlim_t> file_size_limit;           // RLIMIT_FSIZE in bytes
    std::filesystem::path error_file;                // standard error goes here, else /dev/null
    std::vector<int> ignored_signals;                // ignored from the start, as a shell's nohup does
};

// How a child ended: its exit status, or the signal that ended it.
struct ChildEnd {
    bool exited = false;
    int status = -1;  // exit status, or the signal number when !exited
};

class Child {
public:
    explicit Child(const ChildOptions& options) {
        std::vector<std::string> args = options.argv;
        if (args.empty()) {
            args.push_back(NUMLINES_BINARY);
            args.insert(args.end(), options.arguments.begin(), options.arguments.end());
        }
        std::vector<std::string> env_strings = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        for (const auto& [name, value] : options.environment) env_strings.push_back(name + "=" + value);
        std::vector<char*> argv, envp;
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        const std::string error_path = options.error_file.empty() ? "/dev/null" : options.error_file.string();
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            setsid();  // no controlling terminal: the screen goes to standard error
            const int null_fd = open("/dev/null", O_RDWR);
            const int error_fd = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (null_fd < 0 || error_fd < 0) _exit(126);
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(error_fd, 2);
            if (options.file_size_limit) {
                const rlimit limit{*options.file_size_limit, *options.file_size_limit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
            }
            for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
            for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
            if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~Child() {
        if (!ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void send(int sig) const { kill(pid_, sig); }
    pid_t pid() const { return pid_; }
    // Waits until the child has set its own action for the signal; before that a
    // signal ends it as it would end any program that has not started yet.
    bool wait_until_catching(int sig, std::chrono::milliseconds limit) const {
        const std::string status_path = "/proc/" + std::to_string(pid_) + "/status";
        const uint64_t bit = uint64_t{1} << (sig - 1);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream status(status_path);
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    }
    bool running() {
        if (ended_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) finish(status);
        return !ended_;
    }
    // The end within the time limit; nothing when the child hangs (it is then killed).
    std::optional<ChildEnd> wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                ended_ = true;
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return end_;
    }

private:
    void finish(int status) {
        ended_ = true;
        end_.exited = WIFEXITED(status);
        end_.status = end_.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    }

    pid_t pid_ = -1;
    bool ended_ = false;
    ChildEnd end_;
};

}  // namespace test_support
