#pragma once
// What DOS reports, as the RunError code the run reports for it.

#include <array>
#include <cstdint>

#include "frame/run_error.h"

namespace numlines {

// DOS error number (0 to 18) to RunError code; above 18 counts as 0.
inline constexpr std::array<uint16_t, 19> dos_error_codes = {
    error_code::device_fault,    // 0
    error_code::device_fault,    // 1 invalid function
    error_code::file_not_found,  // 2 file not found
    error_code::path_not_found,  // 3 path not found
    error_code::too_many_files,  // 4 no free handle
    error_code::access_denied,   // 5 access denied
    error_code::device_fault,    // 6 invalid handle
    error_code::device_fault,    // 7 memory blocks destroyed
    error_code::out_of_memory,   // 8 not enough memory
    error_code::device_fault,    // 9 invalid memory block
    error_code::device_fault,    // 10 bad environment
    error_code::device_fault,    // 11 bad format
    error_code::device_fault,    // 12 invalid access code
    error_code::device_fault,    // 13 invalid data
    error_code::device_fault,    // 14 reserved
    error_code::file_not_found,  // 15 invalid drive
    error_code::access_denied,   // 16 the current directory
    error_code::not_same_device, // 17 not the same device
    error_code::file_not_found,  // 18 no more files
};

// DOS critical-error class (0 to 15) to RunError code.
inline constexpr std::array<uint16_t, 16> critical_error_codes = {
    error_code::write_protected,   // 0 disk write-protected
    error_code::device_io_error,   // 1 unknown unit
    error_code::drive_not_ready,   // 2 drive not ready
    error_code::device_fault,      // 3 unknown command
    error_code::disk_media_error,  // 4 data error
    error_code::device_fault,      // 5 bad request length
    error_code::disk_media_error,  // 6 seek error
    error_code::disk_media_error,  // 7 unknown media
    error_code::disk_media_error,  // 8 sector not found
    error_code::out_of_paper,      // 9 printer out of paper
    error_code::disk_media_error,  // 10 write fault
    error_code::disk_media_error,  // 11 read fault
    error_code::device_io_error,   // 12 general failure
    error_code::device_fault,      // 13
    error_code::device_fault,      // 14
    error_code::device_fault,      // 15
};

constexpr uint16_t run_error_of_dos_error(uint16_t dos_error) {
    return dos_error_codes[dos_error < dos_error_codes.size() ? dos_error : 0];
}

}  // namespace numlines
