/*
 * Carries out the file calls around each handle's write-behind. An open or create that succeeds
 * may give its handle a buffer; later calls flush it before the machine's file is read, moved or
 * closed, and a failed flush is reported and answered as a write fault. File-call replies pass
 * through finish() last, so a critical error enters vector 24h after the buffer's state is
 * settled. The rest fills the PSP and environment and flushes all buffers together.
 */
#include "pc/dos.h"

#include <algorithm>
#include <cstring>

namespace pc {

void Dos::set_command_tail(const std::string& tail) {
    psp_.fill(0);
    // The text starts at 81h, so 127 characters fill the PSP to FFh. A tail of 3 puts 3 at 80h and
    // its carriage return at 84h.
    const size_t count = std::min<size_t>(tail.size(), 127);
    psp_[0x80] = static_cast<uint8_t>(count);
    std::copy_n(tail.begin(), count, psp_.begin() + 0x81);
    // DOS ends the tail with a carriage return, which a 127-character tail leaves no room for.
    if (0x81 + count < psp_.size()) psp_[0x81 + count] = 0x0D;
}

void Dos::set_environment(const std::vector<std::string>& strings) {
    // Sized once and copied string by string: the block is the whole host environment.
    size_t size = 1;  // the closing empty string
    // Each string takes its length and a NUL: "A=1" and "B=2" give 1 + 4 + 4 = 9 bytes.
    for (const std::string& s : strings) size += s.size() + 1;
    environment_.assign(size, 0);
    size_t at = 0;
    for (const std::string& s : strings) {
        std::memcpy(environment_.data() + at, s.data(), s.size());
        at += s.size() + 1;  // behind it its NUL, already there
    }
}

DosReply Dos::resize_block(uint16_t, uint16_t paragraphs) {
    resizing_block();
    // A refusal returns the largest size in AX; by default that is A000h - 1000h = 9000h
    // paragraphs, and asking for exactly that succeeds.
    if (paragraphs > memory_paragraphs_) return {true, memory_paragraphs_, 0};
    return {false, 0, 0};
}

namespace {

// What a call answers when bytes its handle had buffered could not be written.
DosOutcome write_fault() { return {{true, dos_error::failed_on_critical_error, 0}, critical_class::write_fault}; }

}  // namespace

DosReply Dos::with_write_buffer(DosReply opened) {
    // On failure AX is an error number, not a handle; a handle of 20 or more stays unbuffered.
    if (opened.carry || opened.ax >= write_buffers_.size()) return opened;
    drop_write_buffer(opened.ax);
    const WriteBehindPlace place = write_behind_place(opened.ax);
    if (place.disk != nullptr) {
        WriteBehind& buffer = write_behinds_[opened.ax].emplace(place.block, *place.disk);
        buffer.after_disk_call();
        write_buffers_[opened.ax] = &buffer;
    }
    return opened;
}

void Dos::drop_write_buffer(uint16_t handle) {
    // Pointer first, so that no flush over write_buffers_ meets a destroyed buffer.
    write_buffers_[handle] = nullptr;
    write_behinds_[handle].reset();
}

bool Dos::flush_before_call(uint16_t handle) {
    WriteBehind* buffer = buffer_of(handle);
    return buffer == nullptr || buffer->flush();
}

DosReply Dos::create(std::string_view name, uint16_t attribute) {
    return with_write_buffer(finish(create_file(name, attribute)));
}

DosReply Dos::open(std::string_view name, uint8_t access) {
    return with_write_buffer(finish(open_file(name, access)));
}

DosReply Dos::close(uint16_t handle) {
    WriteBehind* buffer = buffer_of(handle);
    if (buffer == nullptr) return finish(close_file(handle));
    // The error is read while the buffer still exists. The file is closed even after a failed
    // flush, but the write fault then replaces the close's own outcome.
    const bool flushed = buffer->flush();
    if (!flushed) accepted_bytes_lost(handle, buffer->lost_error());
    // Dropped before the machine closes the disk it writes to.
    drop_write_buffer(handle);
    const DosOutcome closed = close_file(handle);
    return finish(flushed ? closed : write_fault());
}

// Needs a handle with a buffer, which is not checked here; callers come only after a buffer
// reported a loss.
DosOutcome Dos::lost_in_call(uint16_t handle) {
    accepted_bytes_lost(handle, buffer_of(handle)->lost_error());
    accepted_bytes_lost_in_call();
    return write_fault();
}

DosReply Dos::read(uint16_t handle, std::span<uint8_t> buffer) {
    const DosOutcome outcome = flush_before_call(handle) ? read_file(handle, buffer) : lost_in_call(handle);
    after_call(handle);
    return finish(outcome);
}

DosReply Dos::write_through(uint16_t handle, std::span<const uint8_t> bytes) {
    WriteBehind* buffer = buffer_of(handle);
    if (buffer == nullptr) return finish(write_file(handle, bytes));
    // Compared again after the call, this count shows whether the buffer caught up anywhere in it,
    // in before_write() or after the machine's own write.
    const uint32_t caught_up_before = buffer->times_caught_up();
    DosOutcome outcome;
    switch (buffer->before_write(bytes)) {
    case WriteBehind::Step::buffered: outcome.reply = {false, static_cast<uint16_t>(bytes.size()), 0}; break;
    case WriteBehind::Step::lost: outcome = lost_in_call(handle); break;
    case WriteBehind::Step::write_through: outcome = write_file(handle, bytes); break;
    }
    buffer->after_disk_call();
    if (buffer->times_caught_up() != caught_up_before) write_buffer_caught_up();
    return finish(outcome);
}

DosReply Dos::seek(uint16_t handle, uint8_t origin, uint32_t offset) {
    WriteBehind* buffer = buffer_of(handle);
    if (buffer == nullptr) return finish(seek_file(handle, origin, offset));
    const uint32_t caught_up_before = buffer->times_caught_up();
    // Buffered bytes belong at the old position, so they go out before the seek; if they cannot,
    // the machine's seek is skipped.
    const DosOutcome outcome = buffer->flush() ? seek_file(handle, origin, offset) : lost_in_call(handle);
    buffer->after_disk_call();
    if (buffer->times_caught_up() != caught_up_before) write_buffer_caught_up();
    return finish(outcome);
}

DosReadAhead Dos::read_ahead(uint16_t handle) {
    // A handle with a write-behind but nothing pending still gets its read-ahead.
    return buffers_writes(handle) ? DosReadAhead{} : cached_read_ahead(handle);
}

void Dos::read_skip(uint16_t handle, size_t count) {
    if (!buffers_writes(handle)) skip_cached_read(handle, count);
}

bool Dos::flush_write_buffers_for_readers() noexcept {
    bool caught_up = true;
    for (WriteBehind* buffer : write_buffers_) {
        if (buffer == nullptr) continue;
        buffer->flush_for_readers();
        // One buffer left behind makes the result false, but the rest are still flushed.
        if (!buffer->caught_up()) caught_up = false;
    }
    return caught_up;
}

void Dos::keep_write_buffers_to_size_limits() noexcept {
    for (WriteBehind* buffer : write_buffers_) {
        if (buffer != nullptr) buffer->keep_to_size_limit();
    }
}

bool Dos::flush_write_buffers_for_fatal_signal() noexcept {
    bool whole = true;
    for (WriteBehind* buffer : write_buffers_) {
        if (buffer != nullptr && !buffer->flush_for_fatal_signal()) whole = false;
    }
    return whole;
}

void Dos::flush_and_drop_write_buffers() {
    for (size_t handle = 0; handle < write_buffers_.size(); ++handle) {
        WriteBehind* buffer = write_buffers_[handle];
        if (buffer == nullptr) continue;
        // The loss is reported by handle but raises no critical error, as there is no call to
        // answer.
        if (!buffer->flush()) accepted_bytes_lost(static_cast<uint16_t>(handle), buffer->lost_error());
        drop_write_buffer(static_cast<uint16_t>(handle));
    }
}

void Dos::report_critical_error(int critical_class) {
    // The frame is local, so whatever the routine writes there is discarded and does not change
    // the reply; an empty vector enters nothing.
    InterruptFrame frame;
    frame.di = static_cast<uint16_t>(critical_class);
    bus_.interrupt(vector::critical_error, frame);
}

}  // namespace pc
