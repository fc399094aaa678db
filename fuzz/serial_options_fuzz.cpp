// The option text after "COM1:" or "COM2:": any bytes give a port setting that hangs
// together, or RunError 64.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "files/serial_options.h"
#include "frame/run_error.h"

namespace {

// 115200 divided by every speed the text can name, and the default's 300.
constexpr std::array<uint16_t, 10> speed_divisors = {1536, 1047, 768, 384, 192, 96, 64, 48, 24, 12};

bool hangs_together(const numlines::SerialSettings& s) {
    using namespace numlines;
    const int data_bits = (s.line_control & 0x03) + 5;
    const uint8_t expected_mask =
        static_cast<uint8_t>((s.cts_limit ? handshake_line::cts : 0) | (s.dsr_limit ? handshake_line::dsr : 0) |
                             (s.carrier_limit ? handshake_line::carrier : 0));
    return std::find(speed_divisors.begin(), speed_divisors.end(), s.divisor) != speed_divisors.end() &&
           s.data_mask == (0xFF >> (8 - data_bits)) && (s.line_control & 0xC0) == 0 &&
           s.handshake_mask == expected_mask &&
           s.handshake_time_limit == std::max({s.cts_limit, s.dsr_limit, s.carrier_limit}) &&
           (s.modem_control == 0x0B || s.modem_control == 0x09);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        if (!hangs_together(numlines::read_serial_options(std::span<const uint8_t>(data, size)))) std::abort();
    } catch (const numlines::RunError& error) {
        if (error.code != numlines::error_code::bad_file_name) std::abort();
    }
    return 0;
}
