/*
 * Turns a DOS path into a host path by walking its components from left to right and asking the
 * host file system about each. The path built so far is the directory in which the next component
 * is looked up, so a spelling settled early carries into every later step. An exact hit costs one
 * lstat; only a miss scans the directory. The first component that cannot be settled ends the walk
 * with a DOS answer and an empty path.
 */
#include "pc/host/dos_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "pc/machine.h"

namespace pc::host {

namespace {

// Folds ASCII letters only, whatever the locale; bytes above 127 must match exactly.
constexpr char fold_to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_case(std::string_view name) {
    std::string lowered(name);
    for (char& c : lowered) c = fold_to_lower(c);
    return lowered;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold_to_lower(a[i]) != fold_to_lower(b[i])) return false;
    }
    return true;
}

// An empty directory stands for the current one, so the result stays relative; the root's own
// slash is not doubled.
std::string join(const std::string& directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    if (directory.back() == '/') return directory + std::string(name);
    return directory + "/" + std::string(name);
}

// The host names of directory that equal name but for case; the all-lower-case spelling
// first, else the lowest in byte order, so the answer never depends on directory order.
std::optional<std::string> case_insensitive_match(const std::string& directory, std::string_view name) {
    // A directory that cannot be opened counts as holding no match, so the caller goes on as for a
    // missing name.
    DIR* stream = opendir(directory.empty() ? "." : directory.c_str());
    if (stream == nullptr) return std::nullopt;
    const std::string lowered = lower_case(name);
    std::optional<std::string> best;
    while (const dirent* entry = readdir(stream)) {
        const std::string_view candidate(entry->d_name);
        if (!equal_ignoring_case(candidate, name)) continue;
        // Nothing outranks this spelling, so the scan can stop here.
        if (candidate == lowered) {
            best = lowered;
            break;
        }
        // std::string compares as unsigned bytes.
        if (!best || candidate < std::string_view(*best)) best = std::string(candidate);
    }
    closedir(stream);
    return best;
}

struct Components {
    bool absolute = false;
    std::vector<std::string_view> names;
};

std::string_view without_trailing_blanks(std::string_view component) {
    while (!component.empty() && component.back() == ' ') component.remove_suffix(1);
    return component;
}

// The names are views into path and live only as long as its characters. There is always at least
// one: an empty path gives one empty name, and "A\" gives "A" and an empty name, which the
// resolver refuses.
Components split_components(std::string_view path) {
    Components result;
    if (!path.empty() && (path.front() == '\\' || path.front() == '/')) {
        result.absolute = true;
        path.remove_prefix(1);
    }
    for (;;) {
        const size_t separator = path.find_first_of("\\/");
        result.names.push_back(without_trailing_blanks(path.substr(0, separator)));
        if (separator == std::string_view::npos) break;
        path.remove_prefix(separator + 1);
    }
    return result;
}

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr DosAnswer dos_failure(uint16_t number) {
    return {DosAnswerKind::dos_error, static_cast<uint8_t>(number)};
}

}  // namespace

ResolvedName resolve_dos_name(std::string_view dos_name, DosCall call) {
    // DOS reads a name up to its NUL.
    dos_name = dos_name.substr(0, dos_name.find('\0'));
    if (dos_name.size() >= 2 && dos_name[1] == ':' && is_drive_letter(dos_name[0])) {
        if (fold_to_lower(dos_name[0]) != 'c') return {{}, dos_failure(dos_error::invalid_drive)};
        // What follows may still be relative: C:A.TXT becomes A.TXT, while C:\A.TXT keeps its
        // leading separator.
        dos_name.remove_prefix(2);
    }
    const Components components = split_components(dos_name);
    std::string path = components.absolute ? "/" : "";
    for (size_t i = 0; i < components.names.size(); ++i) {
        const std::string_view name = components.names[i];
        const bool last = i + 1 == components.names.size();
        const NamePart part = last ? NamePart::last_component : NamePart::directory_component;
        // No file name, or two separators in a row.
        if (name.empty()) return {{}, dos_failure(dos_error::path_not_found)};
        const std::string exact = join(path, name);
        struct stat status {};
        // lstat does not follow links, so a symbolic link whose target is gone still counts as an
        // existing name.
        if (lstat(exact.c_str(), &status) == 0) {
            path = exact;
            continue;
        }
        const int host_error = errno;
        // Only a missing name is worth a scan; other errors, such as a denied search, are answered
        // at once.
        if (host_error != ENOENT) return {{}, dos_answer_for(host_error, call, part)};
        if (std::optional<std::string> match = case_insensitive_match(path, name)) {
            path = join(path, *match);
        } else if (last && call == DosCall::create) {
            // Creating C:\TMP\OUT.TXT where only /tmp exists: /TMP misses and matches tmp, then
            // OUT.TXT matches nothing, giving /tmp/out.txt.
            path = join(path, lower_case(name));
        } else {
            return {{}, dos_answer_for(ENOENT, call, part)};
        }
    }
    return {path, std::nullopt};
}

}  // namespace pc::host
