#include "pc/sim/sim_machine.h"

#include <algorithm>
#include <thread>

#include "pc/screen_text.h"

namespace pc::sim {

SimMachine::SimMachine(bool com1_present, bool com2_present)
    : Machine(dos_room_, bios_, bus_, processor_),
      serial_(com1_present ? &com1_ : nullptr, com2_present ? &com2_ : nullptr) {
    serial_.set_interrupt_due([this](uint8_t) { bus_.deliver_due_interrupts(); });
    bus_.vector_slot(vector::critical_error) = &dos_prompt_;
}

uint16_t SimMachine::SimBios::data_word(uint16_t offset) {
    if (offset == bios_data::com1_base) return machine_.serial_.port_base(0);
    if (offset == bios_data::com2_base) return machine_.serial_.port_base(1);
    return static_cast<uint16_t>(machine_.bios_data_[offset & 0xFF] | (machine_.bios_data_[(offset + 1) & 0xFF] << 8));
}

// The bus's interrupt lock stands for the processor's interrupt flag, for tests where a
// device thread makes bytes arrive.
void SimMachine::from_device(const std::function<void()>& action) {
    std::lock_guard guard(bus_.interrupt_lock_);
    action();
}

void SimMachine::SimBus::halt() {
    ++machine_.ticks_;  // the timer's tick is the interrupt that ends a halt
    if (machine_.on_halt_) machine_.on_halt_();
    std::this_thread::yield();
}

SimMachine::~SimMachine() = default;

void SimMachine::DosPrompt::enter(InterruptFrame& frame) {
    ++machine_.dos_prompts_;
    frame.ax = static_cast<uint16_t>((frame.ax & 0xFF00) | 0x02);  // abort
}

uint8_t SimMachine::SimBus::in(uint16_t port) {
    std::lock_guard guard(interrupt_lock_);
    const uint8_t value = machine_.read_port(port);
    if (machine_.record_port_accesses_) machine_.port_accesses_.push_back({false, port, value});
    return value;
}

uint8_t SimMachine::read_port(uint16_t port) {
    if (serial_.claims(port)) return serial_.in(port);
    switch (port) {
    case port::keyboard_data:
        return scan_code_;
    case port::system_control:
        return system_control_;
    case port::crtc_status_colour:
    case port::crtc_status_mono:
        return bus_.crtc_status();
    default:
        return 0xFF;
    }
}

void SimMachine::SimBus::out(uint16_t port, uint8_t value) {
    std::lock_guard guard(interrupt_lock_);
    machine_.port_writes_.push_back({port, value});
    if (machine_.record_port_accesses_) machine_.port_accesses_.push_back({true, port, value});
    if (machine_.serial_.claims(port)) {
        machine_.serial_.out(port, value);
        return;
    }
    if (port == port::system_control) machine_.system_control_ = value;
}

void SimMachine::SimBios::video_set_palette(std::span<const uint8_t, 17> registers) {
    std::array<uint8_t, 17> copy{};
    std::copy(registers.begin(), registers.end(), copy.begin());
    machine_.palettes_.push_back(copy);
}

uint16_t SimMachine::SimBios::keyboard_read_key() {
    if (machine_.keys_.empty()) return 0;
    const uint16_t key = machine_.keys_.front();
    machine_.keys_.pop_front();
    return key;
}

void SimMachine::press_key(uint8_t scan_code, uint8_t shift_flags) {
    scan_code_ = scan_code;
    bios_data_[bios_data::shift_flags] = shift_flags;
    InterruptFrame frame;
    bus_.interrupt(vector::keyboard, frame);
}

InterruptFrame SimMachine::raise_processor_exception(uint8_t number, bool in_system_routine) {
    InterruptFrame frame;
    frame.in_system_routine = in_system_routine;
    bus_.interrupt(number, frame);
    return frame;
}

std::string SimMachine::screen_text() const {
    return written_screen_text(video_, mode_.mode == 7 ? VideoMemory::mono_segment : VideoMemory::colour_segment,
                               static_cast<uint16_t>(0x1000 * mode_.page));
}

}  // namespace pc::sim
