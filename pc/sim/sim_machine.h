#pragma once
// The in-memory PC for tests: a DOS over an in-memory disk with scriptable faults, a
// PSP and environment given by the test, readable video memory, scripted keys, and
// settable DOS version, memory block, equipment word and coprocessor.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/hw/keyboard_ports.h"
#include "pc/hw/serial_hardware.h"
#include "pc/sim/sim_disk.h"
#include "pc/sim/sim_wire.h"

namespace pc::sim {

// What the DOS room's terminate and break_exit throw, so a test gets control back with
// the status.
struct Terminated {
    uint8_t status;
    bool after_break = false;
};

struct PortWrite {
    uint16_t port;
    uint8_t value;
    bool interrupts_disabled = false;  // at the write: CLI in force or inside a routine
};

struct PortAccess {
    bool is_out;
    uint16_t port;
    uint8_t value;
    bool operator==(const PortAccess&) const = default;
};

class SimMachine : public Machine {
public:
    // The serial ports are there unless the test says otherwise.
    explicit SimMachine(bool com1_present = true, bool com2_present = true);
    ~SimMachine() override;

    // --- Set-up by the test.
    // As DOS passes it, leading blank included.
    void set_command_tail(const std::string& tail) { dos_room_.set_command_tail(tail); }
    void set_environment(const std::vector<std::string>& strings) { dos_room_.set_environment(strings); }
    void set_dos_version(uint8_t major, uint8_t minor) { dos_room_.set_version({major, minor}); }
    void set_memory_paragraphs(uint16_t paragraphs) { dos_room_.set_memory_paragraphs(paragraphs); }
    void set_equipment_word(uint16_t word) { equipment_ = word; }
    void set_coprocessor_present(bool present) { processor_.set_coprocessor_present(present); }
    void set_processor_286(bool is_286) { processor_.set_is_286_or_later(is_286); }
    void set_video_mode(VideoModeInfo mode) { mode_ = mode; }
    void set_cursor(CursorInfo cursor) { cursor_ = cursor; }
    void set_ega_info(EgaInfo info) { ega_ = info; }
    void set_display_combination(DisplayCombination combination) { combination_ = combination; }
    void set_bios_data_byte(uint16_t offset, uint8_t value) { bios_data_[offset] = value; }
    void push_key(uint16_t key) { keys_.push_back(key); }
    void set_scan_code(uint8_t code) { keyboard_ports_.set_scan_code(code); }
    // A keystroke: the scan code at port 60h, the shift flags at 0040:0017, then the
    // keyboard interrupt.
    void press_key(uint8_t scan_code, uint8_t shift_flags);
    // Runs during every DOS 4Ah call, e.g. to press a key while start-up is under way.
    void set_resize_action(std::function<void()> action) { resize_action_ = std::move(action); }
    SimDisk& disk() { return disk_; }
    SimWire& com1() { return com1_; }
    SimWire& com2() { return com2_; }
    // Runs what a device does (bytes arriving, modem lines changing) between two of
    // the processor's instructions: its interrupts come at once unless disabled.
    void from_device(const std::function<void()>& action);
    // What happens while the processor halts: each halt lasts until the timer's tick.
    void set_on_halt(std::function<void()> action) { on_halt_ = std::move(action); }
    void set_record_port_accesses(bool record) { record_port_accesses_ = record; }
    // A DOS disk cache as the host has one: reads served from read-ahead blocks of
    // `read_block` bytes (a multiple of 128; 0 for none), writes buffered in a block of
    // `write_block` bytes (0 for none) while the disk's capacity has space for them.
    // Off unless set. A disk with scripted read faults is not read ahead, and scripted
    // faults count only the calls that reach the disk.
    void set_disk_cache(size_t read_block, size_t write_block);
    // A disk that sets no space aside for the write-behind, as some file systems do.
    // Actions at written bytes are then met only by the write calls, not by a window
    // written at once.
    void set_reservations_refused(bool refused) { reservations_refused_ = refused; }
    // Runs the action during the write call that takes byte `offset` of its file. The
    // write-behind buffers no write across that byte, so with or without the cache
    // the same call meets it.
    void at_written_byte(uint64_t offset, std::function<void()> action);

    // Raises a processor exception on its vector and gives back the frame as the
    // routine left it.
    InterruptFrame raise_processor_exception(uint8_t number, bool in_system_routine);

    // --- What the test reads back.
    std::string screen_text() const;
    const std::vector<PortWrite>& port_writes() const { return port_writes_; }
    std::vector<PortAccess>& port_accesses() { return port_accesses_; }
    const hw::SerialHardware& serial_hardware() const { return serial_; }
    uint32_t ticks() const { return ticks_; }
    int video_flushes() const { return video_flushes_; }
    CursorInfo bios_cursor() const { return cursor_; }
    uint16_t bios_cursor_shape() const { return cursor_.shape; }
    const std::vector<std::array<uint8_t, 17>>& palettes_set() const { return palettes_; }
    int dos_prompts() const { return dos_prompts_; }
    size_t keys_waiting() const { return keys_.size(); }
    int interrupt_disable_depth() const { return bus_.interrupts_disabled_; }

protected:
    // DOS calls that a machine derived for a benchmark or a fuzzer may serve or
    // check itself.
    virtual DosOutcome create_file(std::string_view name, uint16_t) { return disk_.create(name); }
    virtual DosOutcome open_file(std::string_view name, uint8_t access) { return disk_.open(name, access); }
    virtual DosOutcome read_file(uint16_t handle, std::span<uint8_t> buffer) { return disk_.read(handle, buffer); }
    virtual DosOutcome write_file(uint16_t handle, std::span<const uint8_t> bytes) { return disk_.write(handle, bytes); }

private:
    // The rooms: thin backends over the machine's state, which the test sets and reads.
    class SimBus final : public Bus {
    public:
        SimBus(SimMachine& machine, hw::SerialHardware& serial, hw::KeyboardPorts& keyboard)
            : Bus(serial, {serial, keyboard}), machine_(machine) {}
        void halt() override;

    protected:
        // Every access is recorded for the test.
        void port_accessed(bool is_out, uint16_t port, uint8_t value) override;

    private:
        friend SimMachine;
        SimMachine& machine_;
    };

    class SimDosRoom final : public Dos {
    public:
        SimDosRoom(SimMachine& machine, Bus& bus) : Dos(bus), machine_(machine) {}

    protected:
        DosReadAhead cached_read_ahead(uint16_t handle) override;
        void skip_cached_read(uint16_t handle, size_t count) override;
        DosOutcome create_file(std::string_view name, uint16_t attribute) override;
        DosOutcome open_file(std::string_view name, uint8_t access) override;
        DosOutcome close_file(uint16_t handle) override;
        DosOutcome read_file(uint16_t handle, std::span<uint8_t> buffer) override;
        DosOutcome write_file(uint16_t handle, std::span<const uint8_t> bytes) override;
        DosOutcome seek_file(uint16_t handle, uint8_t origin, uint32_t offset) override;
        WriteBehindPlace write_behind_place(uint16_t handle) override;
        void resizing_block() override {
            if (machine_.resize_action_) machine_.resize_action_();
        }
        [[noreturn]] void end_process(uint8_t return_code) override { throw Terminated{return_code}; }
        [[noreturn]] void end_process_after_break(uint8_t return_code) override {
            throw Terminated{return_code, true};
        }

    private:
        friend SimMachine;
        SimMachine& machine_;
    };

    class SimBios final : public Bios {
    public:
        explicit SimBios(SimMachine& machine) : machine_(machine) {}
        VideoModeInfo video_get_mode() override { return machine_.mode_; }
        CursorInfo video_get_cursor(uint8_t) override { return machine_.cursor_; }
        void video_set_cursor_shape(uint16_t shape) override { machine_.cursor_.shape = shape; }
        void video_set_cursor_position(uint8_t, uint8_t row, uint8_t column) override {
            machine_.cursor_.row = row;
            machine_.cursor_.column = column;
        }
        void video_set_mode(uint8_t mode) override { machine_.mode_.mode = mode; }
        void video_set_palette(std::span<const uint8_t, 17> registers) override;
        EgaInfo video_ega_info() override { return machine_.ega_; }
        DisplayCombination video_display_combination() override { return machine_.combination_; }
        void video_flush() override { ++machine_.video_flushes_; }
        uint16_t equipment_word() override { return machine_.equipment_; }
        bool keyboard_key_waiting() override { return !machine_.keys_.empty(); }
        uint16_t keyboard_read_key() override;
        uint32_t time_of_day_ticks() override { return machine_.ticks_; }
        uint8_t data_byte(uint16_t offset) override { return machine_.bios_data_[offset & 0xFF]; }
        uint16_t data_word(uint16_t offset) override;

    private:
        SimMachine& machine_;
    };

    // The processor of whichever PC the test stands for.
    class SimProcessor final : public Processor {
    public:
        using Processor::Processor;

    private:
        friend SimMachine;
    };

    // The disk cache's block for one handle's writes, and the sim disk behind it.
    class CachedWrites final : public WriteBehindDisk {
    public:
        CachedWrites(SimMachine& machine, uint16_t handle, size_t block_bytes)
            : machine_(machine), handle_(handle), block(block_bytes) {}
        Written write_at(uint64_t offset, std::span<const uint8_t> bytes) noexcept override;
        // Up to the capacity, and never across a byte an action waits for, so that
        // with or without the cache the same call meets it.
        uint64_t reserve(uint64_t from, uint64_t to) override;
        uint64_t position() const override { return machine_.disk_.position(handle_).value_or(0); }
        void move_to(uint64_t offset) override { machine_.disk_.move_to(handle_, offset); }
        // The sim disk's capacity is met by reserve() and the writes; no file has a
        // size limit of its own.
        uint64_t size_limit() const noexcept override { return std::numeric_limits<uint64_t>::max(); }

    private:
        SimMachine& machine_;
        uint16_t handle_;

    public:
        std::vector<uint8_t> block;
    };
    struct ByteAction {
        uint64_t offset;
        std::function<void()> action;
        bool done = false;
    };
    void start_write_cache(DosReply opened, bool writable);

    // The bus before the processor, whose units take its NMI vector.
    SimBus bus_{*this, serial_, keyboard_ports_};
    SimProcessor processor_{bus_};
    SimDosRoom dos_room_{*this, bus_};
    SimBios bios_{*this};
    uint16_t equipment_ = 0x0022;
    VideoModeInfo mode_{};
    CursorInfo cursor_{};
    EgaInfo ega_{};
    DisplayCombination combination_{0x1A, 0x08};  // VGA with colour display
    std::array<uint8_t, 256> bios_data_{};
    std::deque<uint16_t> keys_;
    hw::KeyboardPorts keyboard_ports_;
    std::vector<PortWrite> port_writes_;
    std::vector<PortAccess> port_accesses_;
    SimWire com1_;
    SimWire com2_;
    hw::SerialHardware serial_;
    std::function<void()> on_halt_;
    int video_flushes_ = 0;
    bool record_port_accesses_ = true;
    std::vector<std::array<uint8_t, 17>> palettes_;
    SimDisk disk_;
    size_t read_block_ = 0;
    size_t write_block_ = 0;
    bool reservations_refused_ = false;
    std::map<uint16_t, std::unique_ptr<CachedWrites>> cached_writes_;
    std::vector<ByteAction> byte_actions_;
    int dos_prompts_ = 0;
    uint32_t ticks_ = 0;
    std::function<void()> resize_action_;

    // DOS's own critical-error handler, which would prompt the user.
    class DosPrompt final : public InterruptRoutine {
    public:
        explicit DosPrompt(SimMachine& machine) : machine_(machine) {}
        void enter(InterruptFrame& frame) override;

    private:
        SimMachine& machine_;
    } dos_prompt_{*this};
};

}  // namespace pc::sim
