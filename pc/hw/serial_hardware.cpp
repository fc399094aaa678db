/*
 * Joins two UARTs and one interrupt controller behind a single port interface. Each UART calls
 * back after a register access or received byte that may change its interrupt line;
 * update_requests then copies the line levels into the controller and reports a newly due vector.
 * Writes to the controller's ports go through the same step, since they too can make a vector due.
 */
#include "pc/hw/serial_hardware.h"

#include "pc/bus.h"

namespace pc::hw {

SerialHardware::SerialHardware(SerialWire* com1_wire, SerialWire* com2_wire, uint8_t pic_mask) : pic_(pic_mask) {
    const std::array<SerialWire*, 2> wires{com1_wire, com2_wire};
    for (size_t i = 0; i < uarts_.size(); ++i) {
        if (!wires[i]) continue;
        uarts_[i] = std::make_unique<Uart8250>(*wires[i]);
        uarts_[i]->set_request_listener([this] { update_requests(); });
    }
}

uint16_t SerialHardware::port_base(int index) const {
    return uarts_[index] ? serial_port_layouts[index].base : 0;
}

std::optional<SerialHardware::UartPort> SerialHardware::uart_port(uint16_t port) const {
    for (size_t i = 0; i < uarts_.size(); ++i) {
        const uint16_t base = serial_port_layouts[i].base;
        // The range is half open: 3FDh on COM1 gives register 5, and 400h belongs to no UART here.
        if (uarts_[i] && port >= base && port < base + uart_register_count) {
            return UartPort{uarts_[i].get(), static_cast<UartRegister>(port - base)};
        }
    }
    return std::nullopt;
}

bool SerialHardware::claims(uint16_t port) const {
    return port == port::pic_command || port == port::pic_mask || uart_port(port).has_value();
}

uint8_t SerialHardware::in(uint16_t port) {
    if (port == port::pic_command) return pic_.read_command_port();
    if (port == port::pic_mask) return pic_.mask();
    if (const std::optional<UartPort> at = uart_port(port)) return at->uart->read(at->reg);
    return 0xFF;  // nothing on the bus
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the bus's own order, as Machine::out has it
void SerialHardware::out(uint16_t port, uint8_t value) {
    if (port == port::pic_command || port == port::pic_mask) {
        if (port == port::pic_command) {
            pic_.write_command(value);
        } else {
            pic_.write_mask(value);
        }
        // Opening the mask or ending an interrupt can release a request that was already waiting,
        // and no UART would report that.
        update_requests();
        return;
    }
    if (const std::optional<UartPort> at = uart_port(port)) at->uart->write(at->reg, value);
}

void SerialHardware::update_requests() {
    for (size_t i = 0; i < uarts_.size(); ++i) {
        if (uarts_[i]) pic_.set_request(serial_port_layouts[i].irq, uarts_[i]->interrupt_request());
    }
    const std::optional<uint8_t> now_due = pic_.due();
    // Told once per change, not on every register access while it stays due.
    if (now_due && now_due != last_due_ && interrupt_due_) {
        // Stored before the call, because the callback may acknowledge or do port I/O and so enter
        // this method again.
        last_due_ = now_due;
        interrupt_due_(*now_due);
        return;
    }
    // Recording none when nothing is due lets the same vector be told again the next time it comes
    // up.
    last_due_ = now_due;
}

}  // namespace pc::hw
