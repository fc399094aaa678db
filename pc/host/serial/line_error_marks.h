#pragma once
// Reads the error marks that a terminal line with PARMRK puts in its input:
//   FF FF     a data byte FFh
//   FF 00 00  a break (or a faulty 00h byte, which the driver marks alike)
//   FF 00 c   byte c arrived with a parity or framing error
// A mark may be split across reads anywhere, so the decoder keeps its place between feeds.

#include <cstdint>
#include <span>

namespace pc::host {

enum class LineMark : uint8_t { none, error, break_condition };

class LineErrorMarks {
public:
    // Hands each completed byte to sink(byte, mark), in order.
    template <typename Sink>
    void feed(std::span<const uint8_t> raw, Sink&& sink) {
        for (const uint8_t byte : raw) step(byte, sink);
    }

    // Part of a mark has been read and its end has not.
    bool inside_mark() const { return state_ != State::plain; }

private:
    enum class State : uint8_t { plain, after_escape, after_escape_zero };
    static constexpr uint8_t escape = 0xFF;

    template <typename Sink>
    void step(uint8_t byte, Sink& sink) {
        switch (state_) {
        case State::plain:
            if (byte == escape) {
                state_ = State::after_escape;
            } else {
                sink(byte, LineMark::none);
            }
            return;
        case State::after_escape:
            if (byte == 0x00) {
                state_ = State::after_escape_zero;
                return;
            }
            state_ = State::plain;
            sink(escape, LineMark::none);
            // FF followed by anything but 00 or FF was not a mark: FF was data, and so is this byte.
            if (byte != escape) step(byte, sink);
            return;
        case State::after_escape_zero:
            state_ = State::plain;
            sink(byte, byte == 0x00 ? LineMark::break_condition : LineMark::error);
            return;
        }
    }

    State state_ = State::plain;
};

}  // namespace pc::host
