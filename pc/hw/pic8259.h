#pragma once
// The 8259 interrupt controller as a PC program sees it after the BIOS has set it up:
// IRQ n on vector 08h + n, the mask register at 21h, end-of-interrupt and the
// register reads at 20h. Requests are taken by level: a line that stays raised after
// its end-of-interrupt is due again.

#include <cstdint>
#include <optional>

namespace pc::hw {

class Pic8259 {
public:
    static constexpr uint8_t vector_base = 0x08;
    static constexpr uint8_t non_specific_eoi = 0x20;

    // The mask a DOS machine starts with: timer, keyboard, cascade and diskette open.
    explicit Pic8259(uint8_t mask = 0xB8) : mask_(mask) {}

    // Port 20h: the request or in-service register, as the last OCW3 chose.
    uint8_t read_command_port() const { return read_in_service_ ? in_service_ : requests_; }
    // Port 20h: end-of-interrupt (OCW2) and register choice (OCW3).
    void write_command(uint8_t value);
    // Port 21h.
    void write_mask(uint8_t value) { mask_ = value; }

    void set_request(uint8_t irq, bool raised);
    // The vector of the highest-priority request that is unmasked and not blocked by
    // one in service, or none.
    std::optional<uint8_t> due() const;
    // The processor's acknowledge: the due request goes in service; its vector.
    std::optional<uint8_t> acknowledge();

    uint8_t mask() const { return mask_; }
    uint8_t in_service() const { return in_service_; }

private:
    std::optional<uint8_t> due_irq() const;

    uint8_t mask_;
    uint8_t requests_ = 0;
    uint8_t in_service_ = 0;
    bool read_in_service_ = false;  // OCW3 chooses which register port 20h reads
};

}  // namespace pc::hw
