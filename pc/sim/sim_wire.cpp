#include "pc/sim/sim_wire.h"

namespace pc::sim {

void SimWire::arrive(std::string_view bytes) {
    for (const char c : bytes) arrive(static_cast<uint8_t>(c));
}

void SimWire::arrive(uint8_t byte, uint8_t line_errors) {
    if (line_settings_.empty() || !receiver()) {
        waiting_.push_back({byte, line_errors});
        return;
    }
    receiver()->receive(byte, line_errors);
}

void SimWire::set_line(hw::LineSetting setting) {
    line_settings_.push_back(setting);
    if (!receiver()) return;
    // Taken in a copy: handing a byte over can enter the receive handler.
    const std::vector<Arrival> held = std::move(waiting_);
    waiting_.clear();
    for (const Arrival& arrival : held) receiver()->receive(arrival.byte, arrival.line_errors);
}

}  // namespace pc::sim
