#include "frame/start_up.h"

#include <algorithm>
#include <string_view>

#include "console/console.h"
#include "frame/hooks.h"
#include "frame/system.h"
#include "numbering/numbering_run.h"
#include "numtext/fp_mode.h"

namespace numlines {

namespace {

constexpr uint16_t minimum_paragraphs = 2271;  // PSP, program, stack, data and 48 bytes of string space
constexpr uint32_t string_space_at_minimum = 48;

// A refused start writes its message at the cursor, with no line break, straight
// into video memory: the console is not set up yet.
[[noreturn]] void refuse(System& system, std::string_view message) {
    pc::Machine& machine = system.machine;
    const pc::VideoModeInfo mode = machine.video_get_mode();
    const pc::CursorInfo cursor = machine.video_get_cursor(mode.page);
    const uint16_t segment = mode.mode == 7 ? pc::VideoMemory::mono_segment : pc::VideoMemory::colour_segment;
    uint16_t offset = static_cast<uint16_t>(0x1000 * mode.page + (cursor.row * 80 + cursor.column) * 2);
    for (const char c : message) {
        machine.video().store(segment, offset, static_cast<uint16_t>(0x0700 | static_cast<uint8_t>(c)));
        offset = static_cast<uint16_t>(offset + 2);
    }
    const uint16_t end_column = static_cast<uint16_t>(cursor.column + message.size());
    machine.video_set_cursor_position(mode.page, static_cast<uint8_t>(std::min<int>(cursor.row + end_column / 80, 24)),
                                      static_cast<uint8_t>(end_column % 80));
    remove_hooks(system);
    machine.dos_terminate(1);
}

}  // namespace

void start_up(System& system) {
    pc::Machine& machine = system.machine;

    const pc::DosVersion version = machine.dos_version();
    select_fp_unit(system.fp, machine.coprocessor() ? *machine.coprocessor() : machine.software_fp_unit());

    install_hooks(system);

    if (version.major < 2) refuse(system, "Requires DOS #2.XX/3.XX");
    const pc::DosReply largest = machine.dos_resize_block(machine.psp_segment(), 0xFFFF);
    const uint16_t paragraphs = largest.carry ? largest.ax : 0xFFFF;
    machine.dos_resize_block(machine.psp_segment(), paragraphs);
    if (paragraphs < minimum_paragraphs) refuse(system, "Program too big to fit in memory");
    system.frame.string_space_size = std::min<uint32_t>(
        StringSpace::max_size, string_space_at_minimum + (static_cast<uint32_t>(paragraphs) - minimum_paragraphs) * 16);

    console_init(system);
    system.files.serial_ports[0].prepare(machine, SerialPortId::com1);
    system.files.serial_ports[1].prepare(machine, SerialPortId::com2);
    system.strings.reset(system.frame.string_space_size);
    numbering_run(system);
}

}  // namespace numlines
