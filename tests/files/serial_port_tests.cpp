/*
 * Runs SerialPort against a simulated machine and checks what it leaves on the hardware: port
 * accesses in order, the interrupt vector, the interrupt mask and the receive queue. A port is
 * prepared once, then opened, and marked open when its owner keeps it; release ends a marked open
 * and undo_open one that was never marked. Arriving bytes enter the queue through the interrupt
 * handler, and take_byte removes them, waits when there are none and raises errors the handler
 * noted. The fixture puts its own handler on the COM1 vector first, so that each close can be
 * checked for restoring it.
 */
#include "files/serial_port.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frame/run_error.h"
#include "pc/hw/serial_hardware.h"
#include "pc/sim/sim_machine.h"
#include "support/run_error_matchers.h"

namespace pc::sim {
// Found by the test framework beside the type, for readable failures.
void PrintTo(const PortAccess& a, std::ostream* os) {
    *os << (a.is_out ? "out " : "in ") << std::hex << a.port << "=" << int{a.value};
}
}  // namespace pc::sim

namespace numlines {
namespace {

namespace error_code = numlines::error_code;
using test_support::ends_with;
using test_support::raises;

namespace line_error = pc::hw::line_error;
namespace modem_line = pc::hw::modem_line;

using pc::sim::PortAccess;

PortAccess out(uint16_t port, uint8_t value) { return {true, port, value}; }
PortAccess in(uint16_t port, uint8_t value) { return {false, port, value}; }

// Stands for whatever sat on the vector before the open.
class PreviousHandler final : public pc::InterruptRoutine {
public:
    // Counting the calls lets a test show that a byte arriving after the release reaches no
    // handler at all.
    void enter(pc::InterruptFrame&) override { ++entered; }
    int entered = 0;
};

// The view leaves out the terminating null and owns nothing, so the string must outlive the call
// that reads it.
std::span<const uint8_t> text(const char* options) {
    return {reinterpret_cast<const uint8_t*>(options), std::char_traits<char>::length(options)};
}

class SerialPortTest : public ::testing::Test {
protected:
    SerialPortTest() {
        // This must come before any open, which saves the handler it finds here and puts it back
        // on closing.
        machine.bus().exchange_vector(pc::vector::com1, &previous);
        port.prepare(machine, SerialPortId::com1);
    }

    // CS0 and DS0 drop the two lines required by default, so the open returns without waiting
    // although no modem line is up. Marking it open makes the port count as held until release.
    void open_without_handshake(const char* options = "9600,N,8,1,CS0,DS0") {
        port.open(text(options));
        port.mark_open();
    }

    std::string take(size_t n) {
        std::string taken;
        // The result is dereferenced unchecked, which holds because no_break stays false and
        // take_byte returns empty only on a break. Ask for no more bytes than are queued, or the
        // call waits.
        for (size_t i = 0; i < n; ++i) taken += static_cast<char>(*port.take_byte(no_break));
        return taken;
    }

    // What a closed port leaves behind: its line masked, interrupts off at the UART,
    // DTR and RTS down, the old handler back.
    void expect_port_closed_down() {
        EXPECT_EQ(machine.bus().vector(pc::vector::com1), &previous);
        // 0xB8 has bits 3 and 4 set, so both serial interrupt lines are masked. An open COM1
        // clears bit 4, giving 0xA8, and an open COM2 clears bit 3, giving 0xB0.
        EXPECT_EQ(machine.serial_hardware().pic().mask(), 0xB8);
        EXPECT_FALSE(machine.com1().dtr());
        EXPECT_FALSE(machine.com1().rts());
        EXPECT_EQ(machine.bus().in(0x3F9), 0x00);
        EXPECT_EQ(machine.bus().in(0x3FC), 0x00);
    }

    pc::sim::SimMachine machine;
    PreviousHandler previous;
    SerialPort port;
    std::atomic<bool> no_break{false};
};

TEST_F(SerialPortTest, PreparedFromTheBiosDataArea) {
    EXPECT_EQ(port.port_base(), 0x3F8);
    EXPECT_EQ(port.interrupt_number(), 0x0C);
    EXPECT_FALSE(port.is_open());

    // With no ports fitted the base reads as 0, while the interrupt number follows from the port's
    // id alone: 8 + 3 is 0x0B, as 8 + 4 is 0x0C for COM1.
    pc::sim::SimMachine without_ports(false, false);
    SerialPort com2;
    com2.prepare(without_ports, SerialPortId::com2);
    EXPECT_EQ(com2.port_base(), 0);
    EXPECT_EQ(com2.interrupt_number(), 0x0B);
}

TEST_F(SerialPortTest, OpenProgramsTheUartInOrder) {
    open_without_handshake();
    // The order matters. Writing 0x80 to 0x3FB turns 0x3F8 and 0x3F9 into the divisor's low and
    // high bytes, and 0x03 turns them back before the receive interrupt is enabled through 0x3F9.
    // The interrupt line is unmasked only when the UART is fully set up.
    const std::vector<PortAccess> expected = {
        in(0x3F8, 0x00), in(0x3F8, 0x00), out(0x3F9, 0x00), out(0x3FC, 0x00),  // reset
        in(0x21, 0xB8), out(0x21, 0xB8),                                       // line masked (it was)
        out(0x3FB, 0x80), out(0x3F8, 12), out(0x3F9, 0), out(0x3FB, 0x03),    // divisor, then the line
        out(0x3FC, 0x0B), out(0x3F9, 0x01),                                    // DTR, RTS, OUT2; receive interrupt
        in(0x21, 0xB8), out(0x21, 0xA8),                                       // IRQ4 open
        out(0x3FC, 0x0B), in(0x3FE, 0x00),                                     // handshake: nothing required
    };
    EXPECT_EQ(machine.port_accesses(), expected);
    EXPECT_EQ(machine.bus().vector(pc::vector::com1), &port);
    ASSERT_EQ(machine.com1().line_settings().size(), 1u);
    EXPECT_EQ(machine.com1().line_settings()[0].divisor, 12);
    EXPECT_TRUE(machine.com1().dtr());
    EXPECT_TRUE(machine.com1().rts());
    // -1 stands for an empty queue and 0 for bytes waiting.
    EXPECT_EQ(port.at_end_of_data(), -1);
    EXPECT_EQ(port.line_feed_flag(), 0);
    EXPECT_EQ(machine.ticks(), 0u);
}

TEST_F(SerialPortTest, Com2UsesIrq3AndVector0B) {
    PreviousHandler previous_com2;
    machine.bus().exchange_vector(pc::vector::com2, &previous_com2);
    SerialPort com2;
    com2.prepare(machine, SerialPortId::com2);
    com2.open(text(",,,,CS0,DS0,LF"));
    EXPECT_EQ(machine.bus().vector(pc::vector::com2), &com2);
    EXPECT_EQ(machine.serial_hardware().pic().mask(), 0xB0);
    EXPECT_EQ(com2.line_feed_flag(), 0xFFFF);
    // The handler has run by the time from_device returns, so the queue can be checked straight
    // away.
    machine.from_device([&] { machine.com2().arrive("hi"); });
    EXPECT_EQ(com2.queued(), 2);
    EXPECT_EQ(port.queued(), 0);
    com2.mark_open();
    com2.release();
    EXPECT_EQ(machine.bus().vector(pc::vector::com2), &previous_com2);
    EXPECT_EQ(machine.serial_hardware().pic().mask(), 0xB8);
}

struct HandshakeCase {
    const char* options;
    uint8_t lines;
    uint16_t error;
    // The expected waits fit limit / 50 + 1 in whole numbers: 1000 gives 21 ticks, 100 gives 3 and
    // 49 gives 1.
    uint32_t ticks;  // waited for
};

TEST_F(SerialPortTest, HandshakeWaitsForItsLinesOnTheClock) {
    const HandshakeCase cases[] = {
        {"", modem_line::cts | modem_line::dsr, 0, 0},
        {"", 0, error_code::device_timeout, 21},  // nothing connected: a little over one second
        {"", modem_line::cts, error_code::device_timeout, 21},
        {",,,,CS0", modem_line::dsr, 0, 0},
        {",,,,RS", modem_line::dsr, 0, 0},
        {",,,,CD100", modem_line::cts | modem_line::dsr, error_code::device_timeout, 21},  // the largest limit counts
        {",,,,CS0,DS0,CD100", modem_line::cts | modem_line::dsr, error_code::device_timeout, 3},
        {",,,,CD100", modem_line::cts | modem_line::dsr | modem_line::carrier, 0, 0},
        {",,,,CS49,DS0", 0, error_code::device_timeout, 1},
        {",,,,CS0,DS0", 0, 0, 0},
    };
    for (const HandshakeCase& c : cases) {
        SCOPED_TRACE(c.options);
        // All cases share one machine whose clock keeps running, so only the difference counts.
        const uint32_t ticks_before = machine.ticks();
        machine.com1().set_modem_lines(c.lines);
        EXPECT_THAT([&] { port.open(text(c.options)); }, ends_with(c.error));
        EXPECT_EQ(machine.ticks() - ticks_before, c.ticks);
        if (c.error != 0) {
            expect_port_closed_down();
        } else {
            // A failed open has already closed the port itself, but a successful one must be
            // undone here before the next case can open it.
            port.undo_open();
            expect_port_closed_down();
        }
    }
}

TEST_F(SerialPortTest, HandshakeLinesThatComeUpLateAreSeen) {
    machine.set_on_halt([&] {
        // Tick 7 lies well inside the 21 ticks of the default limit, and the wait must stop there
        // instead of running out.
        if (machine.ticks() == 7) machine.com1().set_modem_lines(modem_line::cts | modem_line::dsr);
    });
    EXPECT_THAT([&] { port.open(text("")); }, ends_with(0));
    EXPECT_EQ(machine.ticks(), 7u);
}

TEST_F(SerialPortTest, MissingPortGives68WithoutTouchingAnyPort) {
    pc::sim::SimMachine bare(false, false);
    bare.bus().exchange_vector(pc::vector::com1, &previous);
    SerialPort missing;
    missing.prepare(bare, SerialPortId::com1);
    EXPECT_THAT([&] { missing.open(text("9600")); }, raises(error_code::device_unavailable));
    // The missing base has to be noticed before the reset, which would otherwise address ports
    // counted from 0.
    EXPECT_TRUE(bare.port_accesses().empty());
    EXPECT_EQ(bare.bus().vector(pc::vector::com1), &previous);
}

TEST_F(SerialPortTest, UnreadableOptionsGive64AfterTheReset) {
    EXPECT_THAT([&] { port.open(text("1200,")); }, raises(error_code::bad_file_name));
    expect_port_closed_down();
    // The options are read after the reset but before the divisor is written, so the line never
    // gets new settings.
    EXPECT_TRUE(machine.com1().line_settings().empty());
}

TEST_F(SerialPortTest, APortHeldByAFileNumberCannotBeOpenedAgain) {
    open_without_handshake();
    EXPECT_THAT([&] { port.open(text("")); }, raises(error_code::file_already_open));
    // The refusal must come before the reset and the vector exchange, or the failed second open
    // would cut off the port still in use.
    EXPECT_EQ(machine.bus().vector(pc::vector::com1), &port) << "left as it was";
}

TEST_F(SerialPortTest, BytesAreTakenInOrderThroughTheDataMask) {
    open_without_handshake("9600,E,7,1,CS0,DS0");
    // Seven data bits give the mask 0x7F, so 0xE6 comes out as 0x66. The 0x1A is taken like any
    // other byte and does not end the data.
    machine.from_device([&] { machine.com1().arrive(std::string("abc\r\nde\xE6\x1A", 9)); });
    EXPECT_EQ(port.queued(), 9);
    EXPECT_EQ(port.at_end_of_data(), 0);
    EXPECT_EQ(take(9), std::string("abc\r\nde\x66\x1A", 9));
    EXPECT_EQ(port.at_end_of_data(), -1);
    EXPECT_EQ(machine.video_flushes(), 0) << "no wait, so no flush";
}

TEST_F(SerialPortTest, RingWrapsAroundItsEnd) {
    open_without_handshake();
    for (int round = 0; round < 3; ++round) {
        // Three blocks of 200 make 600 bytes, which pass the end of the 256-byte ring twice. Each
        // block is emptied before the next arrives, so the queue never overflows.
        const std::string block(200, static_cast<char>('a' + round));
        machine.from_device([&] { machine.com1().arrive(block); });
        EXPECT_EQ(take(200), block);
    }
    EXPECT_EQ(port.noted_error(), 0);
}

TEST_F(SerialPortTest, The257thByteIsDroppedAndTheNextReadGives69) {
    open_without_handshake();
    std::string bytes;
    for (int i = 0; i < 257; ++i) bytes += static_cast<char>(i);
    machine.from_device([&] { machine.com1().arrive(bytes); });
    EXPECT_EQ(port.queued(), 256);
    EXPECT_EQ(port.noted_error(), 69);
    // The noted error is raised ahead of the 256 good bytes still queued, so none of them can be
    // read after an overflow.
    EXPECT_THAT([&] { port.take_byte(no_break); }, raises(error_code::receive_overflow));
    EXPECT_THAT([&] { port.take_byte(no_break); }, raises(error_code::receive_overflow)) << "the note stays";
    EXPECT_EQ(port.queued(), 256) << "nothing was taken";
}

struct LineErrorCase {
    uint8_t errors;
    const char* options;
    // Parity is looked at first: without PE such a byte passes even if it also has a framing
    // error, while a framing error alone is noted.
    uint16_t noted;
};

TEST_F(SerialPortTest, LineErrorsAreNotedParityOnlyWithPe) {
    const LineErrorCase cases[] = {
        {line_error::parity, ",,,,CS0,DS0", 0},
        {line_error::parity, ",,,,CS0,DS0,PE", error_code::device_io_error},
        {line_error::framing, ",,,,CS0,DS0", error_code::device_io_error},
        {line_error::break_condition, ",,,,CS0,DS0", error_code::device_io_error},
        {line_error::overrun, ",,,,CS0,DS0", error_code::device_io_error},
        {line_error::parity | line_error::framing, ",,,,CS0,DS0", 0},  // a parity error passes the byte
        {line_error::parity | line_error::framing, ",,,,CS0,DS0,PE", 57},
    };
    for (const LineErrorCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.options << " errors " << int{c.errors});
        port.open(text(c.options));
        port.mark_open();
        machine.from_device([&] {
            machine.com1().arrive('x', c.errors);
            // A clean byte after the faulty one must not wipe out the note.
            machine.com1().arrive('y');
        });
        EXPECT_EQ(port.queued(), 2) << "the byte goes on to the queue either way";
        EXPECT_THAT([&] { port.take_byte(no_break); }, ends_with(c.noted));
        // Releasing lets the next case open the port again, and that open clears the note.
        port.release();
    }
}

TEST_F(SerialPortTest, NextOpenClearsANotedError) {
    open_without_handshake();
    machine.from_device([&] { machine.com1().arrive('x', line_error::framing); });
    port.release();
    open_without_handshake();
    EXPECT_EQ(port.noted_error(), 0);
    // The byte left unread before the release is gone too, so an open starts with an empty queue
    // as well as no error.
    EXPECT_EQ(port.at_end_of_data(), -1);
}

TEST_F(SerialPortTest, ReleaseGivesTheVectorAndTheMaskBack) {
    machine.from_device([&] {});  // nothing pending before the open
    open_without_handshake();
    port.release();
    expect_port_closed_down();
    EXPECT_FALSE(port.is_open());
    machine.from_device([&] { machine.com1().arrive('z'); });
    // The byte stays out of the queue because the close masked the line and turned off the UART's
    // interrupts.
    EXPECT_EQ(port.queued(), 0);
    EXPECT_EQ(previous.entered, 0);
    port.release();  // a second release changes nothing
    EXPECT_EQ(machine.bus().vector(pc::vector::com1), &previous);
}

TEST_F(SerialPortTest, UndoOpenAfterTheFileLayerFails) {
    port.open(text(",,,,CS0,DS0"));
    // The port was never marked open, as when a later step of opening the file fails, so undo_open
    // takes the place of release.
    port.undo_open();
    expect_port_closed_down();
    EXPECT_FALSE(port.is_open());
    EXPECT_THAT([&] { open_without_handshake(); }, ends_with(0)) << "the port can be opened again";
}

TEST_F(SerialPortTest, BytesWaitingOnTheLineAreQueuedBeforeTheOpenReturns) {
    machine.com1().arrive("waiting");
    open_without_handshake();
    // The reset reads the receive register twice, yet none of the seven waiting bytes may be lost
    // to it.
    EXPECT_EQ(port.queued(), 7);
    EXPECT_EQ(take(7), "waiting");
}

TEST_F(SerialPortTest, TakingWaitsForTheNextByte) {
    open_without_handshake();
    machine.set_on_halt([&] {
        // The hook runs at the halts inside take_byte, so the byte arrives in the middle of the
        // wait.
        if (machine.ticks() == 3) machine.from_device([&] { machine.com1().arrive('!'); });
    });
    EXPECT_EQ(port.take_byte(no_break), '!');
    EXPECT_EQ(machine.ticks(), 3u);
    EXPECT_EQ(machine.video_flushes(), 1) << "the screen is brought up to date before waiting";
}

TEST_F(SerialPortTest, CtrlBreakEndsAWaitButNotATakeOfAQueuedByte) {
    open_without_handshake();
    std::atomic<bool> break_pending{false};
    machine.set_on_halt([&] { break_pending = true; });
    EXPECT_EQ(port.take_byte(break_pending), std::nullopt);
    EXPECT_TRUE(break_pending.load()) << "left for the run to act on";
    machine.from_device([&] { machine.com1().arrive('q'); });
    // The break is still pending here, yet the byte is returned: the flag counts only when the
    // queue is empty.
    EXPECT_EQ(port.take_byte(break_pending), 'q');
}

// The handler fills the queue on another thread while the main thread takes from it,
// as on the host; run under ThreadSanitizer this shows the sharing is sound.
TEST_F(SerialPortTest, QueueIsSharedSoundlyWithAnInterruptThread) {
    open_without_handshake();
    machine.set_record_port_accesses(false);
    constexpr int total = 20000;
    std::thread device([&] {
        // The inner loop advances the count, so a pass that finds the queue full sends nothing and
        // tries again after yielding.
        for (int i = 0; i < total;) {
            machine.from_device([&] {
                // Only as much as the queue has room for, as a sender with flow control would.
                for (int room = SerialPort::queue_size - port.queued(); room > 0 && i < total; --room, ++i) {
                    // Only this thread adds bytes, so the room measured before can only grow
                    // meanwhile. Values repeat every 251 bytes, not every 256, so a slip of one
                    // full ring would show as a wrong value.
                    machine.com1().arrive(static_cast<uint8_t>(i % 251));
                }
            });
            std::this_thread::yield();
        }
    });
    bool in_order = true;
    for (int i = 0; i < total; ++i) {
        const auto byte = port.take_byte(no_break);
        // The result is collected rather than asserted in the loop, because leaving the test
        // before the join would destroy a running thread and end the program. An empty result
        // compares unequal and counts as a failure.
        in_order = in_order && byte == static_cast<uint8_t>(i % 251);
    }
    device.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(port.noted_error(), 0);
    EXPECT_EQ(port.at_end_of_data(), -1);
}

}  // namespace
}  // namespace numlines
