#pragma once
// The processor room: what the processor answers about itself, and the floating-point
// units. Both machines have the same units: the host's x87 as the coprocessor where
// the host has one, and software arithmetic with the same results for a PC without.

#include <memory>

#include "pc/bus.h"
#include "pc/fp_unit.h"

namespace pc {

class Processor {
public:
    // An unmasked exception of either unit enters the bus's NMI vector.
    explicit Processor(Bus& bus);
    ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    bool is_286_or_later() const { return is_286_or_later_; }  // the PUSH SP test
    // The x87 when the machine has one; probed with FNINIT and FNSTSW.
    FpUnit* coprocessor() { return coprocessor_present_ ? coprocessor_.get() : nullptr; }
    FpUnit& software_fp_unit() { return *software_unit_; }

protected:
    // For a machine that stands in for other PCs than the host.
    void set_is_286_or_later(bool is_286) { is_286_or_later_ = is_286; }
    void set_coprocessor_present(bool present) { coprocessor_present_ = present; }

private:
    std::unique_ptr<FpUnit> coprocessor_;
    std::unique_ptr<FpUnit> software_unit_;
    bool is_286_or_later_ = true;
    bool coprocessor_present_ = true;
};

}  // namespace pc
