#pragma once
// The BIOS room: the video services (INT 10h), the equipment word (INT 11h), the
// keyboard buffer (INT 16h), the time of day (INT 1Ah) and the BIOS data area.

#include <cstdint>
#include <span>

namespace pc {

// BIOS video function 12h with BL = 10h: what an EGA (or VGA) answers.
struct EgaInfo {
    uint8_t bh = 0, bl = 0x10, ch = 0, cl = 0;
};

// BIOS video function 1Ah with AL = 00h.
struct DisplayCombination {
    uint8_t al = 0, bl = 0;
};

struct VideoModeInfo {  // BIOS video function 0Fh
    uint8_t mode = 3;
    uint8_t columns = 80;
    uint8_t page = 0;
};

struct CursorInfo {  // BIOS video function 03h
    uint16_t shape = 0x0607;
    uint8_t row = 0;
    uint8_t column = 0;
};

// BIOS data area offsets (segment 0040h).
namespace bios_data {
inline constexpr uint16_t com1_base = 0x00;
inline constexpr uint16_t com2_base = 0x02;
inline constexpr uint16_t shift_flags = 0x17;
}  // namespace bios_data

class Bios {
public:
    Bios(const Bios&) = delete;
    Bios& operator=(const Bios&) = delete;

    virtual VideoModeInfo video_get_mode() = 0;                                            // 10h/0Fh
    virtual CursorInfo video_get_cursor(uint8_t page) = 0;                                 // 10h/03h
    virtual void video_set_cursor_shape(uint16_t shape) = 0;                               // 10h/01h
    virtual void video_set_cursor_position(uint8_t page, uint8_t row, uint8_t column) = 0;  // 10h/02h
    virtual void video_set_mode(uint8_t mode) = 0;                                         // 10h/00h
    virtual void video_set_palette(std::span<const uint8_t, 17> registers) = 0;           // 10h/1002h
    virtual EgaInfo video_ega_info() = 0;                                                  // 10h/12h BL=10h
    virtual DisplayCombination video_display_combination() = 0;                            // 10h/1A00h
    // Lets the machine bring its display up to date with video memory, e.g. before a wait.
    virtual void video_flush() {}
    virtual uint16_t equipment_word() = 0;                                                 // 11h
    virtual bool keyboard_key_waiting() = 0;                                               // 16h/01h
    virtual uint16_t keyboard_read_key() = 0;                                              // 16h/00h
    virtual uint32_t time_of_day_ticks() = 0;                                              // 1Ah/00h
    virtual uint8_t data_byte(uint16_t offset) = 0;
    virtual uint16_t data_word(uint16_t offset) = 0;

protected:
    Bios() = default;
    ~Bios() = default;
};

}  // namespace pc
