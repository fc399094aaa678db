#pragma once
// A serial line on a host terminal device: /dev/ttyS0 for COM1 and /dev/ttyS1 for
// COM2 unless NUMLINES_COM1 or NUMLINES_COM2 names another (a USB adapter, a
// pseudo-terminal). The device is opened when the UART first sets the line up, never
// as the controlling terminal and without waiting for carrier, and its own settings
// are put back when it is closed. The line is raw; parity, framing and break errors
// come through as error marks and reach the UART as line status bits.
//
// A read that finds the device hung up or at an end, which a terminal line can report
// for a moment, rests the line before it is polled again, longer each time it
// repeats. A hang-up that lasts (the device gone, the far end of a pseudo-terminal
// closed) reaches the UART once as a break, as a line that has dropped would.
//
// Not thread-safe: the machine holds its interrupt lock around every call, from the
// UART's side and from the thread that polls the descriptor.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <termios.h>

#include "pc/host/serial/line_error_marks.h"
#include "pc/hw/serial_wire.h"

namespace pc::host {

// The variables that name the devices, and the devices named when they are not set.
inline constexpr std::array<std::string_view, 2> serial_device_variables{"NUMLINES_COM1", "NUMLINES_COM2"};
inline constexpr std::array<std::string_view, 2> default_serial_devices{"/dev/ttyS0", "/dev/ttyS1"};

// The device for port 0 (COM1) or 1 (COM2), given the value of its variable (empty when unset).
std::string serial_device_path(int index, std::string_view variable_value);
// Whether the device exists and this process may open it for reading and writing.
// Opens nothing, so a run that names no port never touches one.
bool serial_device_accessible(const std::string& path);
// A device's settings made raw and set to the speed of the divisor of 115200 and the
// framing of the UART's line control value (mark and space parity included).
termios serial_line_settings(const termios& base, hw::LineSetting setting);

// How a line that reports a hang-up is rested: the first rest, the longest one it
// doubles up to, and how long the hang-up must go on before it counts as a break.
struct HangUpPacing {
    std::chrono::milliseconds first_rest{50};
    std::chrono::milliseconds longest_rest{800};
    std::chrono::milliseconds lasting{1000};
};

class HostSerialWire final : public hw::SerialWire {
public:
    using Clock = std::chrono::steady_clock;

    explicit HostSerialWire(std::string path, HangUpPacing pacing = {}) : path_(std::move(path)), pacing_(pacing) {}
    ~HostSerialWire() override { close_device(); }

    void set_line(hw::LineSetting setting) override;
    void set_control_lines(bool dtr, bool rts) override;
    uint8_t modem_lines() override;
    void transmit(uint8_t byte) override;

    // The descriptor to poll for input; -1 while nothing is open, the line rests after
    // a hang-up or the UART has no room, so that a poll never wakes for bytes that
    // cannot be read.
    int poll_descriptor() const;
    // When the line's rest ends and it is to be polled again; nothing while it does not rest.
    std::optional<Clock::time_point> rest_end() const;
    // Reads what the device holds, as far as the UART has room, and hands it over.
    void receive_available();
    // Puts the device's own settings back and closes it; nothing when it is not open.
    void close_device();

    bool is_open() const { return fd_ >= 0; }
    // Whether the device reports its modem lines; a pseudo-terminal does not.
    bool reports_modem_lines() const { return reports_modem_lines_; }

private:
    bool open_device();
    void apply_line(hw::LineSetting setting);
    void apply_control_lines();
    // Reads what the device holds into the UART; marked: the bytes carry error marks.
    void read_into_receiver(bool marked);
    // A read found the line working (bytes, or none waiting): no rest, no hang-up.
    void note_line_answers();
    // A read found an end or an error: the line rests, and a hang-up that has gone on
    // long enough is handed over as a break.
    void note_hang_up();
    bool resting() const { return Clock::now() < rest_until_; }

    std::string path_;
    int fd_ = -1;
    termios saved_{};
    bool reports_modem_lines_ = false;
    HangUpPacing pacing_;
    Clock::time_point rest_until_{};
    std::chrono::milliseconds next_rest_ = pacing_.first_rest;
    std::optional<Clock::time_point> hung_up_since_;  // while the device reports a hang-up
    bool break_handed_over_ = false;  // for the hang-up going on now
    bool dtr_ = false;
    bool rts_ = false;
    uint8_t line_control_ = 0;
    LineErrorMarks marks_;
};

}  // namespace pc::host
