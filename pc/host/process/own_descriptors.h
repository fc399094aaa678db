#pragma once
// The descriptors the run keeps for itself (its wake-up event and pipes): never one of
// the three standard places, and never a file the run opens by name.

#include <sys/stat.h>

#include <cstddef>

namespace pc::host {

// Holds each closed standard descriptor (0, 1, 2) on the read end of a pipe without a
// writer, so that nothing the process opens later lands there: what goes to standard
// error never reaches a file or pipe of the run's own, a write there still fails as on
// a closed descriptor, and a read of standard input finds nothing. The held ones count
// as the run's own. Once, first thing in the process; false when the host could not
// give the descriptors for it.
bool hold_closed_standard_descriptors() noexcept;

// As many as the run holds at once: the pipe behind closed standard descriptors, the
// wake-up event, the interrupt requests' pipe (two ends), the terminal signals' pipe
// (two ends) and the screen thread's stop event.
inline constexpr size_t own_descriptor_slots = 7;

// Notes a descriptor as the run's own, or no longer. With every slot taken, or its
// file not to be looked at, the descriptor is not noted and a std::system_error (EMFILE
// for the slots) names it: a run that could not keep its own descriptors apart is not
// started.
void note_own_descriptor(int descriptor, const char* what);
void forget_own_descriptor(int descriptor) noexcept;

// Whether a name whose status (links followed) is `named` reaches what one of the
// run's own descriptors holds, through /dev/fd/N, /proc/self/fd/N, /dev/stdin or any
// link to them.
bool names_own_descriptor(const struct stat& named) noexcept;

}  // namespace pc::host
