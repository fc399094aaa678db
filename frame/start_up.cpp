#include "frame/start_up.h"

#include <algorithm>
#include <string_view>

#include "console/console.h"
#include "frame/env_lookup.h"
#include "frame/hooks.h"
#include "frame/system.h"
#include "frame/timer_speaker.h"
#include "numbering/numbering_run.h"
#include "numtext/fp_mode.h"
#include "pc/fp_unit.h"

namespace numlines {

namespace {

constexpr uint8_t oldest_supported_dos = 2;
constexpr uint16_t largest_block = 0xFFFF;
constexpr uint16_t minimum_paragraphs = 2271;  // PSP, program, stack, data and 48 bytes of string space
constexpr uint32_t string_space_at_minimum = 48;
constexpr uint32_t paragraph_bytes = 16;
constexpr uint8_t mono_text_mode = 7;
constexpr uint8_t normal_attribute = 0x07;

constexpr std::string_view old_dos_message = "Requires DOS #2.XX/3.XX";
constexpr std::string_view small_memory_message = "Program too big to fit in memory";

// A refused start writes its message at the cursor, with no line break, straight
// into video memory: the console is not set up yet.
void write_at_cursor(pc::Machine& machine, std::string_view message) {
    const pc::VideoModeInfo mode = machine.bios().video_get_mode();
    const pc::CursorInfo cursor = machine.bios().video_get_cursor(mode.page);
    const uint16_t columns = mode.columns == 40 ? 40 : 80;
    const uint16_t page_size = columns == 40 ? 0x0800 : 0x1000;
    const uint16_t segment =
        mode.mode == mono_text_mode ? pc::VideoMemory::mono_segment : pc::VideoMemory::colour_segment;
    uint16_t offset = static_cast<uint16_t>(page_size * mode.page + (cursor.row * columns + cursor.column) * 2);
    for (const char c : message) {
        machine.video().store(segment, offset, static_cast<uint16_t>((normal_attribute << 8) | static_cast<uint8_t>(c)));
        offset = static_cast<uint16_t>(offset + 2);
    }
    const uint16_t end_column = static_cast<uint16_t>(cursor.column + message.size());
    machine.bios().video_set_cursor_position(mode.page,
                                      static_cast<uint8_t>(std::min<int>(cursor.row + end_column / columns, 24)),
                                      static_cast<uint8_t>(end_column % columns));
}

// The hooks come off again and the process ends; no file is touched.
[[noreturn]] void refuse(System& system, std::string_view message) {
    write_at_cursor(system.machine, message);
    remove_hooks(system);
    system.machine.dos().terminate(1);
}

constexpr CoprocessorSetting coprocessor_setting(EnvSetting setting) {
    switch (setting) {
    case EnvSetting::yes:
        return CoprocessorSetting::yes;
    case EnvSetting::no:
        return CoprocessorSetting::no;
    case EnvSetting::not_set:
        break;
    }
    return CoprocessorSetting::not_set;
}

// The block grows to the largest size DOS allows; its size decides string space.
uint16_t claim_memory_block(System& system) {
    pc::Machine& machine = system.machine;
    const pc::DosReply largest = machine.dos().resize_block(system.frame.psp_segment, largest_block);
    const uint16_t paragraphs = largest.carry ? largest.ax : largest_block;
    machine.dos().resize_block(system.frame.psp_segment, paragraphs);
    return paragraphs;
}

}  // namespace

void start_up(System& system) {
    pc::Machine& machine = system.machine;
    FrameState& frame = system.frame;
    frame.psp_segment = machine.dos().psp_segment();

    // The probe: nothing is shown and no vector changes.
    const EnvSetting coprocessor_wanted = env_lookup(machine.dos().environment(), "87");
    frame.dos_version = machine.dos().version();
    frame.processor_286_or_later = machine.processor().is_286_or_later();
    pc::FpUnit& unit = choose_fp_unit(machine, coprocessor_setting(coprocessor_wanted));
    frame.coprocessor_used = &unit != &machine.processor().software_fp_unit();
    select_fp_unit(system.fp, unit);
    // The CGASNOWCHK setting and the display adapter.
    detect_display(system.machine, system.console);

    install_hooks(system);

    if (frame.dos_version.major < oldest_supported_dos) refuse(system, old_dos_message);
    const uint16_t paragraphs = claim_memory_block(system);
    if (paragraphs < minimum_paragraphs) refuse(system, small_memory_message);

    frame.string_space_size =
        std::min<uint32_t>(StringSpace::max_size, string_space_at_minimum + (static_cast<uint32_t>(paragraphs) -
                                                                             minimum_paragraphs) * paragraph_bytes);
    console_init(system.machine, system.console);
    system.files.serial_ports[0].prepare(machine, SerialPortId::com1);
    system.files.serial_ports[1].prepare(machine, SerialPortId::com2);
    standard_timer_and_quiet_speaker(system.machine, system.hooked.saved_timer);
    // String space, with the empty file table in its bookkeeping.
    system.strings.reset(frame.string_space_size);
    numbering_run(system);
}

}  // namespace numlines
