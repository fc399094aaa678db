#pragma once
// Yes/no settings in the DOS environment block. Only the value's first character
// counts, in either case: T or Y is yes, F is no; any other value, none, or a missing
// name leaves the setting not set.

#include <cstdint>
#include <span>
#include <string_view>

namespace numlines {

enum class EnvSetting { not_set, yes, no };

// `environment` is the block of NUL-terminated strings that ends with an empty one.
// The name is compared byte for byte, case included; a "=" or a blank ends it.
EnvSetting env_lookup(std::span<const uint8_t> environment, std::string_view name);

}  // namespace numlines
