#pragma once
// The bus room: I/O ports, the interrupt vector table, and the interrupt flag. What is
// the same on every machine lives here: which device answers for each port, the CLI
// depth, and the loop that enters whatever the interrupt controller has due once
// interrupts are enabled again. A machine supplies its devices.

#include <array>
#include <cstdint>
#include <mutex>

namespace pc {

namespace hw {
class SerialHardware;  // pc/hw/serial_hardware.h
}

// What an interrupt routine sees of the processor when it is entered.
struct InterruptFrame {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, di = 0;
    uint16_t flags = 0;
    // Only for vector 00h: the faulting division lies inside the system's own routines.
    bool in_system_routine = false;
};

// A far pointer in the vector table: whatever sits there is entered on that interrupt.
class InterruptRoutine {
public:
    virtual void enter(InterruptFrame& frame) = 0;

protected:
    ~InterruptRoutine() = default;
};

namespace vector {
inline constexpr uint8_t divide_error = 0x00;
inline constexpr uint8_t nmi = 0x02;  // the coprocessor's exception signal
inline constexpr uint8_t overflow = 0x04;
inline constexpr uint8_t timer = 0x08;
inline constexpr uint8_t keyboard = 0x09;
inline constexpr uint8_t com2 = 0x0B;
inline constexpr uint8_t com1 = 0x0C;
inline constexpr uint8_t critical_error = 0x24;
}  // namespace vector

namespace port {
inline constexpr uint16_t pic_command = 0x20;
inline constexpr uint16_t pic_mask = 0x21;
inline constexpr uint16_t timer_channel0 = 0x40;
inline constexpr uint16_t timer_control = 0x43;
inline constexpr uint16_t keyboard_data = 0x60;
inline constexpr uint16_t system_control = 0x61;  // speaker bits 0-1, keyboard acknowledge bit 7
inline constexpr uint16_t crtc_status_colour = 0x3DA;
inline constexpr uint16_t crtc_status_mono = 0x3BA;
}  // namespace port

// A device on the bus: it answers for the ports the bus decodes to it.
class PortDevice {
public:
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;

protected:
    ~PortDevice() = default;
};

// The devices a machine puts on its bus. The CRTC's status port is the same on every
// machine, and the bus answers it itself.
struct PortDevices {
    PortDevice& serial;    // the ports the serial hardware claims: its UARTs' and the 8259's
    PortDevice& keyboard;  // 60h, the scan code, and 61h, the system control port
};

class Bus {
public:
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // --- I/O ports. Each access reaches the device that answers for the port, with
    // interrupts disabled around it, as one bus cycle; a port no device answers for
    // reads FFh and ignores writes.
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);

    // --- The interrupt vector table. Every change is made here, with interrupts
    // disabled around it, so that no interrupt finds a vector half-changed: DOS's 25h
    // and a direct exchange of the table alike.
    InterruptRoutine* vector(uint8_t number) const { return vectors_[number]; }
    // Puts the routine on the vector: the routine it replaced.
    InterruptRoutine* exchange_vector(uint8_t number, InterruptRoutine* routine);
    // Where a vector sits, for a unit that enters it on a line of its own (the
    // coprocessor's NMI).
    InterruptRoutine* const* vector_entry(uint8_t number) const { return &vectors_[number]; }
    // Enters the routine on a vector, as the hardware or an INT instruction would.
    void interrupt(uint8_t number, InterruptFrame& frame) {
        if (InterruptRoutine* routine = vectors_[number]) routine->enter(frame);
    }

    // --- CLI and STI. While disabled, no interrupt routine is entered; enabling
    // enters what became due meanwhile before another thread's interrupt gets in.
    void disable_interrupts();
    void enable_interrupts();
    // HLT: waits, with interrupts enabled, until an interrupt may have been entered.
    // A machine may come back at once; callers loop on what they wait for.
    virtual void halt() {}

protected:
    // The interrupt controller is the serial hardware's 8259. The devices are the
    // machine's, named before they are built and used only once they are.
    Bus(hw::SerialHardware& controller, PortDevices devices) : controller_(controller), devices_(devices) {}
    ~Bus() = default;

    // Sees every port access (whether it is an OUT, the port, the byte), with
    // interrupts disabled: a write before the device takes it, a read once the device
    // has answered.
    virtual void port_accessed(bool, uint16_t, uint8_t) {}

    // Enters every due hardware interrupt while interrupts are enabled, one at a time,
    // each with interrupts disabled as a routine entered by the hardware runs.
    // Only with the interrupt lock held.
    void deliver_due_interrupts();
    // Held while interrupts are disabled, and by whoever enters an interrupt: a device
    // thread or the host's delivery thread takes it to reach the processor.
    std::recursive_mutex interrupt_lock_;
    int interrupts_disabled_ = 0;  // CLI depth, a running handler included; with the lock held
    hw::SerialHardware& controller_;

private:
    // The CRTC status ports: the retrace bits toggle on every read, so paced output
    // never waits long.
    class CrtcStatus final : public PortDevice {
    public:
        uint8_t in(uint16_t) override {
            retrace_ ^= 0x89;
            return retrace_;
        }
        void out(uint16_t, uint8_t) override {}

    private:
        uint8_t retrace_ = 0;
    };

    // The device that answers for the port, or none.
    PortDevice* device_at(uint16_t port);

    PortDevices devices_;
    CrtcStatus crtc_status_;
    std::array<InterruptRoutine*, 256> vectors_{};
};

}  // namespace pc
