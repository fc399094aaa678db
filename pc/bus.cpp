/*
 * Routes port accesses to the device that answers and, once the CLI depth is back at zero, enters
 * whatever the interrupt controller has due. One recursive lock covers port accesses, depth
 * changes and vector changes, so a thread that has disabled interrupts can still reach ports or
 * nest another disable.
 */
#include "pc/bus.h"

#include <optional>

#include "pc/hw/serial_hardware.h"

namespace pc {

void Bus::disable_interrupts() {
    interrupt_lock_.lock();
    ++interrupts_disabled_;
}

// Must run on the thread that disabled interrupts, since that thread owns the lock. From depth 2
// this reaches 1 and delivers nothing.
void Bus::enable_interrupts() {
    --interrupts_disabled_;
    deliver_due_interrupts();
    interrupt_lock_.unlock();
}

PortDevice* Bus::device_at(uint16_t port) {
    if (controller_.claims(port)) return &devices_.serial;
    switch (port) {
    case port::keyboard_data:
    case port::system_control:
        return &devices_.keyboard;
    case port::crtc_status_colour:
    case port::crtc_status_mono:
        return &crtc_status_;
    default:
        return nullptr;
    }
}

uint8_t Bus::in(uint16_t port) {
    const std::lock_guard<std::recursive_mutex> interrupts_disabled(interrupt_lock_);
    PortDevice* device = device_at(port);
    const uint8_t value = device != nullptr ? device->in(port) : 0xFF;
    port_accessed(false, port, value);
    return value;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the order of OUT's operands
void Bus::out(uint16_t port, uint8_t value) {
    const std::lock_guard<std::recursive_mutex> interrupts_disabled(interrupt_lock_);
    port_accessed(true, port, value);
    if (PortDevice* device = device_at(port)) device->out(port, value);
}

InterruptRoutine* Bus::exchange_vector(uint8_t number, InterruptRoutine* routine) {
    disable_interrupts();
    InterruptRoutine* const replaced = vectors_[number];
    vectors_[number] = routine;
    enable_interrupts();
    return replaced;
}

void Bus::deliver_due_interrupts() {
    while (interrupts_disabled_ == 0) {
        const std::optional<uint8_t> number = controller_.acknowledge();
        if (!number) return;
        // Depth 1 while the routine runs: its own disable and enable go to 2 and back without
        // entering another interrupt.
        ++interrupts_disabled_;
        InterruptFrame frame;
        interrupt(*number, frame);
        --interrupts_disabled_;
    }
}

}  // namespace pc
