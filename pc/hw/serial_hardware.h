#pragma once
// The serial side of a PC: the UARTs of COM1 (3F8h, IRQ4) and COM2 (2F8h, IRQ3) and
// the 8259 whose mask and end-of-interrupt ports they share. The bus routes the ports
// this claims here, and a machine enters the vector it is told is due.
//
// Not thread-safe: a machine that feeds a wire from another thread holds its
// interrupt lock around every call, as it does around entering a vector.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "pc/bus.h"
#include "pc/hw/pic8259.h"
#include "pc/hw/serial_wire.h"
#include "pc/hw/uart8250.h"

namespace pc::hw {

struct SerialPortLayout {
    uint16_t base;
    uint8_t irq;
};

// COM1 and COM2 as a PC wires them.
inline constexpr std::array<SerialPortLayout, 2> serial_port_layouts{{{0x3F8, 4}, {0x2F8, 3}}};

class SerialHardware final : public PortDevice {
public:
    // A null wire is a port the machine does not have.
    SerialHardware(SerialWire* com1_wire, SerialWire* com2_wire, uint8_t pic_mask = 0xB8);
    SerialHardware(const SerialHardware&) = delete;
    SerialHardware& operator=(const SerialHardware&) = delete;

    // The base address the BIOS lists for port 0 (COM1) or 1 (COM2); 0 when absent.
    uint16_t port_base(int index) const;

    bool claims(uint16_t port) const;
    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;

    // Told the vector of an interrupt that has become due. The machine enters it now
    // if interrupts are enabled and it is not inside an interrupt, else as soon as
    // they are, through acknowledge().
    void set_interrupt_due(std::function<void(uint8_t vector)> callback) { interrupt_due_ = std::move(callback); }
    std::optional<uint8_t> due() const { return pic_.due(); }
    // The processor takes the due interrupt: it goes in service until its EOI.
    std::optional<uint8_t> acknowledge() { return pic_.acknowledge(); }

    const Pic8259& pic() const { return pic_; }

private:
    void update_requests();
    // The UART whose registers hold `port`, and which register it is.
    struct UartPort {
        Uart8250* uart;
        UartRegister reg;
    };
    std::optional<UartPort> uart_port(uint16_t port) const;

    std::array<std::unique_ptr<Uart8250>, 2> uarts_;
    Pic8259 pic_;
    std::function<void(uint8_t)> interrupt_due_;
    std::optional<uint8_t> last_due_;
};

}  // namespace pc::hw
