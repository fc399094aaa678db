/*
 * Drives a serial port through its UART and the 8259, passing received bytes from the interrupt
 * handler to the reader through a ring queue. The handler appends at the tail, which it works out
 * from head_ and count_, and the reader takes from the head with interrupts off, since both sides
 * change count_. prepare must run first, as open and the rest rely on the machine, port base and
 * vector number it stores. Errors met in the handler are noted there and thrown by the reader's
 * next take_byte.
 */
#include "files/serial_port.h"

#include "frame/run_error.h"

namespace numlines {

namespace {

namespace uart {
// Offsets from the port base. While the divisor latch is on, offsets 0 and 1 hold the divisor's
// low and high bytes instead.
constexpr uint16_t data = 0;
constexpr uint16_t interrupt_enable = 1;
constexpr uint16_t interrupt_id = 2;
constexpr uint16_t line_control = 3;
constexpr uint16_t modem_control = 4;
constexpr uint16_t line_status = 5;
constexpr uint16_t modem_status = 6;

constexpr uint8_t divisor_latch = 0x80;
constexpr uint8_t received_data_interrupt = 0x01;
constexpr uint8_t nothing_pending = 0x01;
constexpr uint8_t any_line_error = 0x1E;  // overrun, parity, framing, break
constexpr uint8_t parity_error = 0x04;
}  // namespace uart

constexpr uint8_t end_of_interrupt = 0x20;
constexpr uint16_t milliseconds_per_check = 50;

// The two mask values are complements: 0x10 sets bit 4 of the 8259 mask, and 0xEF clears that bit
// alone.
struct SerialPortConstants {
    uint16_t bios_data_offset;
    uint8_t mask_bit;
    uint8_t unmask_value;
    uint8_t interrupt_number;
};

// Indexed by SerialPortId.
constexpr std::array<SerialPortConstants, 2> serial_port_constants{{
    {pc::bios_data::com1_base, 0x10, 0xEF, pc::vector::com1},
    {pc::bios_data::com2_base, 0x08, 0xF7, pc::vector::com2},
}};

}  // namespace

void SerialPort::prepare(pc::Machine& machine, SerialPortId id) {
    const SerialPortConstants& constants = serial_port_constants[static_cast<size_t>(id)];
    machine_ = &machine;
    port_base_ = machine.bios().data_word(constants.bios_data_offset);
    mask_bit_ = constants.mask_bit;
    unmask_value_ = constants.unmask_value;
    interrupt_number_ = constants.interrupt_number;
    handler_ = this;
    open_flag_ = 0;
}

void SerialPort::open(std::span<const uint8_t> options) {
    // Must come before the vector exchange: a second swap would put the old handler back under a
    // port in use.
    if (open_flag_) throw RunError{error_code::file_already_open};
    exchange_vector();
    try {
        if (port_base_ == 0) throw RunError{error_code::device_unavailable};
        settings_ = SerialSettings{};
        noted_error_.store(0, std::memory_order_release);
        count_.store(0, std::memory_order_release);
        head_ = 0;
        reset_uart();
        settings_ = read_serial_options(options);
        program_uart();
        wait_for_handshake();
    } catch (const RunError&) {
        undo_open();
        throw;
    }
}

void SerialPort::undo_open() {
    // A port the machine does not have is never written to.
    if (port_base_ != 0) reset_uart();
    exchange_vector();
}

void SerialPort::release() {
    // A port that is not held has nothing to give back; swapping here would install its handler
    // instead.
    if (!open_flag_) return;
    exchange_vector();
    reset_uart();
    open_flag_ = 0;
}

std::optional<uint8_t> SerialPort::take_byte(const std::atomic<bool>& break_pending) {
    // Only open clears the noted error, so once set it is thrown on each later call, even with
    // bytes still queued.
    if (const uint16_t noted = noted_error_.load(std::memory_order_acquire)) throw RunError{noted};
    if (count_.load(std::memory_order_acquire) == 0) {
        machine_->bios().video_flush();
        while (count_.load(std::memory_order_acquire) == 0) {
            if (break_pending.load()) return std::nullopt;
            machine_->bus().halt();
        }
    }
    // The handler must not run between the count and head changes, or it would compute a wrong
    // tail slot. The head wraps from 255 to 0.
    machine_->bus().disable_interrupts();
    const uint8_t byte = queue_[head_];
    count_.fetch_sub(1, std::memory_order_acq_rel);
    head_ = static_cast<uint16_t>((head_ + 1) % queue_size);
    machine_->bus().enable_interrupts();
    return byte;
}

std::optional<uint8_t> SerialPort::peek_byte() {
    machine_->bus().disable_interrupts();
    const std::optional<uint8_t> byte =
        count_.load(std::memory_order_acquire) == 0 ? std::nullopt : std::optional<uint8_t>(queue_[head_]);
    machine_->bus().enable_interrupts();
    return byte;
}

void SerialPort::enter(pc::InterruptFrame&) {
    pc::Machine& machine = *machine_;
    for (;;) {
        // Drains the UART until nothing is pending, then signals the 8259 once. Leaving early with
        // a cause pending could hold the request line up, and the edge-triggered 8259 would see no
        // further interrupt.
        if (machine.bus().in(uart_register(uart::interrupt_id)) & uart::nothing_pending) {
            machine.bus().out(pc::port::pic_command, end_of_interrupt);
            return;
        }
        // Status is read before data because it describes the byte about to be read.
        const uint8_t status = machine.bus().in(uart_register(uart::line_status));
        const uint8_t byte = machine.bus().in(uart_register(uart::data));
        if (status & uart::any_line_error) {
            // Without PE a parity error passes the byte as good.
            const bool ignored = (status & uart::parity_error) && !settings_.parity_errors;
            if (!ignored) noted_error_.store(error_code::device_io_error, std::memory_order_release);
        }
        const uint16_t count = count_.load(std::memory_order_acquire);
        // The byte has already been read from the UART, so a full queue drops the new byte and
        // keeps the 256 older ones.
        if (count == queue_size) {
            noted_error_.store(error_code::receive_overflow, std::memory_order_release);
            continue;
        }
        // With head 250 and count 10 the slot is 260 % 256 = 4. The byte is stored before the
        // count rises, so a reader never sees an unfilled slot.
        queue_[(head_ + count) % queue_size] = static_cast<uint8_t>(byte & settings_.data_mask);
        count_.store(static_cast<uint16_t>(count + 1), std::memory_order_release);
    }
}

// A swap, so the first call installs this handler and the second restores the old one; calls must
// stay paired.
void SerialPort::exchange_vector() { handler_ = machine_->bus().exchange_vector(interrupt_number_, handler_); }

void SerialPort::reset_uart() {
    pc::Machine& machine = *machine_;
    // Reading the data register discards received bytes left over.
    machine.bus().in(uart_register(uart::data));
    machine.bus().in(uart_register(uart::data));
    machine.bus().out(uart_register(uart::interrupt_enable), 0);
    machine.bus().out(uart_register(uart::modem_control), 0);
    machine.bus().out(pc::port::pic_mask, static_cast<uint8_t>(machine.bus().in(pc::port::pic_mask) | mask_bit_));
}

void SerialPort::program_uart() {
    pc::Machine& machine = *machine_;
    machine.bus().disable_interrupts();
    // Divisor 384 is 0x0180: 0x80 goes to the low byte, 0x01 to the high. Writing line_control
    // afterwards turns the latch off, so that the later interrupt_enable write reaches the real
    // register.
    machine.bus().out(uart_register(uart::line_control), uart::divisor_latch);
    machine.bus().out(uart_register(uart::data), static_cast<uint8_t>(settings_.divisor));
    machine.bus().out(uart_register(uart::interrupt_enable), static_cast<uint8_t>(settings_.divisor >> 8));
    machine.bus().out(uart_register(uart::line_control), settings_.line_control);
    machine.bus().out(uart_register(uart::modem_control), settings_.modem_control);
    machine.bus().out(uart_register(uart::interrupt_enable), uart::received_data_interrupt);
    machine.bus().out(pc::port::pic_mask, static_cast<uint8_t>(machine.bus().in(pc::port::pic_mask) & unmask_value_));
    machine.bus().enable_interrupts();
}

void SerialPort::wait_for_handshake() {
    pc::Machine& machine = *machine_;
    machine.bus().out(uart_register(uart::modem_control), settings_.modem_control);
    // A limit of 1000 gives 20 | 1 = 21 checks; a limit of 0 still gives one.
    const uint16_t checks = (settings_.handshake_time_limit / milliseconds_per_check) | 1;
    for (uint16_t check = 0; check < checks; ++check) {
        const uint8_t modem_status = machine.bus().in(uart_register(uart::modem_status));
        if ((modem_status & settings_.handshake_mask) == settings_.handshake_mask) return;
        wait_for_tick();
    }
    throw RunError{error_code::device_timeout};
}

// About 55 ms: until the BIOS time-of-day count moves on.
void SerialPort::wait_for_tick() {
    // The first wait may be shorter, since it can start partway through a tick. Other interrupts
    // also end the halt, hence the loop.
    const uint32_t start = machine_->bios().time_of_day_ticks();
    while (machine_->bios().time_of_day_ticks() == start) machine_->bus().halt();
}

}  // namespace numlines
