#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/process_watch.h"
#include "support/test_support.h"

namespace {

using test_support::Child;
using test_support::ChildEnd;
using test_support::ScratchDir;

constexpr int line_count = 400000;
constexpr auto run_time_limit = std::chrono::seconds(120);

std::string padded(int number) {
    std::string text = std::to_string(number);
    return text.size() < 3 ? std::string(3 - text.size(), '0') + text : text;
}

// A run of the real binary in its own session, so the screen goes to standard error,
// here screen.txt. It runs at the lowest priority, so that the test, which sends its
// signal once the outfile has reached a given size, acts before the run has gone much
// further even on a busy machine.
test_support::ChildOptions run_on_input(const ScratchDir& dir, std::vector<int> ignored_signals = {},
                                        const std::string& input = "IN.TXT") {
    test_support::ChildOptions options;
    options.directory = dir.path();
    options.arguments = {input};
    options.error_file = dir / "screen.txt";
    options.ignored_signals = std::move(ignored_signals);
    options.lowest_priority = true;
    return options;
}

// Waits until the run's outfile holds at least `bytes`; false when the run ended first.
bool outfile_reached(const ScratchDir& dir, const Child& child, uintmax_t bytes) {
    const test_support::FileGrowth growth =
        test_support::wait_for_file_size(dir / "outfile.txt", bytes, child.pid(), run_time_limit);
    EXPECT_NE(growth, test_support::FileGrowth::timed_out) << "the outfile never reached " << bytes << " bytes";
    return growth == test_support::FileGrowth::reached;
}

// How the run ended; a run that hangs is killed, so no test leaves a process behind.
ChildEnd end_of(Child& child) {
    const std::optional<ChildEnd> end = child.wait(run_time_limit);
    if (!end) ADD_FAILURE() << "the run did not end in time";
    return end.value_or(ChildEnd{});
}

::testing::AssertionResult exited_with(const ChildEnd& end, int status) {
    if (end.exited && end.status == status) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (end.exited ? "exited with " : "ended by signal ") << end.status;
}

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
        Child whole(run_on_input(dir));
        ASSERT_TRUE(exited_with(end_of(whole), 0));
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
    static std::string* input_;
    static std::string* full_output_;
};

std::string* Signals::input_ = nullptr;
std::string* Signals::full_output_ = nullptr;

TEST_F(Signals, EachBreakSignalAtRandomMomentsEndsAfterAWholeRecordByThatSignal) {
    std::mt19937 random(20261222);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        int stopped_early = 0;
        // Six trials, and more while none has stopped the run early: a run the test
        // watches too late may have written its last record before the signal came.
        for (int trial = 0; trial < 6 || (stopped_early == 0 && trial < 24); ++trial) {
            // The signal comes once the outfile holds a random part of the full output.
            std::uniform_int_distribution<size_t> moment(1, full_output_->size() * 9 / 10);
            std::filesystem::remove(dir / "outfile.txt");
            Child child(run_on_input(dir));
            ASSERT_TRUE(child.wait_until_catching(number, run_time_limit)) << "the process never caught signal " << number;
            outfile_reached(dir, child, moment(random));
            child.send(number);
            const ChildEnd end = end_of(child);
            SCOPED_TRACE("signal " + std::to_string(number) + ", trial " + std::to_string(trial));
            const int records = expect_whole_records(output());
            ASSERT_GE(records, 1);
            // Only a run the signal reached after its last record ends with status 0.
            if (end.exited) {
                EXPECT_EQ(end.status, 0);
                EXPECT_EQ(records, line_count);
            } else {
                EXPECT_EQ(end.status, number);
            }
            if (records < line_count) {
                ++stopped_early;
                // The break check comes before the progress text of the last record.
                EXPECT_EQ(screen(), records > 1 ? padded(records - 1) + "\n" : "");
            }
        }
        EXPECT_GT(stopped_early, 0) << "no trial stopped the run early for signal " << number;
    }
}

// The run reads a FIFO that the test holds open, so the hangup comes while it is
// still at work or waiting for the rest of its input.
TEST_F(Signals, AnIgnoredHangupStaysIgnored) {
    std::filesystem::remove(dir / "outfile.txt");
    ASSERT_EQ(mkfifo((dir / "feed").c_str(), 0600), 0);
    Child child(run_on_input(dir, {SIGHUP}, "feed"));
    const int feed = open((dir / "feed").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    const size_t half = input_->size() / 2;
    ASSERT_EQ(write(feed, input_->data(), half), static_cast<ssize_t>(half));
    // Its own actions are set once it catches the break signals: the hangup's included.
    ASSERT_TRUE(child.wait_until_catching(SIGINT, run_time_limit));
    child.send(SIGHUP);
    ASSERT_EQ(write(feed, input_->data() + half, input_->size() - half), static_cast<ssize_t>(input_->size() - half));
    close(feed);
    EXPECT_TRUE(exited_with(end_of(child), 0));
    EXPECT_EQ(output(), *full_output_);
}

TEST_F(Signals, AFatalSignalStillShowsTheScreenAndKeepsEveryAcceptedRecord) {
    // The run reads a FIFO the test holds open and has fed part of the input: the
    // signal lands while the run waits for the rest, after its first numbers and
    // before its end, however fast the run is.
    std::filesystem::remove(dir / "outfile.txt");
    ASSERT_EQ(mkfifo((dir / "feed").c_str(), 0600), 0);
    Child child(run_on_input(dir, {}, "feed"));
    const int feed = open((dir / "feed").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    const size_t part = input_->size() / 3;
    ASSERT_EQ(write(feed, input_->data(), part), static_cast<ssize_t>(part));
    ASSERT_TRUE(child.wait_until_catching(SIGUSR1, run_time_limit));
    ASSERT_TRUE(outfile_reached(dir, child, 1));
    ASSERT_TRUE(test_support::wait_until_in_system_call(child.pid(), {"poll", "ppoll"}, run_time_limit));
    child.send(SIGUSR1);
    const ChildEnd end = end_of(child);
    close(feed);
    EXPECT_FALSE(end.exited) << "exited with " << end.status;
    EXPECT_EQ(end.status, SIGUSR1);
    const std::string shown = screen();
    // The progress number the run had reached, on a line of its own.
    ASSERT_FALSE(shown.empty()) << "no number shown before the signal";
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
