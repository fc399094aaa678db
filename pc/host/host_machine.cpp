#include "pc/host/host_machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "pc/fp_soft.h"
#include "pc/fp_x87.h"
#include "pc/host/host_signals.h"

namespace pc::host {

namespace {

constexpr uint8_t break_scan_code = 0x46;
constexpr uint8_t key_release = 0x80;
constexpr uint8_t ctrl_flag = 0x04;

}  // namespace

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
    vector_slot(vector::keyboard) = &bios_keyboard_;

    if (::pipe2(request_pipe_.data(), O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    // A signal handler must never wait on a full pipe.
    ::fcntl(request_pipe_[1], F_SETFL, O_NONBLOCK);
    delivery_thread_ = std::thread([this] { deliver_interrupts(); });
    route_signals({request_pipe_[1], static_cast<uint8_t>(InterruptRequest::ctrl_break)}, *screen_, dos_);
}

HostMachine::~HostMachine() {
    const uint8_t stop = static_cast<uint8_t>(InterruptRequest::stop);
    // The stop request must arrive, so this write may wait.
    ::fcntl(request_pipe_[1], F_SETFL, 0);
    while (::write(request_pipe_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    delivery_thread_.join();
    ::close(request_pipe_[0]);
    ::close(request_pipe_[1]);
}

void HostMachine::post_interrupt_request(InterruptRequest request) noexcept {
    const uint8_t byte = static_cast<uint8_t>(request);
    [[maybe_unused]] const ssize_t ignored = ::write(request_pipe_[1], &byte, 1);
}

void HostMachine::deliver_interrupts() {
    for (;;) {
        uint8_t request = 0;
        const ssize_t n = ::read(request_pipe_[0], &request, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || request == static_cast<uint8_t>(InterruptRequest::stop)) return;
        if (request == static_cast<uint8_t>(InterruptRequest::ctrl_break)) deliver_ctrl_break();
    }
}

// The Break key pressed and released with Ctrl held. When the system takes it, a run
// waiting on a stream read is woken so that it reaches its break check.
void HostMachine::deliver_ctrl_break() {
    const std::lock_guard<std::recursive_mutex> interrupts_disabled(interrupt_lock_);
    bios_keyboard_.reached = false;
    deliver_keystroke(break_scan_code, ctrl_flag);
    const bool taken = !bios_keyboard_.reached;
    deliver_keystroke(break_scan_code | key_release, ctrl_flag);
    if (taken) dos_.interrupt_waits();
}

// Only with the interrupt lock held.
void HostMachine::deliver_keystroke(uint8_t scan_code, uint8_t shift_flags) {
    std::atomic<uint8_t>& flags = bios_data_[bios_data::shift_flags];
    const uint8_t before = flags.load();
    flags.store(shift_flags);
    keyboard_data_.store(scan_code);
    InterruptFrame frame;
    interrupt(vector::keyboard, frame);
    flags.store(before);
}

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
    case port::keyboard_data:
        return keyboard_data_.load();
    case port::system_control:
        return system_control_.load();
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
        if ((value & 0x03) == 0x03 && (system_control_.load() & 0x03) != 0x03) screen_->bell();
        system_control_.store(value);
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
    // No interrupt comes any more: the process is ending.
    disable_interrupts();
    dos_.close_all();
    if (claim_final_screen()) screen_->finish();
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
