/*
 * Builds the command tail and environment bytes a program reads, and answers its file calls. Each
 * file call runs the machine's virtual function and passes the outcome through finish, which
 * reports a critical error before the reply goes back. create and open then lend the new handle a
 * write buffer, which write() fills until close ends the loan.
 */
#include "pc/dos.h"

#include <algorithm>

namespace pc {

void Dos::set_command_tail(const std::string& tail) {
    psp_.fill(0);
    const size_t count = std::min<size_t>(tail.size(), 127);
    psp_[0x80] = static_cast<uint8_t>(count);
    std::copy_n(tail.begin(), count, psp_.begin() + 0x81);
    // DOS ends the tail with a carriage return, which a 127-character tail leaves no room for.
    if (0x81 + count < psp_.size()) psp_[0x81 + count] = 0x0D;
}

void Dos::set_environment(const std::vector<std::string>& strings) {
    environment_.clear();
    for (const std::string& s : strings) {
        environment_.insert(environment_.end(), s.begin(), s.end());
        environment_.push_back(0);
    }
    // An empty list still leaves one zero byte, the empty string that ends the block.
    environment_.push_back(0);
}

DosReply Dos::resize_block(uint16_t, uint16_t paragraphs) {
    resizing_block();
    // A refused request gets the paragraphs there are in ax, 9000h by default.
    if (paragraphs > memory_paragraphs_) return {true, memory_paragraphs_, 0};
    return {false, 0, 0};
}

DosReply Dos::with_write_buffer_lent(DosReply opened) {
    if (!opened.carry && opened.ax < lent_write_buffers_.size()) {
        lent_write_buffers_[opened.ax] = buffer_to_lend(opened.ax);
    }
    return opened;
}

DosReply Dos::create(std::string_view name, uint16_t attribute) {
    return with_write_buffer_lent(finish(create_file(name, attribute)));
}

DosReply Dos::open(std::string_view name, uint8_t access) {
    return with_write_buffer_lent(finish(open_file(name, access)));
}

DosReply Dos::close(uint16_t handle) {
    // The loan ends before close_file runs, so no later write can reach the buffer through this
    // handle.
    if (handle < lent_write_buffers_.size()) lent_write_buffers_[handle] = nullptr;
    return finish(close_file(handle));
}

DosReply Dos::read(uint16_t handle, std::span<uint8_t> buffer) { return finish(read_file(handle, buffer)); }

DosReply Dos::write_through(uint16_t handle, std::span<const uint8_t> bytes) { return finish(write_file(handle, bytes)); }

DosReply Dos::seek(uint16_t handle, uint8_t origin, uint32_t offset) {
    return finish(seek_file(handle, origin, offset));
}

void Dos::report_critical_error(int critical_class) {
    InterruptFrame frame;
    frame.di = static_cast<uint16_t>(critical_class);
    bus_.interrupt(vector::critical_error, frame);
}

}  // namespace pc
