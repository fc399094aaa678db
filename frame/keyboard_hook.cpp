#include "frame/keyboard_hook.h"


namespace numlines {

namespace {

constexpr uint8_t break_scan_code = 0x46;   // Scroll Lock / Break
constexpr uint8_t first_release_or_prefix = 0x80;
constexpr uint8_t release_prefix = 0xF0;     // the byte after it is never a key of its own
constexpr uint8_t shift_keys_mask = 0x0F;    // right Shift, left Shift, Ctrl, Alt
constexpr uint8_t either_shift = 0x03;
constexpr uint8_t ctrl_alone = 0x04;
constexpr uint8_t keyboard_acknowledge = 0x80;  // port 61h bit 7
constexpr uint8_t end_of_interrupt = 0x20;

// Both Shift bits stand for either Shift key.
constexpr uint8_t shift_state(uint8_t flags) {
    const uint8_t keys = flags & shift_keys_mask;
    return (keys & either_shift) != 0 ? static_cast<uint8_t>(keys | either_shift) : keys;
}

}  // namespace

void KeyboardHook::enter(pc::InterruptFrame& frame) {
    pc::Machine& machine = machine_;
    const uint8_t scan_code = machine.bus().in(pc::port::keyboard_data);
    const uint8_t flags = machine.bios().data_byte(pc::bios_data::shift_flags);
    const uint8_t last = last_scan_code_.exchange(scan_code, std::memory_order_relaxed);

    const bool plain_key = scan_code < first_release_or_prefix && last != release_prefix;
    if (plain_key && scan_code == break_scan_code && shift_state(flags) == ctrl_alone) {
        break_pending_.store(true);
        // Neither the BIOS nor DOS sees this key.
        const uint8_t control = machine.bus().in(pc::port::system_control);
        machine.bus().out(pc::port::system_control, static_cast<uint8_t>(control | keyboard_acknowledge));
        machine.bus().out(pc::port::system_control, static_cast<uint8_t>(control & ~keyboard_acknowledge));
        machine.bus().out(pc::port::pic_command, end_of_interrupt);
        return;
    }
    if (pc::InterruptRoutine* saved = hooked_.saved(pc::vector::keyboard)) saved->enter(frame);
}

}  // namespace numlines
