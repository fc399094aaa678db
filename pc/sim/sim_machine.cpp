#include "pc/sim/sim_machine.h"

#include <algorithm>
#include <thread>

#include "pc/fp_soft.h"
#include "pc/fp_x87.h"
#include "pc/screen_text.h"

namespace pc::sim {

SimMachine::SimMachine(bool com1_present, bool com2_present)
    : serial_(com1_present ? &com1_ : nullptr, com2_present ? &com2_ : nullptr),
      software_unit_(std::make_unique<SoftFpUnit>()) {
    serial_.set_interrupt_due([this](uint8_t) { deliver_due_interrupts(); });
    if (host_has_x87()) coprocessor_unit_ = std::make_unique<X87Unit>();
    for (FpUnit* unit : {coprocessor_unit_.get(), software_unit_.get()}) {
        if (unit) unit->set_nmi_slot(&vector_slot(vector::nmi));
    }
    vectors_[vector::critical_error] = &dos_prompt_;
}

uint16_t SimMachine::bios_data_word(uint16_t offset) {
    if (offset == bios_data::com1_base) return serial_.port_base(0);
    if (offset == bios_data::com2_base) return serial_.port_base(1);
    return static_cast<uint16_t>(bios_data_[offset & 0xFF] | (bios_data_[(offset + 1) & 0xFF] << 8));
}

void SimMachine::from_device(const std::function<void()>& action) {
    std::lock_guard guard(lock_);
    action();
}

void SimMachine::deliver_due_interrupts() {
    while (interrupts_disabled_ == 0) {
        const std::optional<uint8_t> number = serial_.acknowledge();
        if (!number) return;
        ++interrupts_disabled_;  // a handler runs with interrupts disabled
        InterruptFrame frame;
        interrupt(*number, frame);
        --interrupts_disabled_;
    }
}

void SimMachine::disable_interrupts() {
    lock_.lock();
    ++interrupts_disabled_;
}

void SimMachine::enable_interrupts() {
    --interrupts_disabled_;
    deliver_due_interrupts();
    lock_.unlock();
}

void SimMachine::halt() {
    ++ticks_;  // the timer's tick is the interrupt that ends a halt
    if (on_halt_) on_halt_();
    std::this_thread::yield();
}

SimMachine::~SimMachine() = default;

void SimMachine::set_command_tail(const std::string& tail) {
    psp_.fill(0);
    const size_t count = std::min<size_t>(tail.size(), 127);
    psp_[0x80] = static_cast<uint8_t>(count);
    std::copy_n(tail.begin(), count, psp_.begin() + 0x81);
    // DOS ends the tail with a carriage return, which a 127-character tail leaves no room for.
    if (0x81 + count < psp_.size()) psp_[0x81 + count] = 0x0D;
}

void SimMachine::set_environment(const std::vector<std::string>& strings) {
    environment_.clear();
    for (const std::string& s : strings) {
        environment_.insert(environment_.end(), s.begin(), s.end());
        environment_.push_back(0);
    }
    environment_.push_back(0);
}

DosReply SimMachine::dos_resize_block(uint16_t, uint16_t paragraphs) {
    if (resize_action_) resize_action_();
    if (paragraphs > memory_paragraphs_) return {true, memory_paragraphs_, 0};
    return {false, 0, 0};
}

DosReply SimMachine::finish(const DiskOutcome& outcome) {
    if (outcome.critical_class >= 0) {
        InterruptFrame frame;
        frame.di = static_cast<uint16_t>(outcome.critical_class);
        interrupt(vector::critical_error, frame);
    }
    return outcome.reply;
}

void SimMachine::set_disk_cache(size_t read_block, size_t write_block) {
    read_block_ = read_block;
    write_block_ = write_block;
}

void SimMachine::at_written_byte(uint64_t offset, std::function<void()> action) {
    byte_actions_.push_back({offset, std::move(action)});
}

DosReply SimMachine::with_write_behind(DosReply opened, bool writable) {
    if (opened.carry || !writable || write_block_ == 0) return opened;
    auto behind = std::make_unique<WriteBehind>();
    behind->block.resize(write_block_);
    behind->buffer.block = behind->block.data();
    WriteBehind& lent = *behind;
    write_behind_[opened.ax] = std::move(behind);
    open_room(opened.ax);
    lend_write_buffer(opened.ax, &lent.buffer);
    return opened;
}

// What the write-behind holds goes to the disk before any call that reaches it.
void SimMachine::write_out(uint16_t handle) {
    const auto it = write_behind_.find(handle);
    if (it == write_behind_.end() || it->second->buffer.pending == 0) return;
    DosWriteBuffer& buffer = it->second->buffer;
    disk_.write_back(handle, std::span<const uint8_t>(buffer.block, buffer.pending));
    buffer.pending = 0;
}

// After a call: the room the capacity leaves, up to the next byte an action waits for.
void SimMachine::open_room(uint16_t handle) {
    const auto it = write_behind_.find(handle);
    if (it == write_behind_.end()) return;
    DosWriteBuffer& buffer = it->second->buffer;
    // The disk stands where the bytes held back start.
    buffer.position = disk_.position(handle).value_or(0) + buffer.pending;
    uint64_t room = write_block_ - buffer.pending;
    if (const std::optional<uint64_t> left = disk_.space_left()) {
        room = std::min(room, *left > buffer.pending ? *left - buffer.pending : 0);
    }
    for (const ByteAction& watch : byte_actions_) {
        if (!watch.done && watch.offset >= buffer.position) room = std::min(room, watch.offset - buffer.position);
    }
    buffer.room = static_cast<size_t>(room);
}

DosReply SimMachine::dos_create(std::string_view name, uint16_t) {
    return with_write_behind(finish(disk_.create(name)), true);
}
DosReply SimMachine::dos_open(std::string_view name, uint8_t access) {
    return with_write_behind(finish(disk_.open(name, access)), access != 0);
}
DosReply SimMachine::dos_close(uint16_t handle) {
    write_out(handle);
    lend_write_buffer(handle, nullptr);
    write_behind_.erase(handle);
    return finish(disk_.close(handle));
}
DosReply SimMachine::dos_read(uint16_t handle, std::span<uint8_t> buffer) {
    write_out(handle);
    const DosReply reply = finish(disk_.read(handle, buffer));
    open_room(handle);
    return reply;
}
DosReply SimMachine::dos_write_call(uint16_t handle, std::span<const uint8_t> bytes) {
    // An empty write reaches nothing, as on the host.
    if (!bytes.empty()) {
        write_out(handle);
        const uint64_t start = disk_.position(handle).value_or(0);
        for (ByteAction& watch : byte_actions_) {
            if (watch.done || watch.offset < start || watch.offset >= start + bytes.size()) continue;
            watch.done = true;
            watch.action();
        }
    }
    const DosReply reply = finish(disk_.write(handle, bytes));
    open_room(handle);
    return reply;
}
DosReply SimMachine::dos_seek(uint16_t handle, uint8_t origin, uint32_t offset) {
    write_out(handle);
    const DosReply reply = finish(disk_.seek(handle, origin, offset));
    open_room(handle);
    return reply;
}

// The read-ahead block that holds the 128 bytes before the position, from the
// position to its end.
DosReadAhead SimMachine::dos_read_ahead(uint16_t handle) {
    if (read_block_ == 0 || disk_.has_faults(DosFunction::read)) return {};
    const std::optional<uint32_t> position = disk_.position(handle);
    const std::span<const uint8_t> file = disk_.file_bytes(handle);
    if (!position || *position > file.size()) return {};
    const size_t block_start = (*position >= 128 ? *position - 128 : 0) / read_block_ * read_block_;
    const size_t block_end = std::min(block_start + read_block_, file.size());
    if (*position >= block_end) return {};
    return {file.data() + *position, block_end - *position, *position - block_start};
}

void SimMachine::dos_read_skip(uint16_t handle, size_t count) {
    const DosReadAhead held = dos_read_ahead(handle);
    disk_.skip(handle, static_cast<uint32_t>(std::min(count, held.room)));
}

void SimMachine::end_process(uint8_t return_code) { throw Terminated{return_code}; }
void SimMachine::end_process_after_break(uint8_t return_code) { throw Terminated{return_code, true}; }

void SimMachine::DosPrompt::enter(InterruptFrame& frame) {
    ++machine_.dos_prompts_;
    frame.ax = static_cast<uint16_t>((frame.ax & 0xFF00) | 0x02);  // abort
}

FpUnit* SimMachine::coprocessor() { return coprocessor_present_ ? coprocessor_unit_.get() : nullptr; }

uint8_t SimMachine::in(uint16_t port) {
    std::lock_guard guard(lock_);
    const uint8_t value = read_port(port);
    if (record_port_accesses_) port_accesses_.push_back({false, port, value});
    return value;
}

uint8_t SimMachine::read_port(uint16_t port) {
    if (serial_.claims(port)) return serial_.in(port);
    switch (port) {
    case port::keyboard_data:
        return scan_code_;
    case port::system_control:
        return system_control_;
    case port::crtc_status_colour:
    case port::crtc_status_mono:
        retrace_ ^= 0x89;  // retrace bits toggle on every read
        return retrace_;
    default:
        return 0xFF;
    }
}

void SimMachine::out(uint16_t port, uint8_t value) {
    std::lock_guard guard(lock_);
    port_writes_.push_back({port, value});
    if (record_port_accesses_) port_accesses_.push_back({true, port, value});
    if (serial_.claims(port)) {
        serial_.out(port, value);
        return;
    }
    if (port == port::system_control) system_control_ = value;
}

void SimMachine::video_set_palette(std::span<const uint8_t, 17> registers) {
    std::array<uint8_t, 17> copy{};
    std::copy(registers.begin(), registers.end(), copy.begin());
    palettes_.push_back(copy);
}

uint16_t SimMachine::keyboard_read_key() {
    if (keys_.empty()) return 0;
    const uint16_t key = keys_.front();
    keys_.pop_front();
    return key;
}

void SimMachine::press_key(uint8_t scan_code, uint8_t shift_flags) {
    scan_code_ = scan_code;
    bios_data_[bios_data::shift_flags] = shift_flags;
    InterruptFrame frame;
    interrupt(vector::keyboard, frame);
}

InterruptFrame SimMachine::raise_processor_exception(uint8_t number, bool in_system_routine) {
    InterruptFrame frame;
    frame.in_system_routine = in_system_routine;
    interrupt(number, frame);
    return frame;
}

std::string SimMachine::screen_text() const {
    return written_screen_text(video_, mode_.mode == 7 ? VideoMemory::mono_segment : VideoMemory::colour_segment,
                               static_cast<uint16_t>(0x1000 * mode_.page));
}

}  // namespace pc::sim
