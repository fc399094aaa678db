#pragma once
// Yes/no settings in the DOS environment block, read the way the run-time reads them:
// only the first character of the value counts.

#include <cstdint>
#include <span>
#include <string_view>

namespace numlines {

enum class EnvSetting { not_set, yes, no };

// `environment` is the block of NUL-terminated strings that ends with an empty one.
// The name is compared byte for byte, case included; a "=" or a blank ends it.
EnvSetting env_lookup(std::span<const uint8_t> environment, std::string_view name);

}  // namespace numlines
