#pragma once
// What DOS reports for a condition the host meets during a DOS call.

#include <cstdint>

namespace pc::host {

// The DOS call during which the host condition arose.
enum class FileFunction : uint8_t { open, create, close, read, write, seek };

// Where in a name a missing entry lies: only the last component may be a missing file.
enum class NamePart : uint8_t { any, last_component, directory_component };

enum class DosAnswerKind : uint8_t {
    dos_error,       // carry set, the DOS error number in AX
    critical_error,  // vector 24h entered with this class
    short_count,     // no error: the call answers the count that fitted
};

struct DosAnswer {
    DosAnswerKind kind = DosAnswerKind::dos_error;
    uint8_t value = 0;  // the DOS error number or the critical-error class
    friend constexpr bool operator==(const DosAnswer&, const DosAnswer&) = default;
};

// DOS errors the host DOS gives for its own rules rather than for a host errno.
namespace host_dos_error {
inline constexpr uint8_t invalid_access_code = 12;
}  // namespace host_dos_error

// The answer for errno host_error met by call; part says which name component was missing.
DosAnswer dos_answer_for(int host_error, FileFunction call, NamePart part = NamePart::last_component);

}  // namespace pc::host
