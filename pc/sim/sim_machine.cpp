#include "pc/sim/sim_machine.h"

#include <algorithm>

#include "pc/fp_soft.h"
#include "pc/fp_x87.h"
#include "pc/screen_text.h"

namespace pc::sim {

SimMachine::SimMachine() : software_unit_(std::make_unique<SoftFpUnit>()) {
    if (host_has_x87()) coprocessor_unit_ = std::make_unique<X87Unit>();
    for (FpUnit* unit : {coprocessor_unit_.get(), software_unit_.get()}) {
        if (unit) unit->set_nmi_slot(&vector_slot(vector::nmi));
    }
    vectors_[vector::critical_error] = &dos_prompt_;
    bios_data_[bios_data::com1_base] = 0xF8;
    bios_data_[bios_data::com1_base + 1] = 0x03;
    bios_data_[bios_data::com2_base] = 0xF8;
    bios_data_[bios_data::com2_base + 1] = 0x02;
}

SimMachine::~SimMachine() = default;

void SimMachine::set_command_tail(const std::string& tail) {
    psp_.fill(0);
    const size_t count = std::min<size_t>(tail.size(), 127);
    psp_[0x80] = static_cast<uint8_t>(count);
    std::copy_n(tail.begin(), count, psp_.begin() + 0x81);
    psp_[0x81 + count] = 0x0D;
}

void SimMachine::set_environment(const std::vector<std::string>& strings) {
    environment_.clear();
    for (const std::string& s : strings) {
        environment_.insert(environment_.end(), s.begin(), s.end());
        environment_.push_back(0);
    }
    environment_.push_back(0);
}

DosReply SimMachine::dos_resize_block(uint16_t, uint16_t paragraphs) {
    if (resize_action_) resize_action_();
    if (paragraphs > memory_paragraphs_) return {true, memory_paragraphs_, 0};
    return {false, 0, 0};
}

DosReply SimMachine::finish(const DiskOutcome& outcome) {
    if (outcome.critical_class >= 0) {
        InterruptFrame frame;
        frame.di = static_cast<uint16_t>(outcome.critical_class);
        interrupt(vector::critical_error, frame);
    }
    return outcome.reply;
}

DosReply SimMachine::dos_create(std::string_view name, uint16_t) { return finish(disk_.create(name)); }
DosReply SimMachine::dos_open(std::string_view name, uint8_t access) { return finish(disk_.open(name, access)); }
DosReply SimMachine::dos_close(uint16_t handle) { return finish(disk_.close(handle)); }
DosReply SimMachine::dos_read(uint16_t handle, std::span<uint8_t> buffer) { return finish(disk_.read(handle, buffer)); }
DosReply SimMachine::dos_write(uint16_t handle, std::span<const uint8_t> bytes) {
    return finish(disk_.write(handle, bytes));
}
DosReply SimMachine::dos_seek(uint16_t handle, uint8_t origin, uint32_t offset) {
    return finish(disk_.seek(handle, origin, offset));
}

void SimMachine::end_process(uint8_t return_code) { throw Terminated{return_code}; }

void SimMachine::DosPrompt::enter(InterruptFrame& frame) {
    ++machine_.dos_prompts_;
    frame.ax = static_cast<uint16_t>((frame.ax & 0xFF00) | 0x02);  // abort
}

FpUnit* SimMachine::coprocessor() { return coprocessor_present_ ? coprocessor_unit_.get() : nullptr; }

uint8_t SimMachine::in(uint16_t port) {
    switch (port) {
    case port::keyboard_data:
        return scan_code_;
    case port::system_control:
        return system_control_;
    case port::crtc_status_colour:
    case port::crtc_status_mono:
        retrace_ ^= 0x89;  // retrace bits toggle on every read
        return retrace_;
    default:
        return 0xFF;
    }
}

void SimMachine::out(uint16_t port, uint8_t value) {
    port_writes_.push_back({port, value});
    if (port == port::system_control) system_control_ = value;
}

void SimMachine::video_set_palette(std::span<const uint8_t, 17> registers) {
    std::array<uint8_t, 17> copy{};
    std::copy(registers.begin(), registers.end(), copy.begin());
    palettes_.push_back(copy);
}

uint16_t SimMachine::keyboard_read_key() {
    if (keys_.empty()) return 0;
    const uint16_t key = keys_.front();
    keys_.pop_front();
    return key;
}

void SimMachine::press_key(uint8_t scan_code, uint8_t shift_flags) {
    scan_code_ = scan_code;
    bios_data_[bios_data::shift_flags] = shift_flags;
    InterruptFrame frame;
    interrupt(vector::keyboard, frame);
}

InterruptFrame SimMachine::raise_processor_exception(uint8_t number, bool in_system_routine) {
    InterruptFrame frame;
    frame.in_system_routine = in_system_routine;
    interrupt(number, frame);
    return frame;
}

std::string SimMachine::screen_text() const {
    return written_screen_text(video_, mode_.mode == 7 ? VideoMemory::mono_segment : VideoMemory::colour_segment,
                               static_cast<uint16_t>(0x1000 * mode_.page));
}

}  // namespace pc::sim
