#pragma once
// The controlling terminal as the PC's screen.

#include <memory>

#include "pc/host/host_screen.h"

namespace pc::host {

// The screen on /dev/tty, or nothing when the process has no controlling terminal or
// is not in its terminal's foreground process group.
std::unique_ptr<HostScreen> open_terminal_screen(VideoMemory& video);

}  // namespace pc::host
