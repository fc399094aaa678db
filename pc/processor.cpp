/*
 * Creates the floating-point units, the x87 one just where the host has it, and hands each the
 * bus's NMI vector entry.
 */
#include "pc/processor.h"

#include "pc/fp_soft.h"
#include "pc/fp_x87.h"

namespace pc {

Processor::Processor(Bus& bus) : software_unit_(std::make_unique<SoftFpUnit>()) {
    if (host_has_x87()) coprocessor_ = std::make_unique<X87Unit>();
    for (FpUnit* unit : {coprocessor_.get(), software_unit_.get()}) {
        if (unit) unit->set_nmi_slot(bus.vector_entry(vector::nmi));
    }
}

Processor::~Processor() = default;

}  // namespace pc
