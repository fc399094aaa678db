// Name preparation, device detection and the host's name resolution over arbitrary
// names. The whole run goes on the in-memory machine, whose DOS also asks the host
// resolver, inside a scratch tree, how it would map each name it is given; the
// resolver only looks at directories, so nothing is opened or created on the host.
// A mapping must keep every path component, spelt as the name spells it but for
// case, trailing blanks and a trailing dot, and the output must stay "outfile.txt" in
// the current directory.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/host/dos/dos_names.h"
#include "support/sim_run.h"

namespace {

using pc::host::FileFunction;

constexpr size_t max_tail_length = 127;
constexpr size_t device_prefix_length = 5;
constexpr std::array<std::string_view, 8> device_names = {"KYBD:", "SCRN:", "NULL:", "LPT1:",
                                                          "LPT2:", "LPT3:", "COM1:", "COM2:"};
constexpr uint8_t invalid_drive = 15;

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_but_for_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

std::vector<std::string_view> split(std::string_view path, std::string_view separators) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t cut = path.find_first_of(separators);
        parts.push_back(path.substr(0, cut));
        if (cut == std::string_view::npos) return parts;
        path.remove_prefix(cut + 1);
    }
}

std::string_view without_trailing_blanks(std::string_view part) {
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    return part;
}

// The resolution of name for call keeps the name's components one for one.
void check_mapping(std::string_view name, FileFunction call) {
    const pc::host::ResolvedName resolved = pc::host::resolve_dos_name(name, call);
    name = name.substr(0, name.find('\0'));
    const bool has_drive = name.size() >= 2 && name[1] == ':' && fold(name[0]) >= 'a' && fold(name[0]) <= 'z';
    if (has_drive && fold(name[0]) != 'c') {
        if (!resolved.failure || resolved.failure->value != invalid_drive) std::abort();
        return;
    }
    if (has_drive) name.remove_prefix(2);
    if (resolved.failure) return;
    const bool absolute = !name.empty() && (name.front() == '\\' || name.front() == '/');
    std::string_view host = resolved.host_path;
    if (absolute != (!host.empty() && host.front() == '/')) std::abort();
    if (absolute) {
        name.remove_prefix(1);
        host.remove_prefix(1);
    }
    const std::vector<std::string_view> dos_parts = split(name, "\\/");
    const std::vector<std::string_view> host_parts = split(host, "/");
    if (dos_parts.size() != host_parts.size()) std::abort();
    for (size_t i = 0; i < dos_parts.size(); ++i) {
        std::string_view dos_part = without_trailing_blanks(dos_parts[i]);
        // "NAME." is NAME, unless the component is dots alone.
        if (dos_part.size() > 1 && dos_part.back() == '.' && dos_part.find_first_not_of('.') != std::string_view::npos) {
            dos_part = without_trailing_blanks(dos_part.substr(0, dos_part.size() - 1));
        }
        if (!equal_but_for_case(dos_part, host_parts[i])) std::abort();
    }
}

// The in-memory DOS, with the host's mapping of every name checked on the way, and
// the input made to exist so that the run goes on to its output.
class ResolvingMachine : public pc::sim::SimMachine {
public:
    std::optional<std::string> opened;

protected:
    pc::DosOutcome open_file(std::string_view name, uint8_t access) override {
        opened.emplace(name);
        check_mapping(name, FileFunction::open);
        const std::string key(name);
        for (size_t cut = key.find_first_of("\\/"); cut != std::string::npos; cut = key.find_first_of("\\/", cut + 1)) {
            disk().add_directory(key.substr(0, cut));
        }
        disk().add_file(key, "line\r\n");
        return SimMachine::open_file(name, access);
    }
    pc::DosOutcome create_file(std::string_view name, uint16_t attribute) override {
        check_mapping(name, FileFunction::create);
        if (name != "OUTFILE.TXT") std::abort();
        if (pc::host::resolve_dos_name(name, FileFunction::create).host_path != "outfile.txt") std::abort();
        return SimMachine::create_file(name, attribute);
    }
};

// What the open hands to DOS: the name less its leading blanks, a to z upper-cased.
std::string prepared_name(std::string_view tail) {
    std::string name(tail.substr(std::min(tail.find_first_not_of(' '), tail.size())));
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

bool names_device(std::string_view name) {
    const std::string_view prefix = name.substr(0, device_prefix_length);
    return std::find(device_names.begin(), device_names.end(), prefix) != device_names.end();
}

std::filesystem::path scratch_root;

void remove_scratch_tree() {
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(scratch_root, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A scratch tree to resolve in, with names that differ only in case.
    std::string pattern = (std::filesystem::temp_directory_path() / "numlines-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    scratch_root = pattern;
    std::atexit(remove_scratch_tree);
    const std::filesystem::path& root = scratch_root;
    for (const char* directory : {"Sub", "sub", "MiXed", "MiXed/Deeper", "A"}) {
        std::filesystem::create_directories(root / directory);
    }
    for (const char* file : {"Data.TXT", "data.Txt", "UPPER.TXT", "Sub/Inner.txt", "MiXed/Deeper/File", "A/b"}) {
        std::filesystem::path path = root / file;
        if (FILE* stream = std::fopen(path.c_str(), "w")) std::fclose(stream);
    }
    std::filesystem::current_path(root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    // The resolver alone, on names longer than a command line can carry.
    check_mapping(name, FileFunction::open);
    check_mapping(name, FileFunction::create);

    // The whole open, from the command tail on.
    const std::string tail = " " + std::string(name.substr(0, max_tail_length - 1));
    ResolvingMachine machine;
    machine.set_command_tail(tail);
    numlines::StringSpace strings;
    numlines::System system(machine, strings);
    int status = -1;
    try {
        numlines::start_up(system);
    } catch (const pc::sim::Terminated& end) {
        status = end.status;
    }
    const std::string prepared = prepared_name(tail);
    if (prepared.empty()) {
        if (status != 64 || machine.opened) std::abort();
    } else if (names_device(prepared)) {
        if (machine.opened) std::abort();
    } else if (machine.opened != prepared) {
        std::abort();
    }
    return 0;
}
