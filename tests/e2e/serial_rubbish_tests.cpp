// Serial lines that send rubbish at full speed: on the in-memory machine and through
// a pseudo-terminal to the real binary.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <deque>
#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frame/run_error.h"
#include "support/child_process.h"
#include "support/sim_run.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using test_support::Child;
using test_support::ChildEnd;
using test_support::ChildOptions;
using test_support::read_bytes;
using test_support::ScratchDir;

namespace line_error = pc::hw::line_error;

struct Arrival {
    uint8_t byte;
    uint8_t errors;
};

// What a seed sends: random bytes, with no line errors, one in a thousand, or one in
// five, then a carriage return, so that the last line ends.
std::vector<Arrival> rubbish_of(uint32_t seed) {
    std::mt19937 random(seed);
    constexpr std::array<uint8_t, 3> errors = {line_error::parity, line_error::framing, line_error::break_condition};
    const uint32_t error_odds = std::array<uint32_t, 3>{0, 1000, 5}[seed % 3];
    std::vector<Arrival> arrivals;
    for (int i = 0; i < 20000; ++i) {
        const uint32_t bits = random();
        const bool faulty = error_odds != 0 && (bits >> 8) % error_odds == 0;
        arrivals.push_back({static_cast<uint8_t>(bits), faulty ? errors[(bits >> 20) % errors.size()] : uint8_t{0}});
    }
    arrivals.push_back({'\r', 0});
    return arrivals;
}

struct RubbishEnd {
    int status = 0;
    std::string outfile;
};

// How the run ends on what a seed sends, when the first 200 arrivals wait on the line
// before the open and each wait of the run for a byte brings the next 64: a line ends
// at a carriage return not after a stored line feed, or after 255 characters (a
// carriage return queued right behind them goes with them); the end of the data is an
// empty queue between lines; the first noted line error (parity only with PE) ends
// the run at the next byte taken.
RubbishEnd expected_end(const std::vector<Arrival>& arrivals, bool parity_errors) {
    RubbishEnd end;
    std::deque<uint8_t> queue;
    size_t sent = 0;
    bool noted = false;
    const auto send = [&](size_t count) {
        for (; count > 0 && sent < arrivals.size(); --count, ++sent) {
            const uint8_t errors = arrivals[sent].errors;
            if (errors != 0 && (errors != line_error::parity || parity_errors)) noted = true;
            queue.push_back(arrivals[sent].byte);
        }
    };
    send(200);
    uint32_t lines = 0;
    bool carried_line_feed = false;
    for (;;) {
        if (queue.empty()) return end;
        std::string line;
        bool last_was_line_feed = carried_line_feed;
        carried_line_feed = false;
        for (;;) {
            if (noted) {
                end.status = numlines::error_code::device_io_error;
                return end;
            }
            if (queue.empty()) send(64);
            const uint8_t byte = queue.front();
            queue.pop_front();
            if (byte == '\r' && !last_was_line_feed) break;
            line += static_cast<char>(byte);
            last_was_line_feed = byte == '\n';
            if (line.size() == 255) {
                if (!queue.empty() && queue.front() == '\r' && !last_was_line_feed) {
                    queue.pop_front();
                } else {
                    carried_line_feed = last_was_line_feed;
                }
                break;
            }
        }
        end.outfile += test_support::record(++lines, line);
    }
}

TEST(SerialRubbish, GarbageBreaksAndParityErrorsEndTheRunAsTheSeedsBytesSay) {
    int ended_by_error = 0, ended_at_the_data_end = 0;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        const bool parity_errors = seed % 2 == 0;
        const std::vector<Arrival> arrivals = rubbish_of(seed);
        test_support::SimRun sim;
        size_t sent = 0;
        const auto send = [&](size_t count) {
            sim.machine.from_device([&] {
                for (; count > 0 && sent < arrivals.size(); --count, ++sent) {
                    sim.machine.com1().arrive(arrivals[sent].byte, arrivals[sent].errors);
                }
            });
        };
        send(200);
        sim.machine.set_on_halt([&] { send(64); });
        const int status = sim.run(parity_errors ? " COM1:9600,N,8,1,CS0,DS0,PE" : " COM1:9600,N,8,1,CS0,DS0");
        const RubbishEnd expected = expected_end(arrivals, parity_errors);
        EXPECT_EQ(status, expected.status);
        EXPECT_TRUE(sim.output() == expected.outfile)
            << sim.output().size() << " bytes written, " << expected.outfile.size() << " expected";
        (expected.status == 0 ? ended_at_the_data_end : ended_by_error) += 1;
    }
    // The seeds reach both ends.
    EXPECT_GT(ended_by_error, 0);
    EXPECT_GT(ended_at_the_data_end, 0);
}

// The device as openpty leaves it, as a real serial device starts: canonical, echoing,
// with signal and flow-control characters. Rubbish at full speed while the run opens
// it, then a carriage return: the run ends by itself, however the rubbish fell.
TEST(SerialRubbish, GarbageThroughAPseudoTerminal) {
    // A hang came in about half the runs, so four trials seldom miss one.
    for (uint32_t seed = 11; seed < 15; ++seed) {
        SCOPED_TRACE(seed);
        int controller = -1, device = -1;
        std::array<char, 128> device_name{};
        ASSERT_EQ(openpty(&controller, &device, device_name.data(), nullptr, nullptr), 0);
        ScratchDir dir;
        ChildOptions options;
        options.directory = dir.path();
        options.arguments = {"COM1:9600,N,8,1,CS0,DS0"};
        options.environment = {{"NUMLINES_COM1", device_name.data()}};
        options.error_file = dir / "screen";
        Child child(options);
        // The test keeps its own opening of the device until the run has ended: a
        // pseudo-terminal whose last device-side opening closes reports a hang-up.
        // A full line buffer must not hold the sender once the run is gone.
        fcntl(controller, F_SETFL, fcntl(controller, F_GETFL) | O_NONBLOCK);
        std::atomic<bool> done{false};
        std::thread sender([&] {
            std::mt19937 random(seed);
            std::array<uint8_t, 4096> block{};
            // Each write once the line has room, looking every 10 ms whether the run is over.
            const auto room = [&] {
                pollfd writable{controller, POLLOUT, 0};
                return poll(&writable, 1, 10) > 0;
            };
            for (int blocks = 0; !done.load() && blocks < 256;) {
                for (uint8_t& byte : block) byte = static_cast<uint8_t>(random());
                if (room() && write(controller, block.data(), block.size()) > 0) ++blocks;
            }
            // A line once begun waits for its carriage return without limit, so the
            // rubbish ends with one, sent as soon as the line has room for it: the run
            // must then end by itself.
            while (!done.load() && !(room() && write(controller, "\r", 1) == 1)) {
            }
        });
        // Well past the time the rubbish takes, so that only a run that waits without end fails.
        const std::optional<ChildEnd> end = child.wait(20s);
        done.store(true);
        sender.join();
        close(device);
        close(controller);
        ASSERT_TRUE(end) << "hung";
        ASSERT_TRUE(end->exited) << "ended by signal " << end->status;
        const std::string screen = read_bytes(dir / "screen");
        EXPECT_TRUE(end->status == 0 || end->status == 57 || end->status == 69) << end->status << " " << screen;
        const std::string outfile = read_bytes(dir / "outfile.txt");
        if (!outfile.empty()) {
            EXPECT_EQ(outfile.substr(0, 4), "001\t");
        }
    }
}

}  // namespace
