#pragma once
// Runs the whole system on the in-memory machine and hands back how it ended.

#include <memory>
#include <string>

#include "frame/start_up.h"
#include "frame/system.h"
#include "pc/sim/sim_machine.h"

namespace test_support {

struct SimRun {
    explicit SimRun(bool com1_present = true, bool com2_present = true) : machine(com1_present, com2_present) {}

    pc::sim::SimMachine machine;
    std::unique_ptr<numlines::StringSpace> strings = std::make_unique<numlines::StringSpace>();
    std::unique_ptr<numlines::System> system = std::make_unique<numlines::System>(machine, *strings);
    bool ended_by_break = false;  // the last run ended through DOS's Ctrl+Break exit

    // Starts the system with a command tail ("" or " NAME") and returns the exit status.
    int run(const std::string& tail) {
        machine.set_command_tail(tail);
        try {
            numlines::start_up(*system);
        } catch (const pc::sim::Terminated& end) {
            ended_by_break = end.after_break;
            return end.status;
        }
    }
    std::string output() const { return machine_disk().contents("OUTFILE.TXT"); }

private:
    const pc::sim::SimDisk& machine_disk() const { return const_cast<pc::sim::SimMachine&>(machine).disk(); }
};

}  // namespace test_support
