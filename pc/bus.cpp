#include "pc/bus.h"

#include <optional>

#include "pc/hw/serial_hardware.h"

namespace pc {

void Bus::disable_interrupts() {
    interrupt_lock_.lock();
    ++interrupts_disabled_;
}

void Bus::enable_interrupts() {
    --interrupts_disabled_;
    deliver_due_interrupts();
    interrupt_lock_.unlock();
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
        ++interrupts_disabled_;
        InterruptFrame frame;
        interrupt(*number, frame);
        --interrupts_disabled_;
    }
}

}  // namespace pc
