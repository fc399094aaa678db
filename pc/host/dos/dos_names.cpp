#include "pc/host/dos/dos_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <vector>

#include "pc/machine.h"

namespace pc::host {

namespace {

constexpr char fold_to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_case(std::string_view name) {
    std::string lowered(name);
    for (char& c : lowered) c = fold_to_lower(c);
    return lowered;
}

constexpr char fold_to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper_case(std::string_view name) {
    std::string raised(name);
    for (char& c : raised) c = fold_to_upper(c);
    return raised;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold_to_lower(a[i]) != fold_to_lower(b[i])) return false;
    }
    return true;
}

std::string join(const std::string& directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    if (directory.back() == '/') return directory + std::string(name);
    return directory + "/" + std::string(name);
}

constexpr DosAnswer dos_failure(uint16_t number) {
    return {DosAnswerKind::dos_error, static_cast<uint8_t>(number)};
}

// What a listing of a directory found for a name.
struct ListedMatch {
    std::optional<std::string> name;
    std::optional<DosAnswer> failure;
};

// The host name of directory that equals name but for case, the first in byte order,
// so the answer never depends on directory order. A directory that may not be listed
// holds no such name; one that cannot be listed for want of a handle is DOS's "too
// many open files", never "no such name".
ListedMatch case_insensitive_match(const std::string& directory, std::string_view name) {
    DIR* stream = opendir(directory.empty() ? "." : directory.c_str());
    if (stream == nullptr) {
        if (errno == EMFILE || errno == ENFILE) return {std::nullopt, dos_failure(dos_error::too_many_open_files)};
        if (errno == ENOMEM) return {std::nullopt, dos_failure(dos_error::insufficient_memory)};
        return {};
    }
    std::optional<std::string> best;
    while (const dirent* entry = readdir(stream)) {
        const std::string_view candidate(entry->d_name);
        if (!equal_ignoring_case(candidate, name)) continue;
        // std::string compares as unsigned bytes.
        if (!best || candidate < std::string_view(*best)) best = std::string(candidate);
    }
    closedir(stream);
    return {best, std::nullopt};
}

struct Components {
    bool absolute = false;
    std::vector<std::string_view> names;
};

std::string_view without_trailing_blanks(std::string_view component) {
    while (!component.empty() && component.back() == ' ') component.remove_suffix(1);
    return component;
}

// Trailing blanks do not count, and "NAME." is NAME without an extension. A component
// of dots alone (".", "..") stays as it is.
std::string_view dos_component(std::string_view component) {
    component = without_trailing_blanks(component);
    if (component.size() > 1 && component.back() == '.' &&
        component.find_first_not_of('.') != std::string_view::npos) {
        component = without_trailing_blanks(component.substr(0, component.size() - 1));
    }
    return component;
}

Components split_components(std::string_view path) {
    Components result;
    if (!path.empty() && (path.front() == '\\' || path.front() == '/')) {
        result.absolute = true;
        path.remove_prefix(1);
    }
    for (;;) {
        const size_t separator = path.find_first_of("\\/");
        result.names.push_back(dos_component(path.substr(0, separator)));
        if (separator == std::string_view::npos) break;
        path.remove_prefix(separator + 1);
    }
    return result;
}

ResolvedName refused(std::optional<DosAnswer> failure) { return {{}, failure, std::nullopt}; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

ResolvedName resolve_dos_name(std::string_view dos_name, FileFunction call) {
    // DOS reads a name up to its NUL.
    dos_name = dos_name.substr(0, dos_name.find('\0'));
    if (dos_name.size() >= 2 && dos_name[1] == ':' && is_drive_letter(dos_name[0])) {
        if (fold_to_lower(dos_name[0]) != 'c') return refused(dos_failure(dos_error::invalid_drive));
        dos_name.remove_prefix(2);
    }
    const Components components = split_components(dos_name);
    std::string path = components.absolute ? "/" : "";
    std::optional<struct stat> reached;
    for (size_t i = 0; i < components.names.size(); ++i) {
        const std::string_view name = components.names[i];
        const bool last = i + 1 == components.names.size();
        const NamePart part = last ? NamePart::last_component : NamePart::directory_component;
        // No file name, or two separators in a row.
        if (name.empty()) return refused(dos_failure(dos_error::path_not_found));
        // The two spellings a DOS name most often has on the host are tried without a
        // listing, so a directory that may be entered but not listed still finds them.
        const std::array<std::string, 2> spellings = {lower_case(name), upper_case(name)};
        bool found = false;
        for (size_t k = 0; k < spellings.size() && (k == 0 || spellings[k] != spellings[0]); ++k) {
            const std::string candidate = join(path, spellings[k]);
            struct stat status {};
            // The last component is looked at through its links first: what it reaches
            // is what the caller asks next, and where that exists the name does too.
            if (last && stat(candidate.c_str(), &status) == 0) {
                path = candidate;
                reached = status;
                found = true;
                break;
            }
            if (lstat(candidate.c_str(), &status) == 0) {
                path = candidate;
                found = true;
                break;
            }
            if (errno != ENOENT) return refused(dos_answer_for(errno, call, part));
        }
        if (found) continue;
        ListedMatch match = case_insensitive_match(path, name);
        if (match.failure) return refused(match.failure);
        if (match.name) {
            path = join(path, *match.name);
        } else if (last && call == FileFunction::create) {
            path = join(path, lower_case(name));
        } else {
            return refused(dos_answer_for(ENOENT, call, part));
        }
    }
    return {path, std::nullopt, reached};
}

}  // namespace pc::host
