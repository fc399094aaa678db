#pragma once
// An in-memory DOS disk for tests: files by their DOS name, directories, read-only
// files, a capacity that makes writes come up short, and scriptable faults.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos.h"

namespace pc::sim {

enum class DosFunction : uint8_t { create = 0x3C, open = 0x3D, close = 0x3E, read = 0x3F, write = 0x40, seek = 0x42 };

// A fault on the nth call of one function (0: every call): a DOS error number, a
// critical-error class met during the call, or a write that comes up short.
struct DosFault {
    DosFunction function;
    int occurrence = 1;
    std::optional<uint16_t> dos_error;
    int critical_class = -1;
    std::optional<uint16_t> short_count;
    std::function<void()> action;  // runs during the call; with no error set, the call succeeds

    static DosFault error(DosFunction function, int occurrence, uint16_t dos_error) {
        return {function, occurrence, dos_error, -1, std::nullopt, {}};
    }
    static DosFault critical(DosFunction function, int occurrence, int critical_class) {
        return {function, occurrence, std::nullopt, critical_class, std::nullopt, {}};
    }
    static DosFault short_write(int occurrence, uint16_t count) {
        return {DosFunction::write, occurrence, std::nullopt, -1, count, {}};
    }
    static DosFault during(DosFunction function, int occurrence, std::function<void()> action) {
        return {function, occurrence, std::nullopt, -1, std::nullopt, std::move(action)};
    }
};

struct DosCallRecord {
    DosFunction function;
    uint16_t handle;
    uint32_t size;  // bytes asked for a read or write
};

class SimDisk {
public:
    void add_file(std::string name, std::string bytes, bool read_only = false);
    void add_directory(std::string name);
    bool exists(const std::string& name) const { return files_.count(name) != 0; }
    std::string contents(const std::string& name) const;
    void set_capacity(uint64_t bytes) { capacity_ = bytes; }
    void add_fault(DosFault fault) { faults_.push_back(fault); }
    const std::vector<DosCallRecord>& calls() const { return calls_; }
    size_t open_handles() const { return handles_.size(); }
    void set_handle_limit(size_t limit) { handle_limit_ = limit; }

    DosOutcome create(std::string_view name);
    DosOutcome open(std::string_view name, uint8_t access);
    DosOutcome close(uint16_t handle);
    DosOutcome read(uint16_t handle, std::span<uint8_t> buffer);
    DosOutcome write(uint16_t handle, std::span<const uint8_t> bytes);
    DosOutcome seek(uint16_t handle, uint8_t origin, uint32_t offset);

    // For a disk cache in front of the disk: a handle's position and file, moving it
    // over bytes read from the cache, and writing bytes the cache buffered at an
    // offset, as many as the capacity takes, leaving the position after them. None of
    // these is a DOS call.
    std::optional<uint32_t> position(uint16_t handle) const;
    std::span<const uint8_t> file_bytes(uint16_t handle) const;
    void skip(uint16_t handle, uint32_t count);
    void move_to(uint16_t handle, uint64_t offset);
    size_t write_at(uint16_t handle, uint64_t offset, std::span<const uint8_t> bytes);
    // Bytes the capacity still leaves, or none without a capacity.
    std::optional<uint64_t> space_left() const;
    bool has_faults(DosFunction function) const;

private:
    struct File {
        std::string bytes;
        bool read_only = false;
    };
    struct Handle {
        std::string name;
        uint32_t position = 0;
        uint8_t access = 0;
    };

    std::optional<DosOutcome> scripted_fault(DosFunction function, uint16_t handle, uint32_t size);
    std::optional<uint16_t> path_error(std::string_view name) const;
    DosOutcome new_handle(std::string name, uint8_t access);
    uint64_t used_bytes() const;
    size_t room_at(const std::string& file, uint64_t offset) const;

    std::map<std::string, File> files_;
    std::set<std::string> directories_;
    std::map<uint16_t, Handle> handles_;
    std::vector<DosFault> faults_;
    std::map<DosFunction, int> call_counts_;
    std::vector<DosCallRecord> calls_;
    std::optional<uint64_t> capacity_;
    size_t handle_limit_ = 15;
    uint16_t next_handle_ = 5;
};

}  // namespace pc::sim
