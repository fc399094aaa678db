/*
 * Drives the serial ports and their interrupt controller through port reads and writes, as a
 * program on a PC would. A byte arriving on a wire raises its port's request, the controller's
 * mask and priority decide whether it is due, and the fixture records the vectors reported through
 * the callback. To finish an interrupt a test reads the byte first and then sends the end of
 * interrupt, because a request still raised at that point becomes due again.
 */
#include "pc/hw/serial_hardware.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "pc/sim/sim_wire.h"

namespace pc::hw {
namespace {

class SerialHardwareTest : public ::testing::Test {
protected:
    SerialHardwareTest() {
        hardware.set_interrupt_due([this](uint8_t vector) { due_vectors.push_back(vector); });
    }

    // The receive interrupt of a port enabled at its UART, as an open leaves it.
    void enable_receive(uint16_t base) {
        // While bit 7 of the line control register is set, base + 0 and base + 1 hold the divisor,
        // here 12. Writing 0x03 clears that bit, so the last write reaches the interrupt enable
        // register instead.
        hardware.out(base + 3, 0x80);
        hardware.out(base + 0, 12);
        hardware.out(base + 1, 0);
        hardware.out(base + 3, 0x03);
        hardware.out(base + 4, 0x0B);
        hardware.out(base + 1, 0x01);
    }

    sim::SimWire com1;
    sim::SimWire com2;
    SerialHardware hardware{&com1, &com2};
    std::vector<uint8_t> due_vectors;
};

TEST_F(SerialHardwareTest, ClaimsItsPortsOnly) {
    for (uint16_t port : {0x20, 0x21, 0x3F8, 0x3FF, 0x2F8, 0x2FF}) EXPECT_TRUE(hardware.claims(port)) << port;
    for (uint16_t port : {0x22, 0x3F7, 0x400, 0x2F7, 0x300, 0x60}) EXPECT_FALSE(hardware.claims(port)) << port;
    EXPECT_EQ(hardware.port_base(0), 0x3F8);
    EXPECT_EQ(hardware.port_base(1), 0x2F8);

    sim::SimWire only;
    // A port without a wire has base 0 and claims nothing, while the interrupt controller's ports
    // stay claimed.
    SerialHardware without_com2{&only, nullptr};
    EXPECT_EQ(without_com2.port_base(1), 0);
    EXPECT_FALSE(without_com2.claims(0x2F8));
    EXPECT_TRUE(without_com2.claims(0x21));
}

TEST_F(SerialHardwareTest, RequestReachesItsVectorOnlyWhenUnmasked) {
    EXPECT_EQ(hardware.in(0x21), 0xB8);
    enable_receive(0x3F8);
    com1.arrive('a');
    EXPECT_TRUE(due_vectors.empty()) << "IRQ4 is masked";
    // 0xB8 masks IRQs 3, 4, 5 and 7; clearing bit 4 leaves 0xA8. The byte already waiting becomes
    // due during this write, with vector 8 + 4 = 0x0C.
    hardware.out(0x21, 0xB8 & 0xEF);
    EXPECT_EQ(due_vectors, std::vector<uint8_t>{0x0C});
    EXPECT_EQ(hardware.acknowledge(), 0x0C);
    EXPECT_EQ(hardware.due(), std::nullopt) << "in service until its end of interrupt";
    hardware.in(0x3F8);  // the byte is taken, the request drops
    hardware.out(0x20, 0x20);
    EXPECT_EQ(hardware.due(), std::nullopt);
    EXPECT_EQ(hardware.pic().in_service(), 0);
}

TEST_F(SerialHardwareTest, RequestStillRaisedAfterEndOfInterruptIsDueAgain) {
    hardware.out(0x21, 0xA0);  // IRQ3 and IRQ4 open
    enable_receive(0x2F8);
    com2.arrive("ab");
    EXPECT_EQ(hardware.acknowledge(), 0x0B);
    // This read takes only 'a', so 'b' keeps the request raised and the same vector is reported a
    // second time.
    hardware.in(0x2F8);
    hardware.out(0x20, 0x20);
    EXPECT_EQ(hardware.due(), 0x0B);
    EXPECT_EQ(due_vectors, (std::vector<uint8_t>{0x0B, 0x0B}));
}

TEST_F(SerialHardwareTest, Out2GatesTheLine) {
    hardware.out(0x21, 0xA0);
    enable_receive(0x3F8);
    hardware.out(0x3FC, 0x03);  // DTR and RTS, no OUT2
    com1.arrive('a');
    EXPECT_EQ(hardware.due(), std::nullopt);
    // No new byte arrives here: the UART held its request, and raising OUT2 again lets it through.
    hardware.out(0x3FC, 0x0B);
    EXPECT_EQ(hardware.due(), 0x0C);
}

TEST_F(SerialHardwareTest, Com2HasPriorityOverCom1) {
    hardware.out(0x21, 0xA0);
    enable_receive(0x3F8);
    enable_receive(0x2F8);
    com1.arrive('1');
    com2.arrive('2');
    EXPECT_EQ(hardware.acknowledge(), 0x0B);
    EXPECT_EQ(hardware.acknowledge(), std::nullopt) << "IRQ4 waits behind IRQ3 in service";
    hardware.in(0x2F8);
    hardware.out(0x20, 0x20);
    EXPECT_EQ(hardware.acknowledge(), 0x0C);
}

// With nothing masked, requests 3 and 5 read as 0x08 + 0x20 = 0x28. Request 3 is not lowered by
// acknowledging it, so the last read shows it again after its service has ended.
TEST(Pic8259, RegisterReadsAndSpecificEoi) {
    Pic8259 pic(0x00);
    pic.set_request(3, true);
    pic.set_request(5, true);
    EXPECT_EQ(pic.read_command_port(), 0x28);  // IRR by default
    EXPECT_EQ(pic.acknowledge(), 0x0B);
    pic.write_command(0x0B);  // OCW3: read ISR
    EXPECT_EQ(pic.read_command_port(), 0x08);
    pic.write_command(0x63);  // specific EOI for IRQ3
    EXPECT_EQ(pic.read_command_port(), 0x00);
    pic.write_command(0x0A);
    EXPECT_EQ(pic.read_command_port(), 0x28);
}

}  // namespace
}  // namespace pc::hw
