/*
 * Walks the environment block string by string and turns the first character of the named value
 * into a setting. The first string whose name matches settles the answer, even when its value is
 * not recognised or a later string repeats the name.
 */
#include "frame/env_lookup.h"

#include <array>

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

    // A block cut short without its closing empty string ends the search just the same.
    const auto byte_at = [&](size_t index) -> uint8_t { return index < environment.size() ? environment[index] : 0; };
    size_t start = 0;
    while (byte_at(start) != 0) {
        size_t matched = 0;
        while (matched < name_length && byte_at(start + matched) == static_cast<uint8_t>(name[matched])) ++matched;
        // With the name 87, the string 87=yes gives matched 2 and next '=', so the value starts at
        // start + 3, where y folds to Y and means yes. In 870=Y next is '0', and the string is
        // passed over.
        const uint8_t next = byte_at(start + matched);
        if (matched == name_length && (next == 0 || ends_name(next))) {
            if (next == 0) return EnvSetting::not_set;  // the bare name
            const uint8_t first = fold_upper(byte_at(start + matched + 1));
            for (const ValueMeaning& meaning : value_meanings) {
                if (meaning.first_character == first) return meaning.setting;
            }
            return EnvSetting::not_set;
        }
        while (byte_at(start) != 0) ++start;
        // Steps over the NUL; another NUL here is the empty string that ends the block.
        ++start;
    }
    return EnvSetting::not_set;
}

}  // namespace numlines
