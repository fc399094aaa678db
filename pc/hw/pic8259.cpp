/*
 * Keeps one bit per IRQ for requests, mask and service, and works out from them which single
 * vector is due. Callers record line levels in the requests, due_irq picks a winner without
 * changing anything, and acknowledge puts that winner in service. It then holds back its own and
 * higher-numbered IRQs until an end-of-interrupt clears its bit.
 */
#include "pc/hw/pic8259.h"

namespace pc::hw {

namespace {

// Command byte layouts at port 20h.
constexpr uint8_t ocw3_marker_mask = 0x18;
constexpr uint8_t ocw3_marker = 0x08;
constexpr uint8_t ocw3_read_irr = 0x02;
constexpr uint8_t ocw3_read_isr = 0x03;
constexpr uint8_t ocw2_command_mask = 0xE0;
constexpr uint8_t ocw2_specific_eoi = 0x60;

}  // namespace

void Pic8259::write_command(uint8_t value) {
    // Bits 3 and 4 tell the words apart: 0Bh gives 08h here and chooses the in-service register,
    // while 20h gives 0 and goes on to the end-of-interrupt test.
    if ((value & ocw3_marker_mask) == ocw3_marker) {
        if ((value & 0x03) == ocw3_read_irr) read_in_service_ = false;
        if ((value & 0x03) == ocw3_read_isr) read_in_service_ = true;
        return;
    }
    // Initialisation words are the BIOS's business and are not taken here.
    const uint8_t command = value & ocw2_command_mask;
    if (command == non_specific_eoi) {
        // The lowest number in service has the highest priority, so with IRQ3 nested in IRQ4 this
        // ends IRQ3 alone.
        for (uint8_t irq = 0; irq < 8; ++irq) {
            if (in_service_ & (1u << irq)) {
                in_service_ = static_cast<uint8_t>(in_service_ & ~(1u << irq));
                break;
            }
        }
    } else if (command == ocw2_specific_eoi) {
        in_service_ = static_cast<uint8_t>(in_service_ & ~(1u << (value & 7)));
    }
}

void Pic8259::set_request(uint8_t irq, bool raised) {
    const auto bit = static_cast<uint8_t>(1u << irq);
    requests_ = raised ? static_cast<uint8_t>(requests_ | bit) : static_cast<uint8_t>(requests_ & ~bit);
}

std::optional<uint8_t> Pic8259::due_irq() const {
    for (uint8_t irq = 0; irq < 8; ++irq) {
        const auto bit = static_cast<uint8_t>(1u << irq);
        // Tested before the request, so an IRQ in service cannot interrupt itself while its line
        // stays raised.
        if (in_service_ & bit) return std::nullopt;  // it and everything below it wait
        if ((requests_ & bit) && !(mask_ & bit)) return irq;
    }
    return std::nullopt;
}

std::optional<uint8_t> Pic8259::due() const {
    const auto irq = due_irq();
    if (!irq) return std::nullopt;
    return static_cast<uint8_t>(vector_base + *irq);
}

std::optional<uint8_t> Pic8259::acknowledge() {
    const auto irq = due_irq();
    if (!irq) return std::nullopt;
    in_service_ = static_cast<uint8_t>(in_service_ | (1u << *irq));
    return static_cast<uint8_t>(vector_base + *irq);
}

}  // namespace pc::hw
