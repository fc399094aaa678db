#pragma once
// The host's environment as the process got it, NAME=value strings.

#include <string>
#include <string_view>
#include <vector>

namespace pc::host {

// The value of the first entry with that name; empty when there is none.
inline std::string_view environment_value(const std::vector<std::string>& environment, std::string_view name) {
    for (const std::string& entry : environment) {
        const std::string_view text(entry);
        if (text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=') {
            return text.substr(name.size() + 1);
        }
    }
    return {};
}

}  // namespace pc::host
