// Serial lines that send rubbish at full speed: on the in-memory machine and through
// a pseudo-terminal to the real binary.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>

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

TEST(SerialRubbish, GarbageBreaksAndParityErrorsEndTheRunCleanly) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        test_support::SimRun sim;
        std::mt19937 random(seed);
        constexpr std::array<uint8_t, 3> errors = {line_error::parity, line_error::framing,
                                                   line_error::break_condition};
        // No line errors, one byte in a thousand, or one in five.
        const uint32_t error_odds = std::array<uint32_t, 3>{0, 1000, 5}[seed % 3];
        const auto send_one = [&] {
            const uint32_t bits = random();
            const bool faulty = error_odds != 0 && (bits >> 8) % error_odds == 0;
            sim.machine.com1().arrive(static_cast<uint8_t>(bits), faulty ? errors[(bits >> 20) % errors.size()] : 0);
        };
        // Some wait on the line at the open; a device thread sends the rest without
        // pause until the run is over or a megabyte is out.
        for (int i = 0; i < 200; ++i) send_one();
        std::atomic<bool> done{false};
        std::thread device([&] {
            for (int sent = 0; sent < 1'000'000 && !done.load(); ++sent) sim.machine.from_device(send_one);
        });
        const int status = sim.run(seed % 2 == 0 ? " COM1:9600,N,8,1,CS0,DS0,PE" : " COM1:9600,N,8,1,CS0,DS0");
        done.store(true);
        device.join();
        EXPECT_TRUE(status == 0 || status == 57 || status == 69) << status;
        const std::string outfile = sim.output();
        if (!outfile.empty()) {
            EXPECT_EQ(outfile.substr(0, 4), "001\t");
            EXPECT_EQ(outfile.substr(outfile.size() - 2), "\r\n");
        }
    }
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
            const auto stop = std::chrono::steady_clock::now() + 1s;
            while (!done.load() && std::chrono::steady_clock::now() < stop) {
                for (uint8_t& byte : block) byte = static_cast<uint8_t>(random());
                if (write(controller, block.data(), block.size()) < 0) std::this_thread::sleep_for(1ms);
            }
            // A line once begun waits for its carriage return without limit, so the
            // rubbish ends with one, sent as soon as the line has room for it: the run
            // must then end by itself.
            while (!done.load() && write(controller, "\r", 1) != 1) std::this_thread::sleep_for(1ms);
        });
        // Well past the second of rubbish, so that only a run that waits without end fails.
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
