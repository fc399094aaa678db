// numlines: numbers the lines of a text file into "outfile.txt".

#include <cstdio>
#include <string_view>

#include "frame/start_up.h"
#include "frame/system.h"
#include "pc/host/process/host_main.h"

// Built with the bulk lane unless told otherwise.
#ifndef NUMLINES_BULK_LANE
#define NUMLINES_BULK_LANE 1
#endif

namespace {

constexpr std::string_view usage_text =
    "Usage: numlines FILE\n"
    "Numbers the lines of the text file FILE into outfile.txt in the current directory:\n"
    "every line behind its number (at least three digits: 001, 002, ...) and a TAB,\n"
    "each record ended by CR LF. The number of the last line written shows on the screen.\n"
    "\n"
    "The whole command line is the name, as DOS passes it: at most 126 characters,\n"
    "upper-cased and matched to the host's names without regard to case. COM1: and\n"
    "COM2: name serial ports. A file called --help or --version is reached as ./--help.\n"
    "\n"
    "Exit status: 0 when the input was numbered to its end; 128 + n when signal n\n"
    "ended the run, a Ctrl+Break included (130 for Ctrl+C); the error code after an\n"
    "\"Error <code>  at pgm-ctr: <step>\" report (53 input missing, 61 disk full,\n"
    "75 access denied, ...); 99 when bytes already written were lost on their way to\n"
    "the disk (a \"data lost\" line on standard error); 1 when the start was refused.\n"
    "\n"
    "Full documentation: man numlines\n";

constexpr std::string_view version_text = "numlines " NUMLINES_VERSION "\n";

int print(std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Answered as every Linux tool answers them; any other command line is the input
    // name, so a file of either name is reached as ./--help.
    if (argc == 2 && std::string_view(argv[1]) == "--help") return print(usage_text);
    if (argc == 2 && std::string_view(argv[1]) == "--version") return print(version_text);
    return pc::host::host_main(argc, argv, [](pc::Machine& machine) {
        // Zero from the program's image, mapped with it: the start clears none of the
        // 64 KiB and touches only the pages used, and no allocation after the memory
        // check takes them.
        static constinit numlines::StringSpace strings;
        static numlines::System system(machine, strings);
        system.bulk_lane.enabled = NUMLINES_BULK_LANE != 0;
        numlines::start_up(system);
    });
}
