#pragma once
// What lies behind a UART: the line itself. The UART model decides register
// behaviour; a wire only carries bytes and modem lines to and from somewhere.

#include <cstdint>

namespace pc::hw {

// Line status bits that a received byte can carry (as the UART's line status register has them).
namespace line_error {
inline constexpr uint8_t overrun = 0x02;
inline constexpr uint8_t parity = 0x04;
inline constexpr uint8_t framing = 0x08;
inline constexpr uint8_t break_condition = 0x10;
inline constexpr uint8_t all = 0x1E;
}  // namespace line_error

// Modem lines, in the bit positions of the UART's modem status register.
namespace modem_line {
inline constexpr uint8_t cts = 0x10;
inline constexpr uint8_t dsr = 0x20;
inline constexpr uint8_t ring = 0x40;
inline constexpr uint8_t carrier = 0x80;
inline constexpr uint8_t all = 0xF0;
}  // namespace modem_line

// The line's speed and framing: the divisor of 115200 and the line control value.
struct LineSetting {
    uint16_t divisor;
    uint8_t line_control;
};

// Where a wire hands what it received: the UART.
class ByteReceiver {
public:
    // Room for this many more bytes without an overrun.
    virtual uint32_t receive_room() const = 0;
    virtual void receive(uint8_t byte, uint8_t line_errors) = 0;

protected:
    ~ByteReceiver() = default;
};

class SerialWire {
public:
    SerialWire() = default;
    SerialWire(const SerialWire&) = delete;
    SerialWire& operator=(const SerialWire&) = delete;
    virtual ~SerialWire() = default;

    // The UART attaches itself once; received bytes go there.
    void attach(ByteReceiver& receiver) { receiver_ = &receiver; }

    // Given once the divisor latch is closed, not on each divisor byte.
    virtual void set_line(LineSetting setting) = 0;
    virtual void set_control_lines(bool dtr, bool rts) = 0;
    // CTS, DSR, RI and CD as modem_line bits.
    virtual uint8_t modem_lines() = 0;
    virtual void transmit(uint8_t byte) = 0;

protected:
    ByteReceiver* receiver() const { return receiver_; }

private:
    ByteReceiver* receiver_ = nullptr;
};

}  // namespace pc::hw
