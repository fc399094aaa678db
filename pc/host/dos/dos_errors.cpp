/*
 * Turns a host errno value into the answer a DOS program gets: a DOS error number, a critical
 * error with its class, or a short count. The errno, the file call that met it and the part of the
 * name concerned together select a row of a constant table, searched from the top, and a fixed
 * fallback answers when no row fits. No state is kept, so equal arguments give equal answers.
 */
#include "pc/host/dos/dos_errors.h"

#include <array>
#include <cerrno>

#include "pc/machine.h"

namespace pc::host {

namespace {

using CallSet = uint8_t;

// The enumerator's value is the bit's position, so it must stay below 8: the cast would drop a
// higher bit, and such a call would match no row, not even those marked any_call.
constexpr CallSet call_bit(FileFunction call) { return static_cast<CallSet>(1U << static_cast<unsigned>(call)); }

constexpr CallSet any_call = 0xFF;
constexpr CallSet read_call = call_bit(FileFunction::read);
constexpr CallSet write_call = call_bit(FileFunction::write);
constexpr CallSet create_call = call_bit(FileFunction::create);
// An open asks for write access only when it means to write, so it meets a
// read-only file system where a create or a write would.
constexpr CallSet writing_calls =
    call_bit(FileFunction::create) | call_bit(FileFunction::write) | call_bit(FileFunction::open);

// The first three fields are conditions that must all hold for the row to apply; the last is the
// answer it gives.
struct HostErrorMapping {
    int host_error;
    CallSet calls;
    NamePart part;
    DosAnswer answer;
};

constexpr DosAnswer error(uint16_t number) { return {DosAnswerKind::dos_error, static_cast<uint8_t>(number)}; }
constexpr DosAnswer critical(uint8_t error_class) { return {DosAnswerKind::critical_error, error_class}; }
// The kind says it all here; the zero carries no error number.
constexpr DosAnswer short_count{DosAnswerKind::short_count, 0};

// First matching row wins; a condition missing here is DOS error 1.
constexpr std::array host_error_table = {
    HostErrorMapping{ENOENT, any_call, NamePart::last_component, error(dos_error::file_not_found)},
    HostErrorMapping{ENOENT, any_call, NamePart::directory_component, error(dos_error::path_not_found)},
    HostErrorMapping{ENOTDIR, any_call, NamePart::any, error(dos_error::path_not_found)},
    HostErrorMapping{ENAMETOOLONG, any_call, NamePart::any, error(dos_error::path_not_found)},
    HostErrorMapping{ELOOP, any_call, NamePart::any, error(dos_error::path_not_found)},
    HostErrorMapping{EMFILE, any_call, NamePart::any, error(dos_error::too_many_open_files)},
    HostErrorMapping{ENFILE, any_call, NamePart::any, error(dos_error::too_many_open_files)},
    HostErrorMapping{EACCES, any_call, NamePart::any, error(dos_error::access_denied)},
    HostErrorMapping{EPERM, any_call, NamePart::any, error(dos_error::access_denied)},
    HostErrorMapping{EISDIR, any_call, NamePart::any, error(dos_error::access_denied)},
    HostErrorMapping{ETXTBSY, any_call, NamePart::any, error(dos_error::access_denied)},
    HostErrorMapping{ENOMEM, any_call, NamePart::any, error(dos_error::insufficient_memory)},
    HostErrorMapping{EROFS, writing_calls, NamePart::any, critical(critical_class::write_protected)},
    HostErrorMapping{ENXIO, any_call, NamePart::any, critical(critical_class::drive_not_ready)},
    HostErrorMapping{ENODEV, any_call, NamePart::any, critical(critical_class::drive_not_ready)},
    HostErrorMapping{ENOMEDIUM, any_call, NamePart::any, critical(critical_class::drive_not_ready)},
    HostErrorMapping{EIO, read_call, NamePart::any, critical(critical_class::read_fault)},
    HostErrorMapping{EIO, write_call, NamePart::any, critical(critical_class::write_fault)},
    // A create with no free directory entry left is refused as on a full DOS directory.
    HostErrorMapping{ENOSPC, create_call, NamePart::any, error(dos_error::access_denied)},
    HostErrorMapping{EDQUOT, create_call, NamePart::any, error(dos_error::access_denied)},
    // A full disk is a short count, never an error, as DOS reports it.
    HostErrorMapping{ENOSPC, write_call, NamePart::any, short_count},
    HostErrorMapping{EDQUOT, write_call, NamePart::any, short_count},
    HostErrorMapping{EFBIG, write_call, NamePart::any, short_count},
};

// Reached, for example, by EIO on an open, since the EIO rows cover reads and writes alone.
constexpr DosAnswer anything_else = error(dos_error::invalid_function);

}  // namespace

DosAnswer dos_answer_for(int host_error, FileFunction call, NamePart part) {
    for (const HostErrorMapping& row : host_error_table) {
        // ENOSPC on a write passes over the create row, whose set lacks the write bit, and stops
        // at the short count. The wildcard works from the row's side: a caller passing
        // NamePart::any with ENOENT fits neither ENOENT row and gets the fallback.
        if (row.host_error == host_error && (row.calls & call_bit(call)) != 0 &&
            (row.part == NamePart::any || row.part == part)) {
            return row.answer;
        }
    }
    return anything_else;
}

}  // namespace pc::host
