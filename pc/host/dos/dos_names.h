#pragma once
// DOS names to host paths, as a DOS user expects them on a case-sensitive file system.
// One resolver serves every file call, so two calls never spell one name differently.

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "pc/host/dos/dos_errors.h"

namespace pc::host {

struct ResolvedName {
    std::string host_path;            // relative to the current directory unless absolute
    std::optional<DosAnswer> failure;  // set when the name leads nowhere
    // The status of what host_path reaches, links followed, when the lookup that found
    // the last component took it; the caller looks for itself otherwise.
    std::optional<struct stat> reached;
};

// `\` and `/` separate components; a leading C: is the current drive, any other drive
// letter is DOS error 15. Each component is looked for as its all-lower-case spelling,
// then its upper-case one, each without a listing, and only then as any other mix of
// case (a to z), the first in byte order. Trailing blanks of a component do not
// count, nor does a trailing dot ("NAME." is NAME). For FileFunction::create the last
// component may be new, and is then spelt in lower case; for any other call it must
// exist. A listing that fails for want of a handle is DOS error 4.
ResolvedName resolve_dos_name(std::string_view dos_name, FileFunction call);

}  // namespace pc::host
