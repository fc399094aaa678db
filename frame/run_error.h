#pragma once
#include <cstdint>

namespace numlines {

// A failing operation throws its code; the run catches it once and hands it to
// raise_error together with the pgm-ctr of the call that was under way.
struct RunError {
    uint16_t code;
};

// Every code the system reports, named for what went wrong. Throwers, the error
// report and the tests all use these names, so a number is written only here.
namespace error_code {
inline constexpr uint16_t bad_argument = 5;            // a position, code, row, column or size out of range
inline constexpr uint16_t overflow = 6;                // no digits for a value; a trapped overflow
inline constexpr uint16_t out_of_memory = 7;           // DOS error 8
inline constexpr uint16_t division_by_zero = 11;       // a trapped division; a stray divide error
inline constexpr uint16_t out_of_string_space = 14;    // string space cannot hold a value or entry
inline constexpr uint16_t string_too_long = 15;        // a value longer than 32,767 characters
inline constexpr uint16_t device_timeout = 24;         // a serial port's handshake lines stay down
inline constexpr uint16_t out_of_paper = 27;           // critical-error class 9
inline constexpr uint16_t device_fault = 51;           // a DOS error or critical class without its own code
inline constexpr uint16_t file_not_found = 53;         // DOS errors 2, 15 and 18
inline constexpr uint16_t bad_file_mode = 54;          // a bad mode, or a file number not open as needed
inline constexpr uint16_t file_already_open = 55;      // the file number or the serial port is taken
inline constexpr uint16_t device_io_error = 57;        // critical classes 1 and 12; a serial line error
inline constexpr uint16_t disk_full = 61;              // DOS wrote fewer bytes than asked
inline constexpr uint16_t input_past_end = 62;         // a line read at the end of the data
inline constexpr uint16_t bad_file_name = 64;          // an empty name; unreadable serial options
inline constexpr uint16_t too_many_files = 67;         // DOS error 4
inline constexpr uint16_t device_unavailable = 68;     // a serial port the machine does not have
inline constexpr uint16_t receive_overflow = 69;       // a serial receive queue overflowed
inline constexpr uint16_t write_protected = 70;        // critical-error class 0
inline constexpr uint16_t drive_not_ready = 71;        // critical-error class 2
inline constexpr uint16_t disk_media_error = 72;       // critical classes 4, 6, 7, 8, 10 and 11
inline constexpr uint16_t not_same_device = 74;        // DOS error 17
inline constexpr uint16_t access_denied = 75;          // DOS errors 5 and 16
inline constexpr uint16_t path_not_found = 76;         // DOS error 3
}  // namespace error_code

}  // namespace numlines
