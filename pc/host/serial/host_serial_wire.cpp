#include "pc/host/serial/host_serial_wire.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace pc::host {

namespace {

constexpr uint32_t divisor_clock = 115200;

struct SpeedCode {
    uint32_t baud;
    speed_t code;
};

constexpr std::array<SpeedCode, 17> host_speeds{{
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},     {200, B200},
    {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
}};

// LCR bits 0-1: the character size.
constexpr std::array<tcflag_t, 4> character_sizes{CS5, CS6, CS7, CS8};

// LCR bits 3-5 (enable, even, stick) to the host's parity flags; without bit 3 there is none.
constexpr std::array<tcflag_t, 8> parity_flags{
    0, PARENB | PARODD,           // none, odd
    0, PARENB,                    // none, even
    0, PARENB | PARODD | CMSPAR,  // none, mark
    0, PARENB | CMSPAR,           // none, space
};

constexpr uint8_t stop_bits_two = 0x04;
// One raw byte can complete two bytes (FFh then a byte that was no mark), so one place stays spare.
constexpr uint32_t least_room_to_read = 2;
constexpr uint8_t parity_enable = 0x08;

// The host speed nearest to the one the divisor gives (a divisor of 0 counts as 65536).
speed_t speed_for(uint16_t divisor) {
    const uint32_t baud = divisor_clock / (divisor == 0 ? 65536u : divisor);
    const SpeedCode* best = &host_speeds.front();
    for (const SpeedCode& speed : host_speeds) {
        const uint32_t distance = speed.baud > baud ? speed.baud - baud : baud - speed.baud;
        const uint32_t best_distance = best->baud > baud ? best->baud - baud : baud - best->baud;
        if (distance < best_distance) best = &speed;
    }
    return best->code;
}

}  // namespace

std::string serial_device_path(int index, std::string_view variable_value) {
    return std::string(variable_value.empty() ? default_serial_devices[index] : variable_value);
}

bool serial_device_accessible(const std::string& path) { return ::access(path.c_str(), R_OK | W_OK) == 0; }

bool HostSerialWire::open_device() {
    if (fd_ >= 0) return true;
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    if (::tcgetattr(fd, &saved_) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    note_line_answers();
    marks_ = LineErrorMarks{};
    int status = 0;
    reports_modem_lines_ = ::ioctl(fd_, TIOCMGET, &status) == 0;
    return true;
}

void HostSerialWire::set_line(hw::LineSetting setting) {
    line_control_ = setting.line_control;
    const bool opening = fd_ < 0;
    // A device that cannot be opened now stays a line with nothing on it.
    if (!open_device()) return;
    if (opening) {
        // Nothing is read while the device is still in its own line mode: a canonical
        // line hands over whole lines only, takes a lone end-of-file character for an
        // end, and a flooded pseudo-terminal read that way can stop passing input at all.
        // What it already holds was taken in under its own input flags, so it is made
        // raw with their marking kept and handed over before the open goes on.
        termios own_marking = serial_line_settings(saved_, setting);
        if ((saved_.c_iflag & PARMRK) == 0) own_marking.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
        ::tcsetattr(fd_, TCSANOW, &own_marking);
        read_into_receiver((saved_.c_iflag & PARMRK) != 0);
    }
    apply_line(setting);
    apply_control_lines();
    read_into_receiver(true);
}

termios serial_line_settings(const termios& base, hw::LineSetting setting) {
    const uint8_t line_control = setting.line_control;
    termios settings = base;
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                                IXOFF | IXANY | IUCLC | IMAXBEL);
    // Faulty bytes and breaks are marked in the data rather than dropped or turned into signals.
    settings.c_iflag |= PARMRK | INPCK;
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    settings.c_cflag |= CREAD | CLOCAL | character_sizes[line_control & 0x03] |
                        parity_flags[(line_control >> 3) & 0x07];
    if (line_control & stop_bits_two) settings.c_cflag |= CSTOPB;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    const speed_t speed = speed_for(setting.divisor);
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    return settings;
}

void HostSerialWire::apply_line(hw::LineSetting setting) {
    const termios settings = serial_line_settings(saved_, setting);
    // TCSANOW: bytes already waiting are neither flushed nor held back.
    ::tcsetattr(fd_, TCSANOW, &settings);
}

void HostSerialWire::set_control_lines(bool dtr, bool rts) {
    dtr_ = dtr;
    rts_ = rts;
    if (fd_ >= 0) apply_control_lines();
}

void HostSerialWire::apply_control_lines() {
    if (!reports_modem_lines_) return;
    int status = 0;
    if (::ioctl(fd_, TIOCMGET, &status) != 0) return;
    status = dtr_ ? (status | TIOCM_DTR) : (status & ~TIOCM_DTR);
    status = rts_ ? (status | TIOCM_RTS) : (status & ~TIOCM_RTS);
    ::ioctl(fd_, TIOCMSET, &status);
}

uint8_t HostSerialWire::modem_lines() {
    if (fd_ < 0) return 0;  // nothing connected
    if (!reports_modem_lines_) {
        // As a null-modem cable looped back: DTR comes back as DSR and CD, RTS as CTS.
        return static_cast<uint8_t>((rts_ ? hw::modem_line::cts : 0) |
                                    (dtr_ ? hw::modem_line::dsr | hw::modem_line::carrier : 0));
    }
    int status = 0;
    if (::ioctl(fd_, TIOCMGET, &status) != 0) return 0;
    return static_cast<uint8_t>(((status & TIOCM_CTS) ? hw::modem_line::cts : 0) |
                                ((status & TIOCM_DSR) ? hw::modem_line::dsr : 0) |
                                ((status & TIOCM_RI) ? hw::modem_line::ring : 0) |
                                ((status & TIOCM_CD) ? hw::modem_line::carrier : 0));
}

void HostSerialWire::transmit(uint8_t byte) {
    if (fd_ < 0) return;
    // A full output queue loses the byte, as a UART overwritten before it sent would.
    [[maybe_unused]] const ssize_t written = ::write(fd_, &byte, 1);
}

int HostSerialWire::poll_descriptor() const {
    if (fd_ < 0 || !receiver() || receiver()->receive_room() < least_room_to_read || resting()) return -1;
    return fd_;
}

std::optional<HostSerialWire::Clock::time_point> HostSerialWire::rest_end() const {
    if (fd_ < 0 || !resting()) return std::nullopt;
    return rest_until_;
}

void HostSerialWire::receive_available() { read_into_receiver(true); }

void HostSerialWire::read_into_receiver(bool marked) {
    if (fd_ < 0 || !receiver()) return;
    const uint8_t marked_error = (line_control_ & parity_enable) ? hw::line_error::parity : hw::line_error::framing;
    std::array<uint8_t, 256> raw{};
    for (;;) {
        const uint32_t room = receiver()->receive_room();
        if (room < least_room_to_read) return;
        const size_t wanted = std::min<size_t>(raw.size(), room - 1);
        const ssize_t got = ::read(fd_, raw.data(), wanted);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            note_line_answers();
            return;
        }
        if (got <= 0) {
            note_hang_up();
            return;
        }
        note_line_answers();
        const std::span<const uint8_t> bytes(raw.data(), static_cast<size_t>(got));
        if (!marked) {
            for (const uint8_t byte : bytes) receiver()->receive(byte, 0);
            continue;
        }
        marks_.feed(bytes, [&](uint8_t byte, LineMark mark) {
            const uint8_t errors = mark == LineMark::none    ? 0
                                   : mark == LineMark::error ? marked_error
                                                             : hw::line_error::break_condition;
            receiver()->receive(byte, errors);
        });
    }
}

void HostSerialWire::note_line_answers() {
    rest_until_ = {};
    next_rest_ = pacing_.first_rest;
    hung_up_since_.reset();
    break_handed_over_ = false;
}

void HostSerialWire::note_hang_up() {
    const Clock::time_point now = Clock::now();
    // An end of file alone can be a passing state of the line; one that the device
    // reports as a hang-up is the line going away, if it goes on.
    pollfd state{fd_, POLLIN, 0};
    const bool hung_up = ::poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (!hung_up) {
        hung_up_since_.reset();
    } else if (!hung_up_since_) {
        hung_up_since_ = now;
    }
    // Rested, the delivery thread never spins on a line that reports the same at once.
    rest_until_ = now + next_rest_;
    next_rest_ = std::min(next_rest_ * 2, pacing_.longest_rest);
    if (hung_up_since_ && !break_handed_over_ && now - *hung_up_since_ >= pacing_.lasting) {
        // A line that has dropped for good holds the receiver at space: a break, which
        // stops a run waiting on it rather than leaving it to wait without end.
        break_handed_over_ = true;
        receiver()->receive(0, hw::line_error::break_condition);
    }
}

void HostSerialWire::close_device() {
    if (fd_ < 0) return;
    ::tcsetattr(fd_, TCSANOW, &saved_);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace pc::host
