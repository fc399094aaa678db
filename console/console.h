#pragma once
// The console driver: text straight into video memory, with its own logical cursor,
// wrapping and scrolling on 25 rows of which row 25 lies outside the scroll area.

#include <atomic>
#include <cstdint>
#include <span>

#include "numtext/string_space.h"
#include "pc/machine.h"

namespace numlines {

struct ModeParameters {
    uint8_t mode;
    uint8_t columns;
    uint8_t rows;
    uint16_t video_segment;
    uint16_t crtc_status_port;
    uint16_t page_size;
};

struct Console {
    uint8_t startup_mode = 3;
    uint8_t current_mode = 3;
    uint8_t active_page = 0;
    uint8_t visual_page = 0;
    uint8_t text_attribute = 0x07;
    uint8_t row = 0;     // 0-based
    uint8_t column = 0;  // 0-based
    uint16_t cursor_offset = 0;
    uint16_t saved_shape = 0x0607;
    uint16_t page_offset = 0;
    ModeParameters mode_parameters{3, 80, 25, 0xB800, 0x3DA, 0x1000};
    bool snow_check = false;
    std::atomic<bool> break_pending{false};  // set by keyboard_hook
};

struct System;

void console_init(System& system);
void console_put(System& system, std::span<const uint8_t> bytes);
void console_newline(System& system);
// The progress text: break check, pre-wrap, then the text; consumes the value.
void console_write(System& system, StringValue text);
void console_set_cursor(System& system, int16_t row, int16_t column);  // 1-based; 8000h keeps
void console_restore(System& system);

}  // namespace numlines
