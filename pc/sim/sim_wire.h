#pragma once
// A scripted serial line for tests: the test makes bytes arrive (some with line
// errors), sets the modem lines, and reads back what the UART asked of the line.
// Bytes that arrive before the line is first set up wait on the wire, as a host
// device holds them until it is opened.

#include <cstdint>
#include <string_view>
#include <vector>

#include "pc/hw/serial_wire.h"

namespace pc::sim {

class SimWire final : public hw::SerialWire {
public:
    void arrive(std::string_view bytes);
    void arrive(uint8_t byte, uint8_t line_errors = 0);
    void set_modem_lines(uint8_t lines) { modem_lines_ = lines; }

    const std::vector<hw::LineSetting>& line_settings() const { return line_settings_; }
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    const std::vector<uint8_t>& transmitted() const { return transmitted_; }
    int modem_line_reads() const { return modem_line_reads_; }

    void set_line(hw::LineSetting setting) override;
    void set_control_lines(bool dtr, bool rts) override {
        dtr_ = dtr;
        rts_ = rts;
    }
    uint8_t modem_lines() override {
        ++modem_line_reads_;
        return modem_lines_;
    }
    void transmit(uint8_t byte) override { transmitted_.push_back(byte); }

private:
    struct Arrival {
        uint8_t byte;
        uint8_t line_errors;
    };

    std::vector<Arrival> waiting_;
    std::vector<hw::LineSetting> line_settings_;
    std::vector<uint8_t> transmitted_;
    uint8_t modem_lines_ = 0;
    int modem_line_reads_ = 0;
    bool dtr_ = false;
    bool rts_ = false;
};

}  // namespace pc::sim
