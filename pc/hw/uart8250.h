#pragma once
// An 8250-compatible UART: the registers a PC program sees at base + 0 to base + 7.
// The line behind it is a SerialWire. Received bytes wait in a landing queue in front
// of the receiver buffer, standing in for the host's own buffering, so a program that
// drains the receiver on each interrupt loses nothing.

#include <array>
#include <cstdint>
#include <functional>

#include "pc/hw/serial_wire.h"

namespace pc::hw {

// The registers at base + 0 to base + 7.
enum class UartRegister : uint8_t {
    data = 0,              // RBR / THR; divisor low byte while the latch is open
    interrupt_enable = 1,  // IER; divisor high byte while the latch is open
    interrupt_id = 2,      // IIR
    line_control = 3,      // LCR
    modem_control = 4,     // MCR
    line_status = 5,       // LSR
    modem_status = 6,      // MSR
    scratch = 7,
};
inline constexpr uint16_t uart_register_count = 8;

namespace interrupt_enable_bit {
inline constexpr uint8_t received_data = 0x01;
inline constexpr uint8_t transmitter_empty = 0x02;
inline constexpr uint8_t line_status = 0x04;
inline constexpr uint8_t modem_status = 0x08;
}  // namespace interrupt_enable_bit

namespace modem_control_bit {
inline constexpr uint8_t dtr = 0x01;
inline constexpr uint8_t rts = 0x02;
inline constexpr uint8_t out1 = 0x04;
inline constexpr uint8_t out2 = 0x08;  // gates the interrupt line onto the bus
inline constexpr uint8_t loop = 0x10;
}  // namespace modem_control_bit

namespace line_status_bit {
inline constexpr uint8_t data_ready = 0x01;
inline constexpr uint8_t holding_empty = 0x20;
inline constexpr uint8_t transmitter_empty = 0x40;
}  // namespace line_status_bit

inline constexpr uint8_t divisor_latch_access = 0x80;  // LCR bit 7
inline constexpr uint8_t no_interrupt_pending = 0x01;  // IIR bit 0

class Uart8250 final : public ByteReceiver {
public:
    static constexpr uint32_t landing_capacity = 1024;

    explicit Uart8250(SerialWire& wire);
    Uart8250(const Uart8250&) = delete;
    Uart8250& operator=(const Uart8250&) = delete;

    uint8_t read(UartRegister reg);
    void write(UartRegister reg, uint8_t value);

    // The interrupt output as it reaches the bus: a source pending and OUT2 on.
    bool interrupt_request() const;
    // Told after anything that may have changed the interrupt output.
    void set_request_listener(std::function<void()> listener) { request_listener_ = std::move(listener); }

    uint32_t receive_room() const override { return landing_capacity - landing_count_; }
    // A byte off the wire; with no room left it is lost and the overrun bit is set.
    void receive(uint8_t byte, uint8_t line_errors) override;

private:
    struct Received {
        uint8_t byte = 0;
        uint8_t line_errors = 0;
    };

    uint8_t interrupt_source() const;
    uint8_t read_interrupt_id();
    uint8_t read_line_status();
    uint8_t read_modem_status();
    uint8_t take_received();
    void write_line_control(uint8_t value);
    void write_interrupt_enable(uint8_t value);
    void notify() const;

    SerialWire& wire_;
    std::function<void()> request_listener_;
    std::array<Received, landing_capacity> landing_{};
    uint32_t landing_head_ = 0;
    uint32_t landing_count_ = 0;
    uint8_t last_received_ = 0;
    uint16_t divisor_ = 0;
    uint8_t interrupt_enable_ = 0;
    uint8_t line_control_ = 0;
    uint8_t modem_control_ = 0;
    uint8_t line_errors_ = 0;      // the error bits of the byte in the receiver buffer, until LSR is read
    uint8_t modem_lines_seen_ = 0;  // as of the last MSR read, for the delta bits
    uint8_t scratch_ = 0;
    bool transmitter_empty_pending_ = false;
};

}  // namespace pc::hw
