#pragma once
// The descriptors the run keeps for itself (its wake-up event and pipes): never one of
// the three standard places, and never a file the run opens by name.

#include <string>

namespace pc::host {

// Holds each closed standard descriptor (0, 1, 2) on the read end of a pipe without a
// writer, so that nothing the process opens later lands there: what goes to standard
// error never reaches a file or pipe of the run's own, a write there still fails as on
// a closed descriptor, and a read of standard input finds nothing. The held ones count
// as the run's own. Once, first thing in the process; false when the host could not
// give the descriptors for it.
bool hold_closed_standard_descriptors() noexcept;

// Notes a descriptor as the run's own, or no longer; a few at a time (eight).
void note_own_descriptor(int descriptor) noexcept;
void forget_own_descriptor(int descriptor) noexcept;

// Whether the host path reaches what one of the run's own descriptors holds, through
// /dev/fd/N, /proc/self/fd/N, /dev/stdin or any link to them.
bool names_own_descriptor(const std::string& host_path) noexcept;

}  // namespace pc::host
