/*
 * Models the UART's registers on top of a wire and derives its interrupt output from them. Bytes
 * from the wire enter a ring queue through receive and leave it one at a time through the data
 * register, each bringing its error bits along when it reaches the front. Bytes written go
 * straight to the wire. State is changed first and notify called after, so the listener sees the
 * new interrupt output.
 */
#include "pc/hw/uart8250.h"

namespace pc::hw {

namespace {

namespace interrupt_id_value {
constexpr uint8_t line_status = 0x06;
constexpr uint8_t received_data = 0x04;
constexpr uint8_t transmitter_empty = 0x02;
}  // namespace interrupt_id_value

// MSR delta bits: CTS, DSR and CD changed; RI went off.
constexpr uint8_t modem_deltas(uint8_t before, uint8_t now) {
    // Lines going from 30h to 10h differ in DSR alone and give 02h. Ring is one-sided: 40h to 0
    // gives 04h, 0 to 40h gives nothing.
    const uint8_t changed = before ^ now;
    uint8_t deltas = 0;
    if (changed & modem_line::cts) deltas |= 0x01;
    if (changed & modem_line::dsr) deltas |= 0x02;
    if ((before & modem_line::ring) && !(now & modem_line::ring)) deltas |= 0x04;
    if (changed & modem_line::carrier) deltas |= 0x08;
    return deltas;
}

}  // namespace

// The wire keeps a pointer to this object and this object a reference to the wire, so neither may
// be used once the other is gone.
Uart8250::Uart8250(SerialWire& wire) : wire_(wire) { wire_.attach(*this); }

uint8_t Uart8250::read(UartRegister reg) {
    const bool latch_open = (line_control_ & divisor_latch_access) != 0;
    switch (reg) {
    case UartRegister::data:
        // With the latch open a read leaves the receive queue untouched.
        return latch_open ? static_cast<uint8_t>(divisor_) : take_received();
    case UartRegister::interrupt_enable:
        return latch_open ? static_cast<uint8_t>(divisor_ >> 8) : interrupt_enable_;
    case UartRegister::interrupt_id:
        return read_interrupt_id();
    case UartRegister::line_control:
        return line_control_;
    case UartRegister::modem_control:
        return modem_control_;
    case UartRegister::line_status:
        return read_line_status();
    case UartRegister::modem_status:
        return read_modem_status();
    case UartRegister::scratch:
        return scratch_;
    }
    return 0xFF;
}

void Uart8250::write(UartRegister reg, uint8_t value) {
    const bool latch_open = (line_control_ & divisor_latch_access) != 0;
    switch (reg) {
    case UartRegister::data:
        if (latch_open) {
            divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
        } else {
            // Sent at once, so the holding register is empty again straight away.
            wire_.transmit(value);
            transmitter_empty_pending_ = true;
        }
        break;
    case UartRegister::interrupt_enable:
        if (latch_open) {
            divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
        } else {
            write_interrupt_enable(value);
        }
        break;
    case UartRegister::line_control:
        write_line_control(value);
        break;
    case UartRegister::modem_control:
        modem_control_ = value & 0x1F;
        wire_.set_control_lines((value & modem_control_bit::dtr) != 0, (value & modem_control_bit::rts) != 0);
        break;
    case UartRegister::scratch:
        scratch_ = value;
        break;
    case UartRegister::interrupt_id:  // IIR, LSR and MSR are read-only
    case UartRegister::line_status:
    case UartRegister::modem_status:
        break;
    }
    notify();
}

bool Uart8250::interrupt_request() const {
    // With OUT2 off a pending source is hidden but not dropped; setting OUT2 later brings it out
    // through the notify at the end of write.
    return (modem_control_ & modem_control_bit::out2) && interrupt_source() != no_interrupt_pending;
}

void Uart8250::receive(uint8_t byte, uint8_t line_errors) {
    // When full, the new byte is dropped and the queued ones stay. The overrun bit shows at once,
    // ahead of the bytes still waiting.
    if (landing_count_ == landing_capacity) {
        line_errors_ |= line_error::overrun;
    } else {
        // The index wraps: head 1000 with 100 bytes waiting puts the next one in slot 76.
        landing_[(landing_head_ + landing_count_) % landing_capacity] = {byte, line_errors};
        // A byte that enters an empty receiver shows its errors at once.
        if (landing_count_ == 0) line_errors_ |= line_errors & line_error::all;
        ++landing_count_;
    }
    notify();
}

// Sources in the 8250's priority order; modem status changes are seen only when MSR is read.
uint8_t Uart8250::interrupt_source() const {
    if ((interrupt_enable_ & interrupt_enable_bit::line_status) && line_errors_) return interrupt_id_value::line_status;
    // Received data has no pending flag: it stays a source until the queue is empty, whatever IIR
    // reads come between.
    if ((interrupt_enable_ & interrupt_enable_bit::received_data) && landing_count_) {
        return interrupt_id_value::received_data;
    }
    if ((interrupt_enable_ & interrupt_enable_bit::transmitter_empty) && transmitter_empty_pending_) {
        return interrupt_id_value::transmitter_empty;
    }
    return no_interrupt_pending;
}

uint8_t Uart8250::read_interrupt_id() {
    const uint8_t source = interrupt_source();
    // Reading IIR answers a transmitter-empty interrupt.
    if (source == interrupt_id_value::transmitter_empty) {
        // Reached only when no higher source hides this one. If received data is reported instead,
        // the flag survives for a later IIR read.
        transmitter_empty_pending_ = false;
        notify();
    }
    return source;
}

uint8_t Uart8250::read_line_status() {
    // Bytes are sent at once, so both transmitter bits are constant: an idle line reads 60h, and
    // 61h with a byte waiting. The value is built before the errors are cleared, so this read
    // still returns them.
    const uint8_t status = static_cast<uint8_t>((landing_count_ ? line_status_bit::data_ready : 0) | line_errors_ |
                                                line_status_bit::holding_empty | line_status_bit::transmitter_empty);
    if (line_errors_) {
        line_errors_ = 0;
        notify();
    }
    return status;
}

uint8_t Uart8250::read_modem_status() {
    const uint8_t lines = wire_.modem_lines() & modem_line::all;
    const uint8_t deltas = modem_deltas(modem_lines_seen_, lines);
    // The next read compares against these lines. The first one compares against 0, so CTS and DSR
    // already on read as 33h.
    modem_lines_seen_ = lines;
    return lines | deltas;
}

uint8_t Uart8250::take_received() {
    if (landing_count_ == 0) return last_received_;  // the buffer keeps its last byte
    const uint8_t byte = landing_[landing_head_].byte;
    last_received_ = byte;
    landing_head_ = (landing_head_ + 1) % landing_capacity;
    --landing_count_;
    // The next byte is now in front, so its errors become visible. They are added to errors not
    // yet read rather than replacing them.
    if (landing_count_) line_errors_ |= landing_[landing_head_].line_errors & line_error::all;
    notify();
    return byte;
}

void Uart8250::write_line_control(uint8_t value) {
    const uint8_t before = line_control_;
    line_control_ = value;
    // The line changes once the latch is closed, never on each divisor byte.
    if (!(value & divisor_latch_access) && ((before & divisor_latch_access) || before != value)) {
        wire_.set_line({divisor_, value});
    }
}

void Uart8250::write_interrupt_enable(uint8_t value) {
    const uint8_t before = interrupt_enable_;
    interrupt_enable_ = value & 0x0F;
    // The holding register is always empty, so enabling its interrupt raises it.
    if (!(before & interrupt_enable_bit::transmitter_empty) && (value & interrupt_enable_bit::transmitter_empty)) {
        transmitter_empty_pending_ = true;
    }
}

void Uart8250::notify() const {
    if (request_listener_) request_listener_();
}

}  // namespace pc::hw
