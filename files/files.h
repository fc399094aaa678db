#pragma once
// The file work's own state, and the view of the run's state that file work takes.

#include <array>
#include <cstdint>

#include "console/console.h"
#include "files/critical_error_handler.h"
#include "files/serial_port.h"
#include "numtext/string_space.h"
#include "pc/machine.h"

namespace numlines {

struct Files {
    CriticalErrorHandler critical_error_handler;
    std::array<SerialPort, 2> serial_ports;  // COM1 and COM2, prepared at start-up
    // The prepared file name (at most 255 characters and a 00h); read_line builds its line here too.
    std::array<uint8_t, 256> name_work_area{};
};

// What opening, reading, writing and closing use together: the machine, string space
// (which holds the file table and the buffers), the files' own state, and the console,
// whose break flags cut a read short.
struct FileServices {
    pc::Machine& machine;
    StringSpace& strings;
    Files& files;
    Console& console;
};

}  // namespace numlines
