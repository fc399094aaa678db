/*
 * Answers DOS file calls from files held in memory, with faults a test can script. Each DOS call
 * first goes through scripted_fault, which logs and counts it and may end it there; then come the
 * path, handle and access checks, and last the change itself. The position, view, skip and
 * positioned-write methods bypass the log and the faults. A handle holds a file's name and its own
 * position, so two handles on one file share its bytes but not their place.
 */
#include "pc/sim/sim_disk.h"

#include <algorithm>
#include <limits>

namespace pc::sim {

namespace {

DosOutcome failure(uint16_t dos_error) { return {DosReply{true, dos_error, 0}, -1}; }
DosOutcome success(uint16_t ax, uint16_t dx = 0) { return {DosReply{false, ax, dx}, -1}; }

std::string parent_of(std::string_view name) {
    const size_t cut = name.find_last_of("\\/");
    // "A\B.TXT" gives "A". A name without a separator gives an empty parent, which path_error does
    // not look up.
    return cut == std::string_view::npos ? std::string() : std::string(name.substr(0, cut));
}

}  // namespace

void SimDisk::add_file(std::string name, std::string bytes, bool read_only) {
    // An entry already under this name is replaced, bytes and read-only mark alike. Neither the
    // capacity nor the parent directory is checked.
    files_[std::move(name)] = File{std::move(bytes), read_only};
}

void SimDisk::add_directory(std::string name) { directories_.insert(std::move(name)); }

std::string SimDisk::contents(const std::string& name) const {
    const auto it = files_.find(name);
    return it == files_.end() ? std::string() : it->second.bytes;
}

std::optional<DosOutcome> SimDisk::scripted_fault(DosFunction function, uint16_t handle, uint32_t size) {
    calls_.push_back({function, handle, size});
    // Counted before any fault is tried, so failed calls count too. The first call is number 1; a
    // fault with occurrence 0 matches every call.
    const int count = ++call_counts_[function];
    for (const DosFault& fault : faults_) {
        if (fault.function != function || (fault.occurrence != 0 && fault.occurrence != count)) continue;
        // The action runs even when the fault sets no error. The search then goes on, so a later
        // fault can still decide the outcome.
        if (fault.action) fault.action();
        // A critical error takes precedence over a plain DOS error set in the same fault.
        if (fault.critical_class >= 0) return DosOutcome{DosReply{true, 0x53, 0}, fault.critical_class};
        if (fault.dos_error) return failure(*fault.dos_error);
    }
    return std::nullopt;
}

std::optional<uint16_t> SimDisk::path_error(std::string_view name) const {
    const std::string parent = parent_of(name);
    // Only the immediate parent is looked up, not the directories above it.
    if (!parent.empty() && directories_.count(parent) == 0) return dos_error::path_not_found;
    if (directories_.count(std::string(name)) != 0) return dos_error::access_denied;
    return std::nullopt;
}

DosOutcome SimDisk::new_handle(std::string name, uint8_t access) {
    // Tested before a number is taken, so a refused call uses none up. Closing a handle makes room
    // under the limit but does not give its number back.
    if (handles_.size() >= handle_limit_) return failure(dos_error::too_many_open_files);
    const uint16_t handle = next_handle_++;
    handles_[handle] = Handle{std::move(name), 0, access};
    return success(handle);
}

uint64_t SimDisk::used_bytes() const {
    uint64_t total = 0;
    for (const auto& [name, file] : files_) total += file.bytes.size();
    return total;
}

DosOutcome SimDisk::create(std::string_view name) {
    if (auto fault = scripted_fault(DosFunction::create, 0, 0)) return *fault;
    if (auto error = path_error(name)) return failure(*error);
    const std::string key(name);
    const auto it = files_.find(key);
    if (it != files_.end() && it->second.read_only) return failure(dos_error::access_denied);
    // The handle comes first: if none is left, an existing file keeps its bytes and a new one is
    // not made.
    DosOutcome opened = new_handle(key, 2);
    if (!opened.reply.carry) files_[key].bytes.clear();
    return opened;
}

DosOutcome SimDisk::open(std::string_view name, uint8_t access) {
    if (auto fault = scripted_fault(DosFunction::open, 0, 0)) return *fault;
    if (auto error = path_error(name)) return failure(*error);
    const auto it = files_.find(std::string(name));
    if (it == files_.end()) return failure(dos_error::file_not_found);
    // Access 0 is reading; any other value counts as writing and is refused on a read-only file.
    // The write call tests the handle's access the same way.
    if (access != 0 && it->second.read_only) return failure(dos_error::access_denied);
    return new_handle(std::string(name), access);
}

DosOutcome SimDisk::close(uint16_t handle) {
    // A scripted fault returns before the erase, so the handle stays open.
    if (auto fault = scripted_fault(DosFunction::close, handle, 0)) return *fault;
    if (handles_.erase(handle) == 0) return failure(dos_error::invalid_handle);
    return success(0);
}

DosOutcome SimDisk::read(uint16_t handle, std::span<uint8_t> buffer) {
    if (auto fault = scripted_fault(DosFunction::read, handle, static_cast<uint32_t>(buffer.size()))) return *fault;
    const auto h = handles_.find(handle);
    if (h == handles_.end()) return failure(dos_error::invalid_handle);
    const std::string& bytes = files_[h->second.name].bytes;
    // Held to the file's size so the subtraction below cannot wrap. With 10 bytes, position 8 and
    // a buffer of 4, two are read; at the end the call succeeds with a count of 0.
    const size_t start = std::min<size_t>(h->second.position, bytes.size());
    const size_t count = std::min(buffer.size(), bytes.size() - start);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), count, buffer.begin());
    h->second.position = static_cast<uint32_t>(start + count);
    return success(static_cast<uint16_t>(count));
}

DosOutcome SimDisk::write(uint16_t handle, std::span<const uint8_t> bytes) {
    if (auto fault = scripted_fault(DosFunction::write, handle, static_cast<uint32_t>(bytes.size()))) return *fault;
    const auto h = handles_.find(handle);
    if (h == handles_.end()) return failure(dos_error::invalid_handle);
    if (h->second.access == 0) return failure(dos_error::access_denied);
    size_t count = bytes.size();
    // scripted_fault has already counted this call, so this is its own number. A fault with just a
    // short count passes through there and takes effect here; if several match, the smallest count
    // wins.
    const int call = call_counts_[DosFunction::write];
    for (const DosFault& fault : faults_) {
        if (fault.function == DosFunction::write && fault.short_count &&
            (fault.occurrence == 0 || fault.occurrence == call)) {
            count = std::min<size_t>(count, *fault.short_count);
        }
    }
    std::string& file = files_[h->second.name].bytes;
    // A full disk shortens the write and still reports success, so the caller must compare the
    // count with what it asked for.
    count = std::min(count, room_at(file, h->second.position));
    // A write beyond the end first fills the gap with zero bytes: size 4 and position 6 grow the
    // file to 6 before the data goes in.
    if (file.size() < h->second.position) file.resize(h->second.position);
    // Only bytes that exist are replaced and the rest extend the file: size 10, position 8 and
    // count 5 replace 2 bytes and end at 13.
    file.replace(h->second.position, std::min(count, file.size() - h->second.position),
                 reinterpret_cast<const char*>(bytes.data()), count);
    h->second.position += static_cast<uint32_t>(count);
    return success(static_cast<uint16_t>(count));
}

DosOutcome SimDisk::seek(uint16_t handle, uint8_t origin, uint32_t offset) {
    if (auto fault = scripted_fault(DosFunction::seek, handle, 0)) return *fault;
    const auto h = handles_.find(handle);
    if (h == handles_.end()) return failure(dos_error::invalid_handle);
    const uint32_t size = static_cast<uint32_t>(files_[h->second.name].bytes.size());
    uint32_t base = 0;
    if (origin == 1) base = h->second.position;
    if (origin == 2) base = size;
    if (origin > 2) return failure(dos_error::invalid_function);
    // The sum wraps at 32 bits, which is how a negative offset works: 100 plus FFFFFFF6h gives 90.
    // A place beyond the end is accepted and leaves the file's size alone.
    h->second.position = base + offset;
    // The new position goes back in two halves: 12345h gives 2345h in AX and 1 in DX.
    return success(static_cast<uint16_t>(h->second.position), static_cast<uint16_t>(h->second.position >> 16));
}

std::optional<uint32_t> SimDisk::position(uint16_t handle) const {
    const auto h = handles_.find(handle);
    if (h == handles_.end()) return std::nullopt;
    return h->second.position;
}

std::span<const uint8_t> SimDisk::file_bytes(uint16_t handle) const {
    const auto h = handles_.find(handle);
    if (h == handles_.end()) return {};
    const auto file = files_.find(h->second.name);
    if (file == files_.end()) return {};
    // A view into the file's own storage, not a copy; a write that changes the file's size can
    // leave it dangling.
    return {reinterpret_cast<const uint8_t*>(file->second.bytes.data()), file->second.bytes.size()};
}

void SimDisk::skip(uint16_t handle, uint32_t count) {
    const auto h = handles_.find(handle);
    // The position is not held to the file's size, and an unknown handle is ignored.
    if (h != handles_.end()) h->second.position += count;
}

void SimDisk::move_to(uint16_t handle, uint64_t offset) {
    const auto h = handles_.find(handle);
    if (h != handles_.end()) h->second.position = static_cast<uint32_t>(offset);
}

// Works at a given offset without testing the handle's access, and leaves the position just after
// the bytes it stored. An unknown handle gives 0, as a full disk can.
size_t SimDisk::write_at(uint16_t handle, uint64_t offset, std::span<const uint8_t> bytes) {
    const auto h = handles_.find(handle);
    if (h == handles_.end()) return 0;
    std::string& file = files_[h->second.name].bytes;
    const auto start = static_cast<size_t>(offset);
    const size_t count = std::min(bytes.size(), room_at(file, start));
    if (file.size() < start) file.resize(start);
    file.replace(start, std::min(count, file.size() - start), reinterpret_cast<const char*>(bytes.data()), count);
    h->second.position = static_cast<uint32_t>(start + count);
    return count;
}

// Bytes a write at `offset` may put in: over the file's own bytes, then what the
// capacity leaves.
size_t SimDisk::room_at(const std::string& file, uint64_t offset) const {
    const std::optional<uint64_t> left = space_left();
    if (!left) return std::numeric_limits<size_t>::max();
    // Overwriting costs no space: with 10 bytes left, a 20-byte file written at offset 15 has room
    // for 5 of its own plus 10.
    const uint64_t over_own_bytes = file.size() > offset ? file.size() - offset : 0;
    return static_cast<size_t>(std::min<uint64_t>(over_own_bytes + *left, std::numeric_limits<size_t>::max()));
}

std::optional<uint64_t> SimDisk::space_left() const {
    if (!capacity_) return std::nullopt;
    const uint64_t used = used_bytes();
    // Files added directly can exceed the capacity; answering 0 then keeps the unsigned difference
    // from wrapping.
    return used >= *capacity_ ? 0 : *capacity_ - used;
}

bool SimDisk::has_faults(DosFunction function) const {
    // Tells that a fault is scripted for this function, even if the call it was meant for has
    // passed.
    return std::any_of(faults_.begin(), faults_.end(), [function](const DosFault& fault) { return fault.function == function; });
}

}  // namespace pc::sim
