/*
 * Runs a simulated PC for tests, whose DOS, BIOS and bus rooms answer from state kept in
 * SimMachine. Creating, opening, reading and writing files pass through the machine's virtual
 * methods to an in-memory disk, while closing and seeking go to it directly. A successful create
 * or writable open may also set up a write-behind block, which closing the handle discards. Key
 * presses and processor exceptions enter their vectors through the bus.
 */
#include "pc/sim/sim_machine.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "pc/screen_text.h"

namespace pc::sim {

SimMachine::SimMachine(bool com1_present, bool com2_present)
    : Machine(dos_room_, bios_, bus_, processor_),
      serial_(com1_present ? &com1_ : nullptr, com2_present ? &com2_ : nullptr) {
    serial_.set_interrupt_due([this](uint8_t) { bus_.deliver_due_interrupts(); });
    bus_.exchange_vector(vector::critical_error, &dos_prompt_);
}

// The port bases come from the serial hardware, so bytes a test stores at those offsets show in
// data_byte but not here. Other words are low byte first and wrap: offset FFh takes its high byte
// from offset 0.
uint16_t SimMachine::SimBios::data_word(uint16_t offset) {
    if (offset == bios_data::com1_base) return machine_.serial_.port_base(0);
    if (offset == bios_data::com2_base) return machine_.serial_.port_base(1);
    return static_cast<uint16_t>(machine_.bios_data_[offset & 0xFF] | (machine_.bios_data_[(offset + 1) & 0xFF] << 8));
}

// The bus's interrupt lock stands for the processor's interrupt flag, for tests where a
// device thread makes bytes arrive.
void SimMachine::from_device(const std::function<void()>& action) {
    std::lock_guard guard(bus_.interrupt_lock_);
    action();
}

void SimMachine::SimBus::halt() {
    // Counted before the action runs, so the action already sees the new time.
    ++machine_.ticks_;  // the timer's tick is the interrupt that ends a halt
    if (machine_.on_halt_) machine_.on_halt_();
    std::this_thread::yield();
}

SimMachine::~SimMachine() = default;

void SimMachine::set_disk_cache(size_t read_block, size_t write_block) {
    read_block_ = read_block;
    write_block_ = write_block;
}

void SimMachine::at_written_byte(uint64_t offset, std::function<void()> action) {
    byte_actions_.push_back({offset, std::move(action)});
}

void SimMachine::start_write_cache(DosReply opened, bool writable) {
    // On failure AX holds an error number and not a handle, so nothing may be keyed by it.
    if (opened.carry || !writable || write_block_ == 0) return;
    cached_writes_[opened.ax] = std::make_unique<CachedWrites>(*this, opened.ax, write_block_);
}

WriteBehindDisk::Written SimMachine::CachedWrites::write_at(uint64_t offset, std::span<const uint8_t> bytes) noexcept {
    const size_t count = machine_.disk_.write_at(handle_, offset, bytes);
    return {count, count == bytes.size() ? 0 : 1};
}

// Grants all or nothing: the result is the end of the space the block may cover, or `from` when
// that end falls short of `to`. With the disk at 100 and 500 bytes left the end is 600; an action
// waiting at 300 lowers it to 300, so a request up to 256 gets 300 and one up to 400 gets `from`.
uint64_t SimMachine::CachedWrites::reserve(uint64_t from, uint64_t to) {
    if (machine_.reservations_refused_) return from;
    const uint64_t disk_at = position();
    uint64_t end = std::numeric_limits<uint64_t>::max();
    if (const std::optional<uint64_t> left = machine_.disk_.space_left()) end = disk_at + *left;
    for (const ByteAction& watch : machine_.byte_actions_) {
        if (!watch.done && watch.offset >= disk_at) end = std::min(end, watch.offset);
    }
    return end >= to ? end : from;
}

DosOutcome SimMachine::SimDosRoom::create_file(std::string_view name, uint16_t attribute) {
    const DosOutcome outcome = machine_.create_file(name, attribute);
    machine_.start_write_cache(outcome.reply, true);
    return outcome;
}

DosOutcome SimMachine::SimDosRoom::open_file(std::string_view name, uint8_t access) {
    const DosOutcome outcome = machine_.open_file(name, access);
    machine_.start_write_cache(outcome.reply, access != 0);
    return outcome;
}

WriteBehindPlace SimMachine::SimDosRoom::write_behind_place(uint16_t handle) {
    const auto it = machine_.cached_writes_.find(handle);
    if (it == machine_.cached_writes_.end()) return {};
    return {it->second->block, it->second.get()};
}

DosOutcome SimMachine::SimDosRoom::close_file(uint16_t handle) {
    // This frees the block and the object that write_behind_place gave out for the handle, so
    // neither may be used afterwards.
    machine_.cached_writes_.erase(handle);
    return machine_.disk_.close(handle);
}

DosOutcome SimMachine::SimDosRoom::read_file(uint16_t handle, std::span<uint8_t> buffer) {
    return machine_.read_file(handle, buffer);
}

DosOutcome SimMachine::SimDosRoom::write_file(uint16_t handle, std::span<const uint8_t> bytes) {
    const uint64_t start = machine_.disk_.position(handle).value_or(0);
    for (ByteAction& watch : machine_.byte_actions_) {
        // The range is half-open: 10 bytes at 20 meet offsets 20 to 29, and an empty write meets
        // none.
        if (watch.done || watch.offset < start || watch.offset >= start + bytes.size()) continue;
        // Marked before the call, so a write made by the action does not run it again.
        watch.done = true;
        watch.action();
    }
    return machine_.write_file(handle, bytes);
}

DosOutcome SimMachine::SimDosRoom::seek_file(uint16_t handle, uint8_t origin, uint32_t offset) {
    return machine_.disk_.seek(handle, origin, offset);
}

// The read-ahead block that holds the 128 bytes before the position, from the
// position to its end.
DosReadAhead SimMachine::SimDosRoom::cached_read_ahead(uint16_t handle) {
    if (machine_.read_block_ == 0 || machine_.disk_.has_faults(DosFunction::read)) return {};
    const std::optional<uint32_t> position = machine_.disk_.position(handle);
    const std::span<const uint8_t> file = machine_.disk_.file_bytes(handle);
    if (!position || *position > file.size()) return {};
    const size_t read_block = machine_.read_block_;
    // With 512-byte blocks, position 500 falls in block 0, with 12 bytes ahead and 500 behind.
    // Positions 512 to 639 also give block 0, which has ended by then, so nothing is offered; 640
    // gives the block at 512 with 384 ahead.
    const size_t block_start = (*position >= 128 ? *position - 128 : 0) / read_block * read_block;
    const size_t block_end = std::min(block_start + read_block, file.size());
    if (*position >= block_end) return {};
    return {file.data() + *position, block_end - *position, *position - block_start};
}

void SimMachine::SimDosRoom::skip_cached_read(uint16_t handle, size_t count) {
    const DosReadAhead read_ahead = cached_read_ahead(handle);
    // Clamped to the read-ahead, so the position goes no further than the block's end.
    machine_.disk_.skip(handle, static_cast<uint32_t>(std::min(count, read_ahead.room)));
}

void SimMachine::DosPrompt::enter(InterruptFrame& frame) {
    ++machine_.dos_prompts_;
    frame.ax = static_cast<uint16_t>((frame.ax & 0xFF00) | 0x02);  // abort
}

void SimMachine::SimBus::port_accessed(bool is_out, uint16_t port, uint8_t value) {
    // Writes are kept even with access recording off.
    if (is_out) machine_.port_writes_.push_back({port, value, interrupts_disabled_ > 0});
    if (machine_.record_port_accesses_) machine_.port_accesses_.push_back({is_out, port, value});
}

void SimMachine::SimBios::video_set_palette(std::span<const uint8_t, 17> registers) {
    std::array<uint8_t, 17> copy{};
    std::copy(registers.begin(), registers.end(), copy.begin());
    machine_.palettes_.push_back(copy);
}

uint16_t SimMachine::SimBios::keyboard_read_key() {
    if (machine_.keys_.empty()) return 0;
    const uint16_t key = machine_.keys_.front();
    machine_.keys_.pop_front();
    return key;
}

void SimMachine::press_key(uint8_t scan_code, uint8_t shift_flags) {
    // Scan code and flags go in first because the routine entered below may read them.
    keyboard_ports_.set_scan_code(scan_code);
    bios_data_[bios_data::shift_flags] = shift_flags;
    InterruptFrame frame;
    bus_.interrupt(vector::keyboard, frame);
}

InterruptFrame SimMachine::raise_processor_exception(uint8_t number, bool in_system_routine) {
    InterruptFrame frame;
    frame.in_system_routine = in_system_routine;
    bus_.interrupt(number, frame);
    return frame;
}

std::string SimMachine::screen_text() const {
    // Pages lie 1000h bytes apart, so page 2 starts at 2000h.
    return written_screen_text(video_, mode_.mode == 7 ? VideoMemory::mono_segment : VideoMemory::colour_segment,
                               static_cast<uint16_t>(0x1000 * mode_.page));
}

}  // namespace pc::sim
