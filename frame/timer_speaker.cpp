#include "frame/timer_speaker.h"


namespace numlines {

namespace {

constexpr uint8_t speaker_bits = 0x03;  // port 61h: timer gate 2 and speaker data
// Channel 0, low byte then high byte, mode 3 (square wave), binary count.
constexpr uint8_t channel0_mode3 = 0x36;

}  // namespace

void standard_timer_and_quiet_speaker(pc::Machine& machine, pc::InterruptRoutine* saved_timer) {
    // Port 61h also carries the keyboard hook's acknowledge.
    machine.bus().disable_interrupts();
    const uint8_t control = machine.bus().in(pc::port::system_control);
    machine.bus().out(pc::port::system_control, static_cast<uint8_t>(control & ~speaker_bits));
    machine.bus().enable_interrupts();
    machine.dos().set_vector(pc::vector::timer, saved_timer);
    machine.bus().disable_interrupts();
    // No interrupt may come between the three bytes of the programming.
    machine.bus().out(pc::port::timer_control, channel0_mode3);
    machine.bus().out(pc::port::timer_channel0, 0);
    machine.bus().out(pc::port::timer_channel0, 0);
    machine.bus().enable_interrupts();
}

}  // namespace numlines
