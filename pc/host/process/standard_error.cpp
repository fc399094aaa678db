/*
 * Loops over write(2) on descriptor 2, with none of stdio's buffers or locks.
 */
#include "pc/host/process/standard_error.h"

#include <unistd.h>

#include <cerrno>

namespace pc::host {

void write_to_standard_error(std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // Zero ends the loop too, since retrying without progress could spin forever.
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace pc::host
