#pragma once
#include <cstdint>

namespace numlines {

// A failing operation throws its code; the run catches it once and hands it to
// raise_error together with the pgm-ctr of the call that was under way.
struct RunError {
    uint16_t code;
};

}  // namespace numlines
