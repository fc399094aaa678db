#pragma once
// The option text that may follow "COM1:" or "COM2:": speed, parity, data bits and
// stop bits, then RS, CS n, DS n, CD n, LF and PE, separated by commas.

#include <cstdint>
#include <span>

namespace numlines {

namespace handshake_line {  // modem status bits that must be on at open
inline constexpr uint8_t cts = 0x10;
inline constexpr uint8_t dsr = 0x20;
inline constexpr uint8_t carrier = 0x80;
}  // namespace handshake_line

struct SerialSettings {
    uint16_t divisor = 384;          // 115200 / 300
    uint8_t line_control = 0x1E;     // even parity, 7 data bits, 2 stop bits
    uint8_t data_mask = 0x7F;
    uint8_t modem_control = 0x0B;    // DTR, RTS and OUT2, which gates the interrupt
    uint16_t cts_limit = 1000;       // milliseconds; 0 drops the line from the handshake
    uint16_t dsr_limit = 1000;
    uint16_t carrier_limit = 0;
    uint8_t handshake_mask = handshake_line::cts | handshake_line::dsr;
    uint16_t handshake_time_limit = 1000;  // the largest of the three limits
    bool line_feed = false;
    bool parity_errors = false;

    friend bool operator==(const SerialSettings&, const SerialSettings&) = default;
};

// Applies the upper-cased option text to the defaults. Throws bad_file_name when the
// text cannot be read.
SerialSettings read_serial_options(std::span<const uint8_t> text);

}  // namespace numlines
