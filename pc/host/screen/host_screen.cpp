/*
 * Picks the screen for the process: the terminal screen if one can be opened, otherwise the one
 * that writes to standard error.
 */
#include "pc/host/screen/host_screen.h"

#include "pc/host/screen/standard_error_screen.h"
#include "pc/host/screen/terminal_screen.h"

namespace pc::host {

std::unique_ptr<HostScreen> HostScreen::open(VideoMemory& video, const std::vector<std::string>& environment) {
    if (std::unique_ptr<HostScreen> terminal = open_terminal_screen(video, environment)) return terminal;
    return open_standard_error_screen(video);
}

}  // namespace pc::host
