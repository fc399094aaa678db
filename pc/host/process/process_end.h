#pragma once
// The one way the host process ends: every end, the run's own, a break's, a fatal
// signal's and one with lost data, comes here once its close-down is done.

#include <cstdint>

namespace pc::host {

// How the process ends, and so what the number given with it is.
enum class ProcessEnd : uint8_t {
    normal,       // the run's return code, as the exit status
    after_break,  // the Ctrl+Break signal that stopped the run, which then ends it
    fatal,        // the fatal signal, which ends it once its fatal end has run
    lost_data,    // the write fault's status, whatever the run itself ended with
};

// Ends the process: by the exit status given, or by the signal given with its default
// action, as if no handler had been set. Async-signal-safe; from any thread.
[[noreturn]] void end_host_process(ProcessEnd how, int status_or_signal) noexcept;

}  // namespace pc::host
