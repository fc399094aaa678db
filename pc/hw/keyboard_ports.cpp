#include "pc/hw/keyboard_ports.h"

namespace pc::hw {

void KeyboardPorts::out(uint16_t port, uint8_t value) {
    // The scan code port takes no writes.
    if (port != port::system_control) return;
    const bool switched_on = (value & speaker_bits) == speaker_bits && (system_control_ & speaker_bits) != speaker_bits;
    system_control_ = value;
    if (switched_on && beep_) beep_();
}

}  // namespace pc::hw
