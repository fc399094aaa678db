#pragma once
// Text for standard error, written whole unless standard error refuses it. Only
// async-signal-safe calls.

#include <string_view>

namespace pc::host {

void write_to_standard_error(std::string_view text) noexcept;

}  // namespace pc::host
