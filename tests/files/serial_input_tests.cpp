// COM1: and COM2: named on the command line, numbered from a scripted line.

#include <gtest/gtest.h>

#include <string>

#include "support/sim_run.h"
#include "support/test_support.h"

namespace {

using test_support::record;
using test_support::SimRun;
namespace modem_line = pc::hw::modem_line;

// These runs go through the whole program, from command tail to output file, with the simulated
// port standing in for the line.
TEST(SerialInput, LinesQueuedBeforeTheFirstTestAreNumbered) {
    SimRun sim;
    // The line settings are applied when the port opens; what was sent before waits on the wire.
    sim.machine.com1().arrive(std::string("abc\r\ndef\r"));
    EXPECT_EQ(sim.run(" COM1:9600,N,8,1,CS0,DS0"), 0);
    // The line feed after the first carriage return is not skipped: it becomes the first character
    // of record 2, giving "\ndef".
    EXPECT_EQ(sim.output(), record(1, "abc") + record(2, "\ndef"));
}

TEST(SerialInput, DefaultsWaitForTheHandshakeLines) {
    SimRun sim;
    // Without CS0 and DS0 the open waits for CTS and DSR, so both must be up before the run
    // starts; otherwise it ends with 24, as the no_handshake case shows.
    sim.machine.com2().set_modem_lines(modem_line::cts | modem_line::dsr);
    sim.machine.com2().arrive(std::string("x\r"));
    EXPECT_EQ(sim.run(" com2:"), 0);
    EXPECT_EQ(sim.output(), record(1, "x"));
}

TEST(SerialInput, EmptyQueueGivesAnEmptyOutfile) {
    SimRun sim;
    EXPECT_EQ(sim.run(" COM1:9600,N,8,1,CS0,DS0"), 0);
    EXPECT_TRUE(sim.machine.disk().exists("OUTFILE.TXT"));
    EXPECT_EQ(sim.output(), "");
}

struct FailureCase {
    const char* name;
    std::string tail;
    bool com1_present;
    std::string screen;
};

class SerialOpenFails : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SerialOpenFails, ReportsAtTheFirstOpen) {
    SimRun sim(GetParam().com1_present);
    const int status = sim.run(GetParam().tail);
    EXPECT_EQ(sim.machine.screen_text(), GetParam().screen);
    // The exit status must equal the number on the screen: in "Error 64  at" the digits start at
    // offset 6 and the next space is at 8, which cuts out "64".
    EXPECT_EQ(std::to_string(status), GetParam().screen.substr(6, GetParam().screen.find(' ', 6) - 6));
    // The serial open comes before the outfile is created, so a failed open leaves none behind.
    EXPECT_FALSE(sim.machine.disk().exists("OUTFILE.TXT"));
    // Every end puts the port's vector back.
    EXPECT_EQ(sim.machine.bus().vector(pc::vector::com1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Options, SerialOpenFails,
    ::testing::Values(FailureCase{"comma_at_end", " COM1:1200,", true, "Error 64  at pgm-ctr: 153 \n"},
                      FailureCase{"speed_not_listed", " COM1:19200", true, "Error 64  at pgm-ctr: 153 \n"},
                      FailureCase{"no_handshake", " COM1:", true, "Error 24  at pgm-ctr: 153 \n"},
                      FailureCase{"missing_port", " COM1:9600,N,8,1,CS0,DS0", false, "Error 68  at pgm-ctr: 153 \n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialInput, OverflowIsRaisedByTheNextRead) {
    SimRun sim;
    // One byte more than the 256 the queue holds. The open still succeeds, and the error surfaces
    // at 204 instead of the open's 153.
    sim.machine.com1().arrive(std::string(257, 'z'));
    EXPECT_EQ(sim.run(" COM1:9600,N,8,1,CS0,DS0"), 69);
    EXPECT_EQ(sim.machine.screen_text(), "Error 69  at pgm-ctr: 204 \n");
}

TEST(SerialInput, BreakDuringAWaitWritesThePartialLine) {
    SimRun sim;
    sim.machine.com1().arrive(std::string("first\rpart"));
    numlines::System& system = *sim.system;
    // The halt comes once the queue is empty, when "first" is already numbered and "part" has been
    // taken without its carriage return.
    sim.machine.set_on_halt([&system] { system.console.break_pending.store(true); });
    EXPECT_EQ(sim.run(" COM1:9600,N,8,1,CS0,DS0"), 0);
    EXPECT_EQ(sim.output(), record(1, "first") + record(2, "part"));
    EXPECT_EQ(sim.machine.screen_text(), "001\n");  // the broken record's number is not shown
}

TEST(SerialInput, LongLineIsCutWithoutAnExtraEmptyRecord) {
    SimRun sim;
    // 256 bytes: the queue holds them all, and the carriage return ends the full piece.
    sim.machine.com1().arrive(std::string(255, 'L') + "\r");
    EXPECT_EQ(sim.run(" COM1:9600,N,8,1,CS0,DS0"), 0);
    EXPECT_EQ(sim.output(), record(1, std::string(255, 'L')));
}

}  // namespace
