#pragma once
// The keyboard's ports on a PC: 60h holds the scan code of the last key the keyboard
// sent, and 61h is the system control port, whose bits 0-1 drive the speaker and whose
// bit 7 acknowledges a key. Reached only through the bus, which holds interrupts
// disabled around every access.

#include <cstdint>
#include <functional>

#include "pc/bus.h"

namespace pc::hw {

class KeyboardPorts final : public PortDevice {
public:
    // Told when the speaker is switched on (bits 0-1 both set, from not): a beep.
    void set_beep(std::function<void()> beep) { beep_ = std::move(beep); }
    // The key the keyboard sent last, as port 60h reads it.
    void set_scan_code(uint8_t code) { scan_code_ = code; }

    uint8_t in(uint16_t port) override { return port == port::keyboard_data ? scan_code_ : system_control_; }
    void out(uint16_t port, uint8_t value) override;

private:
    static constexpr uint8_t speaker_bits = 0x03;

    std::function<void()> beep_;
    uint8_t scan_code_ = 0;
    uint8_t system_control_ = 0;
};

}  // namespace pc::hw
