#pragma once
// The PC as Linux stands in for it: host files behind DOS, the terminal (or standard
// error) as the screen, the host's x87 or software arithmetic.
//
// Interrupts come from one delivery thread, which enters a vector only while it holds
// the bus's interrupt lock; disabling interrupts is taking that lock (what else the
// thread touches is in pc/host/process/threads.h). SIGINT, SIGTERM and
// SIGHUP reach the PC as the Ctrl+Break keystroke on vector 09h.
//
// The thread is started when something first needs it: with a terminal screen, whose
// waits only a break cuts short; before the run's first wait (a stream read, a FIFO's
// open, a halt), so that no wait misses a break; when a serial device is opened; and
// when the run hears of a break at the end of its screen work or at a DOS call. Till then a break waits
// in the request pipe, and a run that ends first has no thread to stop.
//
// COM1 and COM2 are host terminal devices behind 8250 UARTs and the 8259 (see
// host_serial_wire.h for which device each is). A port is listed in the BIOS data area
// only when its device exists and may be opened; the device itself is opened only when
// the port's line is set up. The delivery thread polls it and feeds the UART, which
// makes the port's interrupt due.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pc/host/dos/host_dos.h"
#include "pc/host/screen/covered_screen.h"
#include "pc/host/screen/host_screen.h"
#include "pc/host/serial/host_serial_wire.h"
#include "pc/host/dos/run_wait.h"
#include "pc/host/process/host_signals.h"
#include "pc/host/process/process_end.h"
#include "pc/hw/keyboard_ports.h"
#include "pc/hw/serial_hardware.h"
#include "pc/machine.h"

namespace pc::host {

class HostMachine : public Machine, private RunWaitListener {
public:
    // The command tail as a DOS shell passes it (leading blank included, at most 127
    // characters) and the host environment as NAME=value strings. Throws
    // std::system_error naming what the host could not give (a descriptor, the
    // thread), or std::bad_alloc; nothing is opened or created then.
    HostMachine(const std::string& command_tail, const std::vector<std::string>& environment);
    ~HostMachine() override;

    // What the delivery thread is asked to do; post_interrupt_request starts the thread
    // if it is not running yet, from any thread but never from a signal handler (a
    // signal's break goes straight to the pipe). A thread the host cannot start is
    // started before the run next waits, or the run ends there.
    // serial_lines: a serial device was opened or its UART has space again, so the set
    // of descriptors to poll has changed. caught_up: every request before it has been
    // handled, which the thread tells whoever waits for it.
    enum class InterruptRequest : uint8_t { stop, ctrl_break, serial_lines, caught_up };
    void post_interrupt_request(InterruptRequest request) noexcept;

    // The status of a run that ends with bytes a write call accepted and the disk then
    // refused, whatever the run itself ended with: one that no error report gives
    // (none of the run's codes, not the shell's 1, 126 or 127, below the signals' 128).
    static constexpr uint8_t lost_data_status = 99;
    // What the end of the process reports so far of bytes accepted and then lost.
    std::string lost_data_report() const { return dos_.lost_data_report(); }

private:
    // The rooms: thin backends over the machine's own state, which the delivery
    // thread shares.
    // The serial hardware as the bus reaches it: a UART touched may change what the
    // delivery thread is to poll.
    class SerialPorts final : public PortDevice {
    public:
        explicit SerialPorts(HostMachine& machine) : machine_(machine) {}
        uint8_t in(uint16_t port) override;
        void out(uint16_t port, uint8_t value) override;

    private:
        HostMachine& machine_;
    };

    class HostBus final : public Bus {
    public:
        HostBus(HostMachine& machine, hw::SerialHardware& controller, PortDevices devices)
            : Bus(controller, devices), machine_(machine) {}
        // Until the delivery thread has entered an interrupt or the BIOS clock's next tick.
        void halt() override { machine_.halt(); }

    private:
        friend HostMachine;
        HostMachine& machine_;
    };

    class HostDosRoom final : public Dos {
    public:
        HostDosRoom(HostMachine& machine, Bus& bus) : Dos(bus), machine_(machine) {}

    protected:
        DosReadAhead cached_read_ahead(uint16_t handle) override { return machine_.dos_.read_ahead(handle); }
        void skip_cached_read(uint16_t handle, size_t count) override { machine_.dos_.skip_read(handle, count); }
        // A break heard of while no delivery thread ran is handed on at each DOS call
        // that no line makes: one from the start-up reaches the system at its memory
        // claim (4Ah), before its run, which forgets it.
        // A file just opened holds nothing yet: the screen as it stands is covered.
        DosOutcome create_file(std::string_view name, uint16_t attribute) override {
            hand_on_heard_break();
            return machine_.with_screen_covered(machine_.dos_.create(name, attribute));
        }
        DosOutcome open_file(std::string_view name, uint8_t access) override {
            hand_on_heard_break();
            return machine_.with_screen_covered(machine_.dos_.open(name, access));
        }
        DosOutcome close_file(uint16_t handle) override {
            hand_on_heard_break();
            return machine_.dos_.close(handle);
        }
        DosOutcome read_file(uint16_t handle, std::span<uint8_t> buffer) override {
            const DosOutcome outcome = machine_.dos_.read(handle, buffer);
            // As if the key had come while DOS read: the run sees it when the read returns.
            if (outcome.ctrl_break_due) machine_.press_ctrl_break();
            return outcome;
        }
        DosOutcome write_file(uint16_t handle, std::span<const uint8_t> bytes) override {
            return machine_.dos_.write(handle, bytes);
        }
        DosOutcome seek_file(uint16_t handle, uint8_t origin, uint32_t offset) override {
            hand_on_heard_break();
            return machine_.dos_.seek(handle, origin, offset);
        }
        void resizing_block() override { hand_on_heard_break(); }
        WriteBehindPlace write_behind_place(uint16_t handle) override { return machine_.dos_.write_behind_place(handle); }
        void accepted_bytes_lost(uint16_t handle, int host_error) override { machine_.dos_.note_lost_data(handle, host_error); }
        // The run does not go on behind what its file holds: it ends at once as one that
        // lost data, with the covered screen, and no report.
        [[noreturn]] void accepted_bytes_lost_in_call() override { machine_.end_process(lost_data_status); }
        // The file holds every byte accepted before the call: the screen as it stands is
        // covered by it.
        void write_buffer_caught_up() override { machine_.covered_screen_.remember(machine_.video_); }
        [[noreturn]] void end_process(uint8_t return_code) override { machine_.end_process(return_code); }
        [[noreturn]] void end_process_after_break(uint8_t return_code) override {
            machine_.end_process_after_break(return_code);
        }

    private:
        friend HostMachine;
        HostMachine& machine_;
    };

    class HostBios final : public Bios {
    public:
        explicit HostBios(HostMachine& machine) : machine_(machine) {}
        VideoModeInfo video_get_mode() override { return {3, 80, 0}; }
        CursorInfo video_get_cursor(uint8_t) override { return machine_.screen_->cursor(); }
        void video_set_cursor_shape(uint16_t shape) override { machine_.screen_->set_cursor_shape(shape); }
        void video_set_cursor_position(uint8_t, uint8_t row, uint8_t column) override {
            machine_.screen_->set_cursor_position(row, column);
        }
        void video_set_mode(uint8_t) override {}
        void video_set_palette(std::span<const uint8_t, 17>) override {}
        // A VGA answers the EGA information call too.
        EgaInfo video_ega_info() override { return {0x00, 0x03, 0x00, 0x09}; }
        DisplayCombination video_display_combination() override { return {0x1A, 0x08}; }
        void video_flush() override { machine_.screen_->flush(); }
        uint16_t equipment_word() override;
        // The keys typed at the terminal are the BIOS keyboard buffer.
        bool keyboard_key_waiting() override { return machine_.screen_->key_waiting(); }
        uint16_t keyboard_read_key() override { return machine_.screen_->read_key(); }
        uint32_t time_of_day_ticks() override;
        uint8_t data_byte(uint16_t offset) override { return machine_.bios_data_[offset & 0xFF].load(); }
        uint16_t data_word(uint16_t offset) override {
            return static_cast<uint16_t>(data_byte(offset) | (data_byte(static_cast<uint16_t>(offset + 1)) << 8));
        }

    private:
        HostMachine& machine_;
    };

    // The BIOS's own keyboard handler, in vector 09h until the system hooks it. A key
    // that reaches it went past the system.
    class BiosKeyboard final : public InterruptRoutine {
    public:
        void enter(InterruptFrame&) override { reached = true; }
        bool reached = false;  // only touched with the interrupt lock held
    };

    using SerialWires = std::array<std::unique_ptr<HostSerialWire>, 2>;
    using SerialDescriptors = std::array<int, 2>;

    static SerialWires make_serial_wires(const std::vector<std::string>& environment);
    void halt();
    // Ends the process with the return code.
    [[noreturn]] void end_process(uint8_t return_code);
    // Ends the process as stopped by Ctrl+Break, by the signal that stopped it.
    [[noreturn]] void end_process_after_break(uint8_t return_code);
    // Starts the delivery thread unless it runs: what kept the host from starting it,
    // or nothing once it runs. From any thread but never from a signal handler.
    std::error_code start_delivery() noexcept;
    static bool start_delivery_for_break(void* machine) noexcept;
    // Until the delivery thread has handled every request posted so far, or for
    // break_delivery_wait at most.
    void wait_for_delivery() noexcept;
    void deliver_interrupts();
    void handle_request(uint8_t request);
    void deliver_ctrl_break();
    // The Break key with Ctrl held, from any thread; a run waiting on a stream is woken.
    void press_ctrl_break();
    void deliver_keystroke(uint8_t scan_code, uint8_t shift_flags);
    void deliver_serial_input(const SerialDescriptors& ready);
    // The following four only with the interrupt lock held.
    void enter_interrupt(uint8_t number, InterruptFrame& frame);
    SerialDescriptors serial_descriptors() const;
    // How long a poll may wait before a resting serial line is to be polled again; -1: none rests.
    int milliseconds_to_first_rest_end() const;
    void note_serial_change();
    void wake_halt();
    // Flushes DOS's write-behind for readers of the files, before a refresh or a wait;
    // the screen is covered once the files hold all of it.
    void flush_files_for_readers();
    void run_waits() override;
    void run_resumes() override;
    // Puts the devices' own settings back; once, from the end of the process or a fatal signal.
    void release_serial_devices() noexcept;
    static void end_after_fatal_signal(void* machine) noexcept;
    // Everything the end of the process does before it ends, then the end as asked,
    // or lost data's when accepted bytes were lost. A failure line given goes to
    // standard error behind the screen.
    [[noreturn]] void close_down_and_end(ProcessEnd how, int status_or_signal, const std::string& failure = {});
    DosOutcome with_screen_covered(const DosOutcome& outcome) {
        covered_screen_.remember(video_);
        return outcome;
    }

    // The bus before the processor, whose units take its NMI vector.
    HostBus bus_{*this, serial_, {serial_ports_, keyboard_ports_}};
    Processor processor_{bus_};
    HostDosRoom dos_room_{*this, bus_};
    HostBios bios_{*this};
    // Written by the delivery thread and read by the run, so each byte is an atomic.
    std::array<std::atomic<uint8_t>, 256> bios_data_{};
    // The following two only with the bus's interrupt lock held.
    SerialDescriptors polled_descriptors_{-1, -1};  // what the delivery thread polls now
    bool serial_change_posted_ = false;
    SerialWires serial_wires_;
    hw::SerialHardware serial_;  // after the wires it drives
    std::atomic<bool> serial_devices_released_{false};
    std::mutex halt_mutex_;
    std::condition_variable halt_wake_;
    bool interrupt_entered_ = false;  // since the last halt; with halt_mutex_ held
    BiosKeyboard bios_keyboard_;
    HostDos dos_;
    std::unique_ptr<HostScreen> screen_;
    // Taken on the run's thread only.
    CoveredScreen covered_screen_;
    // Reached through the bus, which holds the interrupt lock around each access.
    SerialPorts serial_ports_{*this};
    hw::KeyboardPorts keyboard_ports_;
    std::array<int, 2> request_pipe_{-1, -1};  // read end, write end
    // Set once, with the thread, under the mutex; the flag is looked at without it.
    std::mutex delivery_start_mutex_;
    std::atomic<bool> delivery_started_{false};
    std::thread delivery_thread_;
    std::mutex catch_up_mutex_;
    std::condition_variable caught_up_;
    uint32_t catch_ups_ = 0;  // caught_up requests handled; with catch_up_mutex_ held
};

}  // namespace pc::host
