/*
 * Drives the emulated serial chip through its registers as a program would, with a simulated wire
 * at the far end that hands in bytes, errors and modem lines and records what the chip sends and
 * sets. Tests that receive bytes call set_up_line(), since bytes stay on the wire until the line
 * is set. Reading a register can change what the next read shows, so the order of reads is part of
 * what the tests check.
 */
#include "pc/hw/uart8250.h"

#include <gtest/gtest.h>

#include "pc/sim/sim_wire.h"

namespace pc::hw {
namespace {

using reg = UartRegister;

class Uart8250Test : public ::testing::Test {
protected:
    // The line set up at 9600 8N1 with DTR, RTS and OUT2 on and the receive interrupt enabled.
    void set_up_line() {
        // Bit 7 opens the divisor latch, which turns the next two offsets into the divisor's low
        // and high bytes: 115200 / 12 = 9600. Writing 0x03 closes it again, and only then does the
        // last write reach the interrupt enable register. 0x0B is DTR (1), RTS (2) and OUT2 (8).
        uart.write(reg::line_control, 0x80);
        uart.write(reg::data, 12);
        uart.write(reg::interrupt_enable, 0);
        uart.write(reg::line_control, 0x03);
        uart.write(reg::modem_control, 0x0B);
        uart.write(reg::interrupt_enable, interrupt_enable_bit::received_data);
    }

    // Declared before uart, whose constructor takes it: members are built in this order.
    sim::SimWire wire;
    Uart8250 uart{wire};
};

TEST_F(Uart8250Test, LineIsSetWhenTheDivisorLatchCloses) {
    uart.write(reg::line_control, 0x80);
    uart.write(reg::data, 0x80);
    uart.write(reg::interrupt_enable, 0x01);
    EXPECT_TRUE(wire.line_settings().empty());  // not on each divisor byte
    EXPECT_EQ(uart.read(reg::data), 0x80);
    EXPECT_EQ(uart.read(reg::interrupt_enable), 0x01);
    // Bit 7 is clear, so this write closes the latch and hands on both bytes as one divisor, 0x01
    // above 0x80. The rest asks for 7 data bits, even parity and 2 stop bits.
    uart.write(reg::line_control, 0x1E);
    ASSERT_EQ(wire.line_settings().size(), 1u);
    EXPECT_EQ(wire.line_settings()[0].divisor, 0x0180);
    EXPECT_EQ(wire.line_settings()[0].line_control, 0x1E);
    // With the latch closed the same offsets are the data and interrupt enable registers again.
    EXPECT_EQ(uart.read(reg::interrupt_enable), 0x00);
}

TEST_F(Uart8250Test, ModemControlDrivesDtrAndRts) {
    uart.write(reg::modem_control, 0x09);
    EXPECT_TRUE(wire.dtr());
    EXPECT_FALSE(wire.rts());
    uart.write(reg::modem_control, 0x02);
    EXPECT_FALSE(wire.dtr());
    EXPECT_TRUE(wire.rts());
    EXPECT_EQ(uart.read(reg::modem_control), 0x02);
}

TEST_F(Uart8250Test, ReceivedBytesComeInOrderWithTheirOwnErrors) {
    set_up_line();
    wire.arrive('a');
    wire.arrive('b', line_error::parity);
    wire.arrive('c', line_error::framing | line_error::break_condition);
    wire.arrive('d');
    const std::pair<uint8_t, uint8_t> expected[] = {{'a', 0}, {'b', 0x04}, {'c', 0x18}, {'d', 0}};
    for (const auto& [byte, errors] : expected) {
        EXPECT_EQ(uart.read(reg::interrupt_id), 0x04);
        // Status is read before data because the errors belong to the byte at the front; reading
        // data moves on to the next one.
        const uint8_t status = uart.read(reg::line_status);
        EXPECT_EQ(status & 0x1F, 0x01 | errors) << byte;
        EXPECT_EQ(uart.read(reg::line_status) & 0x1E, 0) << "errors clear when read";
        EXPECT_EQ(uart.read(reg::data), byte);
    }
    EXPECT_EQ(uart.read(reg::interrupt_id), no_interrupt_pending);
    EXPECT_EQ(uart.read(reg::line_status) & 0x01, 0);
    EXPECT_EQ(uart.read(reg::data), 'd');  // the buffer keeps its last byte
}

TEST_F(Uart8250Test, InterruptNeedsOut2AndAnEnabledSource) {
    set_up_line();
    EXPECT_FALSE(uart.interrupt_request());
    wire.arrive('x');
    EXPECT_TRUE(uart.interrupt_request());
    uart.write(reg::modem_control, 0x03);  // OUT2 off
    EXPECT_FALSE(uart.interrupt_request());
    EXPECT_EQ(uart.read(reg::interrupt_id), 0x04) << "still pending inside the UART";
    uart.write(reg::modem_control, 0x0B);
    // Disabling the source hides the interrupt but leaves the byte waiting, so enabling it again
    // below raises the request without a new arrival.
    uart.write(reg::interrupt_enable, 0);
    EXPECT_FALSE(uart.interrupt_request());
    EXPECT_EQ(uart.read(reg::interrupt_id), no_interrupt_pending);
    uart.write(reg::interrupt_enable, interrupt_enable_bit::received_data);
    EXPECT_TRUE(uart.interrupt_request());
    uart.read(reg::data);
    EXPECT_FALSE(uart.interrupt_request());
}

TEST_F(Uart8250Test, LineStatusInterruptComesFirst) {
    set_up_line();
    uart.write(reg::interrupt_enable, interrupt_enable_bit::received_data | interrupt_enable_bit::line_status);
    wire.arrive('z', line_error::framing);
    EXPECT_EQ(uart.read(reg::interrupt_id), 0x06);
    uart.read(reg::line_status);
    EXPECT_EQ(uart.read(reg::interrupt_id), 0x04);
}

TEST_F(Uart8250Test, TransmitterEmptyInterruptIsAnsweredByReadingIir) {
    set_up_line();
    uart.write(reg::data, 'q');
    EXPECT_EQ(wire.transmitted(), std::vector<uint8_t>{'q'});
    EXPECT_EQ(uart.read(reg::line_status) & 0x60, 0x60);
    // The transmitter is already empty when its interrupt is enabled, and that alone must raise
    // the request.
    uart.write(reg::interrupt_enable, interrupt_enable_bit::transmitter_empty);
    EXPECT_TRUE(uart.interrupt_request());
    EXPECT_EQ(uart.read(reg::interrupt_id), 0x02);
    EXPECT_EQ(uart.read(reg::interrupt_id), no_interrupt_pending);
}

TEST_F(Uart8250Test, ModemStatusShowsLinesAndChanges) {
    wire.set_modem_lines(modem_line::cts | modem_line::dsr);
    EXPECT_EQ(uart.read(reg::modem_status), 0x30 | 0x03);
    EXPECT_EQ(uart.read(reg::modem_status), 0x30);
    // CTS drops (change bit 0x01) and carrier comes on (0x08), while DSR stays as it was. Ring
    // shows in its level bit only, since its change bit 0x04 marks the end of ringing.
    wire.set_modem_lines(modem_line::dsr | modem_line::carrier | modem_line::ring);
    EXPECT_EQ(uart.read(reg::modem_status), 0xE0 | 0x01 | 0x08);
    wire.set_modem_lines(modem_line::dsr | modem_line::carrier);
    EXPECT_EQ(uart.read(reg::modem_status), 0xA0 | 0x04);  // ring went off
}

TEST_F(Uart8250Test, FullLandingQueueOverruns) {
    set_up_line();
    for (uint32_t i = 0; i < Uart8250::landing_capacity; ++i) wire.arrive(static_cast<uint8_t>(i));
    EXPECT_EQ(uart.receive_room(), 0u);
    // One byte more than fits: it is dropped and sets the overrun bit, and the bytes already
    // queued stay as they were.
    wire.arrive(0xEE);
    EXPECT_EQ(uart.read(reg::line_status) & line_error::overrun, line_error::overrun);
    for (uint32_t i = 0; i < Uart8250::landing_capacity; ++i) {
        ASSERT_EQ(uart.read(reg::data), static_cast<uint8_t>(i));
    }
    EXPECT_EQ(uart.read(reg::line_status) & 0x01, 0);
}

TEST_F(Uart8250Test, BytesBeforeTheLineIsSetWaitOnTheWire) {
    wire.arrive("held");
    EXPECT_EQ(uart.read(reg::line_status) & 0x01, 0);
    uart.read(reg::data);  // a reset's reads lose nothing
    set_up_line();
    // Nothing arrives after the line is set, so what is read here can only be what the wire kept.
    std::string received;
    while (uart.read(reg::line_status) & 0x01) received += static_cast<char>(uart.read(reg::data));
    EXPECT_EQ(received, "held");
}

}  // namespace
}  // namespace pc::hw
