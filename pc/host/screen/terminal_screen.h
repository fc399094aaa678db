#pragma once
// The controlling terminal as the PC's screen.

#include <memory>
#include <string>
#include <vector>

#include "pc/host/screen/host_screen.h"

namespace pc::host {

// The screen on /dev/tty, or nothing when the process has no controlling terminal or
// is not in its terminal's foreground process group. TERM and the locale in the
// environment tell how to draw.
std::unique_ptr<HostScreen> open_terminal_screen(VideoMemory& video, const std::vector<std::string>& environment);

}  // namespace pc::host
