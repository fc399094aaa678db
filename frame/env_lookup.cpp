#include "frame/env_lookup.h"

#include <array>
#include <cstring>

namespace numlines {

namespace {

bool ends_name(uint8_t byte) { return byte == '=' || byte == ' '; }

struct ValueMeaning {
    uint8_t first_character;
    EnvSetting setting;
};

constexpr std::array<ValueMeaning, 3> value_meanings{{
    {'T', EnvSetting::yes},
    {'Y', EnvSetting::yes},
    {'F', EnvSetting::no},
}};

uint8_t fold_upper(uint8_t byte) { return byte >= 'a' && byte <= 'z' ? static_cast<uint8_t>(byte - 0x20) : byte; }

}  // namespace

EnvSetting env_lookup(std::span<const uint8_t> environment, std::string_view name) {
    size_t name_length = 0;
    while (name_length < name.size() && !ends_name(static_cast<uint8_t>(name[name_length]))) ++name_length;

    // String by string, each found whole by its NUL: the block is the whole host
    // environment, looked through at every start. A block cut short without its
    // closing empty string ends the search just the same.
    const uint8_t* at = environment.data();
    const uint8_t* const end = at + environment.size();
    while (at != end && *at != 0) {
        const auto* terminator = static_cast<const uint8_t*>(std::memchr(at, 0, static_cast<size_t>(end - at)));
        const uint8_t* const string_end = terminator != nullptr ? terminator : end;
        const auto length = static_cast<size_t>(string_end - at);
        const auto byte_at = [&](size_t index) -> uint8_t { return index < length ? at[index] : 0; };
        const uint8_t next = byte_at(name_length);
        if (length >= name_length && std::memcmp(at, name.data(), name_length) == 0 && (next == 0 || ends_name(next))) {
            if (next == 0) return EnvSetting::not_set;  // the bare name
            const uint8_t first = fold_upper(byte_at(name_length + 1));
            for (const ValueMeaning& meaning : value_meanings) {
                if (meaning.first_character == first) return meaning.setting;
            }
            return EnvSetting::not_set;
        }
        if (string_end == end) break;
        at = string_end + 1;
    }
    return EnvSetting::not_set;
}

}  // namespace numlines
