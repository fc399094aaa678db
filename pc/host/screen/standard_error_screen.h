#pragma once
// The screen of a run with no terminal to show it on, or that lost its terminal to
// the background: standard error gets the rows the run wrote, at the end.

#include <memory>

#include "pc/host/screen/host_screen.h"

namespace pc::host {

std::unique_ptr<HostScreen> open_standard_error_screen(VideoMemory& video);

// The rows the run wrote, as text on standard error; allocates nothing, so a fatal
// signal's handler may show them.
void show_screen_on_standard_error(const VideoMemory& video) noexcept;

}  // namespace pc::host
