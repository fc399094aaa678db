#include "pc/host/host_machine.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "pc/fp_soft.h"
#include "pc/fp_x87.h"

namespace pc::host {

HostMachine::HostMachine(const std::string& command_tail, const std::vector<std::string>& environment)
    : screen_(HostScreen::open(video_)), software_unit_(std::make_unique<SoftFpUnit>()) {
    const size_t count = std::min<size_t>(command_tail.size(), 127);
    psp_[0x80] = static_cast<uint8_t>(count);
    std::copy_n(command_tail.begin(), count, psp_.begin() + 0x81);
    // DOS ends the tail with a carriage return, which a 127-character tail leaves no room for.
    if (0x81 + count < psp_.size()) psp_[0x81 + count] = 0x0D;
    for (const std::string& entry : environment) {
        environment_.insert(environment_.end(), entry.begin(), entry.end());
        environment_.push_back(0);
    }
    environment_.push_back(0);
    video_.set_observer(screen_.get());
    if (host_has_x87()) coprocessor_ = std::make_unique<X87Unit>();
    for (FpUnit* unit : {coprocessor_.get(), software_unit_.get()}) {
        if (unit) unit->set_nmi_slot(&vector_slot(vector::nmi));
    }
}

HostMachine::~HostMachine() = default;

DosReply HostMachine::finish(const DosOutcome& outcome) {
    if (outcome.critical_class >= 0) {
        InterruptFrame frame;
        frame.di = static_cast<uint16_t>(outcome.critical_class);
        interrupt(vector::critical_error, frame);
    }
    return outcome.reply;
}

DosReply HostMachine::dos_resize_block(uint16_t, uint16_t paragraphs) {
    if (paragraphs > memory_paragraphs_) return {true, memory_paragraphs_, 0};
    return {false, 0, 0};
}

DosReply HostMachine::dos_create(std::string_view name, uint16_t attribute) {
    return finish(dos_.create(name, attribute));
}
DosReply HostMachine::dos_open(std::string_view name, uint8_t access) { return finish(dos_.open(name, access)); }
DosReply HostMachine::dos_close(uint16_t handle) { return finish(dos_.close(handle)); }
DosReply HostMachine::dos_read(uint16_t handle, std::span<uint8_t> buffer) {
    return finish(dos_.read(handle, buffer));
}
DosReply HostMachine::dos_write(uint16_t handle, std::span<const uint8_t> bytes) {
    return finish(dos_.write(handle, bytes));
}
DosReply HostMachine::dos_seek(uint16_t handle, uint8_t origin, uint32_t offset) {
    return finish(dos_.seek(handle, origin, offset));
}

uint8_t HostMachine::in(uint16_t port) {
    switch (port) {
    case port::system_control:
        return system_control_;
    case port::crtc_status_colour:
    case port::crtc_status_mono:
        // The retrace bits toggle on every read, so paced output never waits long.
        retrace_ ^= 0x89;
        return retrace_;
    default:
        return 0xFF;
    }
}

void HostMachine::out(uint16_t port, uint8_t value) {
    if (port == port::system_control) {
        // The speaker switched on is the console's beep: the terminal's bell.
        if ((value & 0x03) == 0x03 && (system_control_ & 0x03) != 0x03) screen_->bell();
        system_control_ = value;
    }
}

CursorInfo HostMachine::video_get_cursor(uint8_t) { return screen_->cursor(); }

void HostMachine::video_set_cursor_position(uint8_t, uint8_t row, uint8_t column) {
    screen_->set_cursor_position(row, column);
}

uint16_t HostMachine::equipment_word() {
    // Bit 1: a coprocessor; bits 4-5 = 10b: 80-column colour display.
    return static_cast<uint16_t>(0x0020 | (coprocessor_ ? 0x0002 : 0));
}

uint32_t HostMachine::time_of_day_ticks() {
    // The BIOS clock runs at 1,193,180 / 65,536 ticks a second.
    const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
    const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(since_start).count();
    return static_cast<uint32_t>(static_cast<unsigned long long>(micro) * 1193180ULL / 65536ULL / 1000000ULL);
}

void HostMachine::end_process(uint8_t return_code) {
    dos_.close_all();
    screen_->finish();
    // Bytes that a write call accepted but the disk then refused are never lost
    // silently: the file is named and the status is a write fault's.
    const std::string lost = dos_.lost_data_report();
    if (!lost.empty()) {
        for (size_t done = 0; done < lost.size();) {
            const ssize_t n = ::write(STDERR_FILENO, lost.data() + done, lost.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return_code = 72;
    }
    _exit(return_code);
}

}  // namespace pc::host
