#pragma once
// COM1 and COM2 driven through their UARTs and the 8259: the port's record, its
// open and release, the interrupt-driven receive queue and the taking of bytes.
// The file layer owns the entry; this owns the hardware.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "files/serial_options.h"
#include "pc/machine.h"

namespace numlines {

enum class SerialPortId : uint8_t { com1 = 0, com2 = 1 };

class SerialPort final : public pc::InterruptRoutine {
public:
    static constexpr uint16_t queue_size = 256;

    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort() = default;

    // At start-up: the port's fixed values and its base from the BIOS data area.
    void prepare(pc::Machine& machine, SerialPortId id);

    // Installs the receive handler, sets the UART up from the option text and waits
    // for the handshake lines. Throws file_already_open, device_unavailable (no such
    // port), bad_file_name (unreadable options) or device_timeout (no handshake); a
    // failure leaves the UART reset and the vector as it was.
    void open(std::span<const uint8_t> options);
    // After a successful open, the file layer's own steps failed: reset the UART and
    // give the vector back.
    void undo_open();
    // After a successful open, the entry is in the file table: the port is held.
    void mark_open() { open_flag_ = 1; }

    // The next byte from the receive queue, waiting for one with interrupts enabled.
    // Throws a noted device_io_error or receive_overflow first. Gives none when the wait
    // was ended by Ctrl+Break; a byte already queued is taken whatever the flag says.
    std::optional<uint8_t> take_byte(const std::atomic<bool>& break_pending);
    // The byte at the head of the queue without taking it, when one is queued.
    std::optional<uint8_t> peek_byte();
    // -1 when the queue is empty at this moment, else 0.
    int16_t at_end_of_data() const { return count_.load(std::memory_order_acquire) == 0 ? -1 : 0; }
    // At the end of the run: the vector back, the UART reset, the port free again.
    void release();

    // The receive handler, on the port's hardware interrupt.
    void enter(pc::InterruptFrame& frame) override;

    bool is_open() const { return open_flag_ != 0; }
    uint16_t port_base() const { return port_base_; }
    uint8_t interrupt_number() const { return interrupt_number_; }
    // The entry's line-feed flag: all bits set only with the LF option.
    uint16_t line_feed_flag() const { return settings_.line_feed ? 0xFFFF : 0; }
    uint16_t noted_error() const { return noted_error_.load(std::memory_order_acquire); }
    uint16_t queued() const { return count_.load(std::memory_order_acquire); }
    const SerialSettings& settings() const { return settings_; }

private:
    uint16_t uart_register(uint16_t offset) const { return static_cast<uint16_t>(port_base_ + offset); }
    void exchange_vector();
    void reset_uart();
    void program_uart();
    void wait_for_handshake();
    void wait_for_tick();

    pc::Machine* machine_ = nullptr;
    uint16_t port_base_ = 0;
    uint8_t mask_bit_ = 0;       // ORed into the 8259 mask: the line is masked
    uint8_t unmask_value_ = 0xFF;  // ANDed into it: the line is open
    uint8_t interrupt_number_ = 0;
    pc::InterruptRoutine* handler_ = nullptr;  // this port's handler while closed, the vector's old one while open
    std::atomic<uint16_t> noted_error_{0};
    std::array<uint8_t, queue_size> queue_{};
    std::atomic<uint16_t> count_{0};
    uint16_t head_ = 0;
    uint16_t open_flag_ = 0;
    SerialSettings settings_;
};

}  // namespace numlines
