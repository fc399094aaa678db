#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

using test_support::ScratchDir;
using namespace std::chrono_literals;

constexpr int line_count = 400000;
constexpr auto run_time_limit = std::chrono::seconds(120);

std::string padded(int number) {
    std::string text = std::to_string(number);
    return text.size() < 3 ? std::string(3 - text.size(), '0') + text : text;
}

// A run of the real binary in its own session, so the screen goes to standard error.
class Child {
public:
    Child(const ScratchDir& dir, const std::vector<int>& ignored_signals) {
        const std::string program = NUMLINES_BINARY;
        const std::string err_path = (dir / "screen.txt").string();
        pid_ = fork();
        if (pid_ != 0) return;
        setsid();
        for (const int number : ignored_signals) signal(number, SIG_IGN);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_RDWR);
        if (err < 0 || null < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("IN.TXT"), nullptr};
        char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        execve(program.c_str(), argv, envp);
        _exit(127);
    }

    // Until the process has set its action for the signal; a signal before that ends
    // it as any program would be ended.
    void wait_until_catching(int number) const {
        const std::string status_path = "/proc/" + std::to_string(pid_) + "/status";
        const uint64_t bit = uint64_t{1} << (number - 1);
        const auto deadline = std::chrono::steady_clock::now() + run_time_limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream status(status_path);
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return;
            }
            std::this_thread::sleep_for(100us);
        }
        ADD_FAILURE() << "the process never caught signal " << number;
    }

    bool still_running() {
        if (ended_) return false;
        const pid_t done = waitpid(pid_, &status_, WNOHANG);
        if (done == pid_) ended_ = true;
        return !ended_;
    }
    void send(int number) const { kill(pid_, number); }
    // A run that hangs is killed, so no test leaves a process behind.
    int wait() {
        const auto deadline = std::chrono::steady_clock::now() + run_time_limit;
        while (still_running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the run did not end in time";
                kill(pid_, SIGKILL);
                waitpid(pid_, &status_, 0);
                ended_ = true;
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

class Signals : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        input_ = new std::string;
        full_output_ = new std::string;
        for (int i = 1; i <= line_count; ++i) {
            const std::string line = "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 37), 'x');
            *input_ += line + "\r\n";
            *full_output_ += test_support::record(static_cast<uint32_t>(i), line);
        }
    }
    static void TearDownTestSuite() {
        delete input_;
        delete full_output_;
    }

    void SetUp() override {
        test_support::write_bytes(dir / "IN.TXT", *input_);
        const auto start = std::chrono::steady_clock::now();
        Child whole(dir, {});
        ASSERT_EQ(whole.wait(), 0);
        full_run_time = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(test_support::read_bytes(dir / "outfile.txt"), *full_output_);
    }

    std::string output() const { return test_support::read_bytes(dir / "outfile.txt"); }
    std::string screen() const { return test_support::read_bytes(dir / "screen.txt"); }

    // A prefix of the full output that ends with a whole record; its record count.
    int expect_whole_records(const std::string& out) const {
        EXPECT_EQ(full_output_->compare(0, out.size(), out), 0) << "not a prefix of the full output";
        EXPECT_TRUE(out.empty() || out.ends_with("\r\n")) << "the last record is cut";
        int records = 0;
        for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at + 2)) ++records;
        return records;
    }

    ScratchDir dir;
    std::chrono::steady_clock::duration full_run_time{};
    static std::string* input_;
    static std::string* full_output_;
};

std::string* Signals::input_ = nullptr;
std::string* Signals::full_output_ = nullptr;

TEST_F(Signals, EachBreakSignalAtRandomMomentsEndsAfterAWholeRecordWithStatusZero) {
    std::mt19937 random(20261222);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        int stopped_early = 0;
        // Six trials, and more while none has stopped the run early: under a slow
        // sanitizer build a random moment can keep landing before the run proper.
        for (int trial = 0; trial < 6 || (stopped_early == 0 && trial < 24); ++trial) {
            std::uniform_int_distribution<long long> moment(0, full_run_time.count() * 9 / 10);
            std::filesystem::remove(dir / "outfile.txt");
            Child child(dir, {});
            child.wait_until_catching(number);
            std::this_thread::sleep_for(std::chrono::steady_clock::duration(moment(random)));
            child.send(number);
            const int status = child.wait();
            SCOPED_TRACE("signal " + std::to_string(number) + ", trial " + std::to_string(trial));
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            const int records = expect_whole_records(output());
            ASSERT_GE(records, 1);
            if (records < line_count) {
                ++stopped_early;
                // The break check comes before the progress text of the last record.
                EXPECT_EQ(screen(), records > 1 ? padded(records - 1) + "\n" : "");
            }
        }
        EXPECT_GT(stopped_early, 0) << "no trial stopped the run early for signal " << number;
    }
}

TEST_F(Signals, AnIgnoredHangupStaysIgnored) {
    Child child(dir, {SIGHUP});
    std::this_thread::sleep_for(full_run_time / 3);
    ASSERT_TRUE(child.still_running());
    child.send(SIGHUP);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(output(), *full_output_);
}

TEST_F(Signals, AFatalSignalStillShowsTheScreenAndKeepsEveryAcceptedRecord) {
    Child child(dir, {});
    child.wait_until_catching(SIGUSR1);
    std::this_thread::sleep_for(full_run_time / 3);
    ASSERT_TRUE(child.still_running());
    child.send(SIGUSR1);
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGUSR1);
    // The progress number the run had reached, on a line of its own.
    const std::string shown = screen();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.find_first_not_of("0123456789\n"), std::string::npos) << shown;
    // A number on the screen was shown after its record went to DOS: the write-behind
    // is written out before the process ends, so that record is in the file.
    const std::string out = output();
    EXPECT_EQ(full_output_->compare(0, out.size(), out), 0) << "not a prefix of the full output";
    int records = 0;
    for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at + 2)) ++records;
    EXPECT_GE(records, std::stoi(shown));
}

}  // namespace
