#include "pc/host/serial/host_serial_wire.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/pseudo_terminal.h"
#include "support/wait_until.h"

namespace pc::host {
namespace {

using namespace std::chrono_literals;

struct Received {
    uint8_t byte;
    uint8_t errors;
};

class CollectingReceiver final : public hw::ByteReceiver {
public:
    uint32_t receive_room() const override { return room; }
    void receive(uint8_t byte, uint8_t line_errors) override {
        received.push_back({byte, line_errors});
        if (room) --room;
    }
    std::string bytes() const {
        std::string text;
        for (const Received& r : received) text += static_cast<char>(r.byte);
        return text;
    }
    std::vector<uint8_t> errors() const {
        std::vector<uint8_t> all;
        for (const Received& r : received) all.push_back(r.errors);
        return all;
    }
    std::vector<Received> received;
    uint32_t room = 100000;
};

// The device's far end, with what the wire tests send and read back there.
class PseudoTerminal : public test_support::PseudoTerminal {
public:
    void send(const std::string& bytes) {
        ASSERT_EQ(::write(master(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // The kernel hands master writes to the slave asynchronously; wait until they are there.
        pollfd ready{slave(), POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 2000), 1);
    }
    // The slave's bytes may reach the master in several pieces: reads until `count` bytes
    // came, or two seconds pass without one, which the caller's comparison then shows.
    std::string receive_at_master(size_t count) {
        std::string got;
        while (got.size() < count) {
            pollfd ready{master(), POLLIN, 0};
            if (::poll(&ready, 1, 2000) != 1) break;
            char buffer[256];
            const ssize_t n = ::read(master(), buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
};

class HostSerialWireTest : public ::testing::Test {
protected:
    HostSerialWireTest() { wire.attach(receiver); }

    PseudoTerminal pty;
    HostSerialWire wire{pty.name()};
    CollectingReceiver receiver;
};

TEST_F(HostSerialWireTest, NothingIsOpenedBeforeTheLineIsSet) {
    wire.set_control_lines(true, true);
    EXPECT_FALSE(wire.is_open());
    EXPECT_EQ(wire.poll_descriptor(), -1);
    EXPECT_EQ(wire.modem_lines(), 0) << "a closed device is a line with nothing on it";
    wire.receive_available();
    EXPECT_TRUE(receiver.bytes().empty());
}

TEST_F(HostSerialWireTest, BytesWaitingAtOpenAreKeptUntranslated) {
    const std::string sent("abc\r\ndef\r\x03\x11\x1A\x7F\xFF\xFF\x00z", 16);
    pty.send(sent);
    wire.set_line({12, 0x03});
    EXPECT_TRUE(wire.is_open());
    EXPECT_EQ(receiver.bytes(), sent);
}

TEST_F(HostSerialWireTest, BytesAfterTheOpenComeInRawWithFfIntact) {
    wire.set_line({12, 0x03});
    const std::string sent("\r\n\x04\xFF\x1A\x00\xFF", 7);
    pty.send(sent);
    wire.receive_available();
    EXPECT_EQ(receiver.bytes(), sent);
    EXPECT_EQ(receiver.errors(), std::vector<uint8_t>(sent.size(), 0));
}

TEST_F(HostSerialWireTest, ReadsNoMoreThanTheUartHasRoomFor) {
    wire.set_line({12, 0x03});
    receiver.room = 11;
    pty.send(std::string(40, 'r'));
    wire.receive_available();
    EXPECT_EQ(receiver.bytes().size(), 10u) << "one place kept spare";
    EXPECT_EQ(wire.poll_descriptor(), -1) << "nothing to poll for while the UART is full";
    receiver.room = 100000;
    wire.receive_available();
    EXPECT_EQ(receiver.bytes(), std::string(40, 'r'));
}

struct LineCase {
    uint16_t divisor;
    uint8_t line_control;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;  // PARENB, PARODD and CMSPAR as set
    bool two_stop_bits;
};

TEST(SerialLineSettings, FollowDivisorAndLineControl) {
    const LineCase cases[] = {
        {12, 0x03, B9600, CS8, 0, false},
        {384, 0x1E, B300, CS7, PARENB, true},
        {1047, 0x0A, B110, CS7, PARENB | PARODD, false},
        {96, 0x2D, B1200, CS6, PARENB | PARODD | CMSPAR, true},  // mark
        {1536, 0x38, B75, CS5, PARENB | CMSPAR, false},           // space
        {384, 0x37, B300, CS8, 0, true},                          // stick bits without parity enable
        {1, 0x03, B115200, CS8, 0, false},
        {6, 0x03, B19200, CS8, 0, false},
        {7, 0x03, B19200, CS8, 0, false},  // 16457 baud: the nearest host speed
        {0, 0x03, B50, CS8, 0, false},     // 0 divides by 65536
    };
    termios cooked{};
    cooked.c_iflag = ICRNL | IXON | ISTRIP | IGNPAR | BRKINT;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "divisor " << c.divisor << " line control " << int{c.line_control});
        const termios now = serial_line_settings(cooked, {c.divisor, c.line_control});
        EXPECT_EQ(::cfgetispeed(&now), c.speed);
        EXPECT_EQ(::cfgetospeed(&now), c.speed);
        EXPECT_EQ(now.c_cflag & CSIZE, c.size);
        EXPECT_EQ(now.c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
        EXPECT_EQ((now.c_cflag & CSTOPB) != 0, c.two_stop_bits);
        EXPECT_EQ(now.c_cflag & (CREAD | CLOCAL | CRTSCTS | HUPCL), CREAD | CLOCAL | HUPCL);
        EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(now.c_iflag, PARMRK | INPCK);
        EXPECT_EQ(now.c_oflag & OPOST, 0u);
        EXPECT_EQ(now.c_cc[VMIN], 1);
        EXPECT_EQ(now.c_cc[VTIME], 0);
    }
}

TEST_F(HostSerialWireTest, SettingTheLineReachesTheDevice) {
    // A pseudo-terminal keeps speed, stop bits and the raw flags (it forces 8 bits, no parity).
    wire.set_line({384, 0x1E});
    const termios now = pty.settings();
    EXPECT_EQ(::cfgetispeed(&now), B300);
    EXPECT_NE(now.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(now.c_iflag & (PARMRK | INPCK), PARMRK | INPCK);
    wire.set_line({12, 0x03});
    const termios later = pty.settings();
    EXPECT_EQ(::cfgetispeed(&later), B9600);
}

TEST_F(HostSerialWireTest, CloseRestoresTheDevicesOwnSettings) {
    const termios before = pty.settings();
    wire.set_line({384, 0x1E});
    EXPECT_NE(pty.settings().c_cflag, before.c_cflag);
    wire.close_device();
    const termios after = pty.settings();
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(::cfgetispeed(&after), ::cfgetispeed(&before));
    EXPECT_FALSE(wire.is_open());
}

TEST_F(HostSerialWireTest, PseudoTerminalLoopsDtrAndRtsBack) {
    wire.set_line({12, 0x03});
    EXPECT_FALSE(wire.reports_modem_lines());
    EXPECT_EQ(wire.modem_lines(), 0);
    wire.set_control_lines(true, false);
    EXPECT_EQ(wire.modem_lines(), hw::modem_line::dsr | hw::modem_line::carrier);
    wire.set_control_lines(false, true);
    EXPECT_EQ(wire.modem_lines(), hw::modem_line::cts);
    wire.set_control_lines(true, true);
    EXPECT_EQ(wire.modem_lines(), hw::modem_line::cts | hw::modem_line::dsr | hw::modem_line::carrier);
}

TEST_F(HostSerialWireTest, TransmittedBytesReachTheOtherEnd) {
    wire.set_line({12, 0x03});
    wire.transmit('\r');
    wire.transmit('\n');
    EXPECT_EQ(pty.receive_at_master(2), "\r\n");
}

// A device left in its own canonical mode gives whole lines only and takes a lone
// end-of-file character for an end; the wire reads none of it that way.
TEST_F(HostSerialWireTest, ACanonicalDeviceIsReadRawFromTheOpen) {
    termios cooked = pty.settings();
    cooked.c_iflag |= ICRNL | IXON;
    cooked.c_lflag |= ICANON | ISIG | ECHO | IEXTEN;
    ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &cooked), 0);
    pty.send("\x04par");
    wire.set_line({12, 0x03});
    pty.send("t\r");
    wire.receive_available();
    EXPECT_TRUE(receiver.bytes().ends_with("part\r")) << receiver.bytes();
    EXPECT_GE(wire.poll_descriptor(), 0);
}

// Rests after a hang-up short enough for a test to see them end, and long enough that
// a loaded machine still finds the line resting right after the read that began it.
class RestingWireTest : public ::testing::Test {
protected:
    RestingWireTest() {
        wire.attach(receiver);
        wire.set_line({12, 0x03});
    }
    // Reads whenever the line is to be polled again, as the delivery thread would, until
    // the receiver holds that many bytes or the time is up; gives how many reads there were.
    // The caller looks at what arrived, and whether the time running out was a fault. The
    // looks come every 100 us throughout, so a line that never rests shows as many reads.
    int read_when_polled(size_t wanted, std::chrono::milliseconds limit) {
        int reads = 0;
        test_support::wait_until(
            [&] {
                if (wire.poll_descriptor() >= 0) {
                    wire.receive_available();
                    ++reads;
                }
                return receiver.received.size() >= wanted;
            },
            limit, std::to_string(wanted) + " bytes", [] { std::this_thread::sleep_for(100us); });
        return reads;
    }

    PseudoTerminal pty;
    HostSerialWire wire{pty.name(), HangUpPacing{50ms, 100ms, 300ms}};
    CollectingReceiver receiver;
};

TEST_F(RestingWireTest, AnEndOfFileWithoutAHangUpRestsTheLineOnly) {
    // With VMIN 0 an empty line reads as an end of file, though nothing has hung up.
    termios reads_end = pty.settings();
    reads_end.c_cc[VMIN] = 0;
    ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &reads_end), 0);
    wire.receive_available();
    EXPECT_EQ(wire.poll_descriptor(), -1) << "the line rests";
    EXPECT_TRUE(wire.rest_end());
    pty.send("back\r");
    read_when_polled(5, 2s);
    EXPECT_EQ(receiver.bytes(), "back\r");
    // Past the time a hang-up would take to count, the line has still sent no break.
    read_when_polled(6, 500ms);
    EXPECT_EQ(receiver.errors(), std::vector<uint8_t>(5, 0));
}

TEST_F(RestingWireTest, AHangUpThatLastsArrivesOnceAsABreak) {
    pty.hang_up();
    wire.receive_available();
    EXPECT_EQ(wire.poll_descriptor(), -1) << "nothing polls a line that has just hung up";
    read_when_polled(1, 2s);
    ASSERT_EQ(receiver.received.size(), 1u);
    EXPECT_EQ(receiver.received[0].byte, 0);
    EXPECT_EQ(receiver.received[0].errors, hw::line_error::break_condition);
    // Later rests are the longest: a handful of reads in 100 ms, not a spin.
    const int reads = read_when_polled(2, 100ms);
    EXPECT_LT(reads, 30);
    EXPECT_EQ(receiver.received.size(), 1u) << "the break is handed over once";
}

TEST(SerialDevices, NamedByTheirVariablesOrTheDefaults) {
    EXPECT_EQ(serial_device_path(0, ""), "/dev/ttyS0");
    EXPECT_EQ(serial_device_path(1, ""), "/dev/ttyS1");
    EXPECT_EQ(serial_device_path(0, "/dev/ttyUSB3"), "/dev/ttyUSB3");
    EXPECT_FALSE(serial_device_accessible("/nonexistent/ttyS9"));
    PseudoTerminal pty;
    EXPECT_TRUE(serial_device_accessible(pty.name()));
}

TEST(SerialDevices, ADeviceThatCannotBeOpenedIsALineWithNothingOnIt) {
    HostSerialWire wire("/nonexistent/ttyS9");
    CollectingReceiver receiver;
    wire.attach(receiver);
    wire.set_line({12, 0x03});
    EXPECT_FALSE(wire.is_open());
    EXPECT_EQ(wire.modem_lines(), 0);
}

}  // namespace
}  // namespace pc::host
