#pragma once
// DOS names to host paths, as a DOS user expects them on a case-sensitive file system.
// One resolver serves every file call, so two calls never spell one name differently.

#include <optional>
#include <string>
#include <string_view>

#include "pc/host/dos_errors.h"

namespace pc::host {

struct ResolvedName {
    std::string host_path;            // relative to the current directory unless absolute
    std::optional<DosAnswer> failure;  // set when the name leads nowhere
};

// `\` and `/` separate components; a leading C: is the current drive, any other drive
// letter is DOS error 15. Each component matches a host name exactly if one exists,
// else case-insensitively (a to z), the all-lower-case spelling first, then byte order.
// Trailing blanks of a component do not count. For DosCall::create the last component
// may be new, and is then spelt in lower case; for any other call it must exist.
ResolvedName resolve_dos_name(std::string_view dos_name, DosCall call);

}  // namespace pc::host
