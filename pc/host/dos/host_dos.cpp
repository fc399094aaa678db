#include "pc/host/dos/host_dos.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "pc/host/dos/dos_errors.h"
#include "pc/host/dos/dos_names.h"
#include "pc/host/process/own_descriptors.h"

namespace pc::host {

namespace {

// DOS access codes, the low three bits of AL; the sharing bits above them are not modelled.
constexpr std::array<int, 3> open_flags_for_access = {O_RDONLY, O_WRONLY, O_RDWR};
constexpr uint8_t access_mask = 0x07;
constexpr uint16_t read_only_attribute = 0x01;

DosOutcome success(uint16_t ax, uint16_t dx = 0) { return {{false, ax, dx}, -1}; }

DosOutcome dos_failure(uint16_t error_number) { return {{true, error_number, 0}, -1}; }

DosOutcome outcome_of(const DosAnswer& answer) {
    if (answer.kind == DosAnswerKind::critical_error) {
        return {{true, dos_error::failed_on_critical_error, 0}, answer.value};
    }
    return dos_failure(answer.value);
}

DosOutcome host_failure(int host_error, FileFunction call) { return outcome_of(dos_answer_for(host_error, call)); }

DosOutcome write_fault() {
    return {{true, dos_error::failed_on_critical_error, 0}, critical_class::write_fault};
}

// DOS treats a file without its write permission as read-only, root or not.
bool read_only(const struct stat& status) {
    return S_ISREG(status.st_mode) && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// A FIFO's open waits for its other end; a signal on the way is no failure of the open.
int open_host_file(const std::string& path, int flags, mode_t mode = 0) {
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// The status of what a resolved name reaches, links followed; none when it reaches nothing.
std::optional<struct stat> status_reached(const ResolvedName& resolved) {
    if (resolved.reached) return resolved.reached;
    struct stat status {};
    if (stat(resolved.host_path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

bool is_fifo(const std::optional<struct stat>& named) { return named && S_ISFIFO(named->st_mode); }

// How often a FIFO opened for writing looks again for a reader: no wait of open(2)
// for one can be woken.
constexpr int reader_look_milliseconds = 20;

// A FIFO opened for reading without waiting: it waits here, beside the wake descriptor,
// until a writer has written or gone. False when the wake came first.
bool wait_for_writer(int descriptor, int wake_descriptor) {
    std::array<pollfd, 2> waits = {pollfd{descriptor, POLLIN, 0}, pollfd{wake_descriptor, POLLIN, 0}};
    for (;;) {
        if (poll(waits.data(), waits.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return true;  // the read that follows reports it
        }
        if (waits[0].revents != 0) return true;
        if ((waits[1].revents & POLLIN) != 0) return false;
    }
}

// Opens a FIFO without waiting in open(2), then waits for its other end in a way a
// break ends: -1 with errno EINTR when it did.
int open_fifo(const std::string& path, int flags, int wake_descriptor) {
    const int access = flags & O_ACCMODE;
    for (;;) {
        const int descriptor = open_host_file(path, flags | O_NONBLOCK);
        if (descriptor < 0 && errno == ENXIO && access == O_WRONLY) {
            pollfd wake{wake_descriptor, POLLIN, 0};
            if (poll(&wake, 1, reader_look_milliseconds) > 0 && (wake.revents & POLLIN) != 0) {
                errno = EINTR;
                return -1;
            }
            continue;
        }
        if (descriptor < 0) return -1;
        if (access == O_RDONLY && !wait_for_writer(descriptor, wake_descriptor)) {
            ::close(descriptor);
            errno = EINTR;
            return -1;
        }
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
        return descriptor;
    }
}

DosOutcome ctrl_break_exit_due() {
    DosOutcome outcome = dos_failure(dos_error::invalid_function);
    outcome.ended_by_break = true;
    return outcome;
}

// Whether the file's bytes are made up by the kernel as it is read, on a file system
// whose files may wait for them (/proc/kmsg, a trace pipe) though they can be sought.
bool made_as_read(int descriptor, const struct stat& status) {
    if (status.st_size != 0) return false;
    struct statfs file_system {};
    if (fstatfs(descriptor, &file_system) != 0) return false;
    switch (file_system.f_type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC: return true;
    default: return false;
    }
}

// A file whose end cannot be sought (many files under /proc), or whose bytes the kernel
// makes as it is read, is read as a stream, to its true end, like a pipe: its read
// waits together with a break.
HostFile::Shape shape_of(int descriptor, const struct stat& status) {
    HostFile::Shape shape;
    if (status.st_blksize > 0) shape.io_block = static_cast<uint64_t>(status.st_blksize);
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) return shape;
    if (made_as_read(descriptor, status)) return shape;
    const off_t end = lseek(descriptor, 0, SEEK_END);
    if (end < 0) return shape;
    shape.kind = HostFile::Kind::seekable;
    shape.end_seen = static_cast<uint64_t>(end);
    return shape;
}

}  // namespace

HostDos::HostDos() : wake_descriptor_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_descriptor_ < 0) throw std::system_error(errno, std::generic_category(), "the wake-up event");
    try {
        note_own_descriptor(wake_descriptor_, "the wake-up event");
    } catch (const std::system_error&) {
        ::close(wake_descriptor_);
        throw;
    }
}

HostDos::~HostDos() {
    close_all();
    forget_own_descriptor(wake_descriptor_);
    ::close(wake_descriptor_);
}

HostDos::OpenFile* HostDos::find(uint16_t handle) {
    if (handle >= handle_count || !files_[handle].file) return nullptr;
    return &files_[handle];
}

bool HostDos::open_here(uint64_t device, uint64_t inode) const {
    for (const OpenFile& open_file : files_) {
        if (open_file.file && open_file.regular && open_file.device == device && open_file.inode == inode) return true;
    }
    return false;
}

uint16_t HostDos::free_handle() const {
    for (uint16_t handle = first_file_handle; handle < handle_count; ++handle) {
        if (!files_[handle].file) return handle;
    }
    return 0;
}

std::optional<HostDos::FileBlocks> HostDos::acquire_blocks(uint8_t access) {
    FileBlocks blocks;
    if (access != write_access) blocks.read = blocks_.acquire();
    if (access != read_access) blocks.write = blocks_.acquire();
    if ((access != write_access && blocks.read == nullptr) || (access != read_access && blocks.write == nullptr)) {
        release_blocks(blocks);
        return std::nullopt;
    }
    return blocks;
}

void HostDos::release_blocks(FileBlocks blocks) {
    if (blocks.read != nullptr) blocks_.release(blocks.read);
    if (blocks.write != nullptr) blocks_.release(blocks.write);
}

std::optional<HostDos::Described> HostDos::describe(int descriptor, bool reading, bool fifo) {
    Described described;
    if (fstat(descriptor, &described.status) != 0) return std::nullopt;
    described.shape = shape_of(descriptor, described.status);
    if (reading && !fifo && described.shape.kind == HostFile::Kind::stream) forget_interrupts();
    return described;
}

DosOutcome HostDos::refuse_undescribed(int descriptor, FileBlocks blocks) {
    const int host_error = errno;
    ::close(descriptor);
    release_blocks(blocks);
    return host_failure(host_error, FileFunction::open);
}

DosOutcome HostDos::admit(uint16_t handle, int descriptor, const Described& described, std::string host_path,
                          uint8_t access, FileBlocks blocks) {
    const struct stat& status = described.status;
    // Writes to a stream go straight through.
    if (described.shape.kind == HostFile::Kind::stream && blocks.write != nullptr) {
        blocks_.release(blocks.write);
        blocks.write = nullptr;
    }
    files_[handle] =
        OpenFile{std::make_unique<HostFile>(descriptor, described.shape, blocks.read, blocks.write),
                 blocks, std::move(host_path), access, S_ISREG(status.st_mode),
                 static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    if (reads_stream(files_[handle])) stream_readers_.fetch_add(1);
    return success(handle);
}

DosOutcome HostDos::create(std::string_view name, uint16_t attribute) {
    const ResolvedName resolved = resolve_dos_name(name, FileFunction::create);
    if (resolved.failure) return outcome_of(*resolved.failure);
    const std::optional<struct stat> named = status_reached(resolved);
    // What the run keeps open for itself is open here, as a file it reads would be.
    if (named && names_own_descriptor(*named)) return dos_failure(dos_error::access_denied);
    // Checked first, so a create that cannot get a handle truncates nothing.
    const uint16_t handle = free_handle();
    if (handle == 0) return dos_failure(dos_error::too_many_open_files);
    if (named) {
        if (S_ISDIR(named->st_mode) || read_only(*named)) return dos_failure(dos_error::access_denied);
        // As DOS's file sharing would: truncating a file this process reads would
        // destroy the data before it is read.
        if (S_ISREG(named->st_mode) &&
            open_here(static_cast<uint64_t>(named->st_dev), static_cast<uint64_t>(named->st_ino))) {
            return dos_failure(dos_error::access_denied);
        }
    }
    const std::optional<FileBlocks> blocks = acquire_blocks(write_access);
    if (!blocks) return dos_failure(dos_error::insufficient_memory);
    const mode_t mode = (attribute & read_only_attribute) != 0 ? 0444 : 0666;
    bool ended_by_break = false;
    const int descriptor =
        open_descriptor(resolved.host_path, is_fifo(named), O_WRONLY | O_CREAT | O_TRUNC, mode, ended_by_break);
    if (descriptor < 0) {
        const int host_error = errno;
        release_blocks(*blocks);
        return ended_by_break ? ctrl_break_exit_due() : host_failure(host_error, FileFunction::create);
    }
    const std::optional<Described> described = describe(descriptor, false, is_fifo(named));
    if (!described) return refuse_undescribed(descriptor, *blocks);
    return admit(handle, descriptor, *described, resolved.host_path, write_access, *blocks);
}

DosOutcome HostDos::open(std::string_view name, uint8_t access) {
    const uint8_t access_code = access & access_mask;
    if (access_code >= open_flags_for_access.size()) return dos_failure(host_dos_error::invalid_access_code);
    const ResolvedName resolved = resolve_dos_name(name, FileFunction::open);
    if (resolved.failure) return outcome_of(*resolved.failure);
    const std::optional<struct stat> named = status_reached(resolved);
    // The run's own pipes and event are no file of the user's: reading one would wait
    // for good or take the run's own wake-ups.
    if (named && names_own_descriptor(*named)) return dos_failure(dos_error::file_not_found);
    const uint16_t handle = free_handle();
    if (handle == 0) return dos_failure(dos_error::too_many_open_files);
    const std::optional<FileBlocks> blocks = acquire_blocks(access_code);
    if (!blocks) return dos_failure(dos_error::insufficient_memory);
    bool ended_by_break = false;
    const int descriptor =
        open_descriptor(resolved.host_path, is_fifo(named), open_flags_for_access[access_code], 0, ended_by_break);
    if (descriptor < 0) {
        const int host_error = errno;
        release_blocks(*blocks);
        return ended_by_break ? ctrl_break_exit_due() : host_failure(host_error, FileFunction::open);
    }
    const std::optional<Described> described = describe(descriptor, access_code != write_access, is_fifo(named));
    if (!described) return refuse_undescribed(descriptor, *blocks);
    const struct stat& status = described->status;
    if (S_ISDIR(status.st_mode) || (access_code != read_access && read_only(status))) {
        ::close(descriptor);
        release_blocks(*blocks);
        return dos_failure(dos_error::access_denied);
    }
    return admit(handle, descriptor, *described, resolved.host_path, access_code, *blocks);
}

// A FIFO's open starts without a break's wake-up: a break from before it had no wait
// of it to end.
int HostDos::open_descriptor(const std::string& host_path, bool fifo, int flags, unsigned mode,
                             bool& ended_by_break) {
    if (fifo) forget_interrupts();
    // A FIFO's open waits for its writer, as long as that takes.
    RunWait wait(fifo ? wait_listener_ : nullptr);
    wait.begin();
    const int descriptor = fifo ? open_fifo(host_path, flags, wake_descriptor_) : open_host_file(host_path, flags, mode);
    if (descriptor < 0) {
        ended_by_break = fifo && errno == EINTR;
        return -1;
    }
    return descriptor;
}

void HostDos::note_lost_data(uint16_t handle, int host_error) {
    const OpenFile* open_file = find(handle);
    if (open_file == nullptr) return;
    lost_data_.push_back("numlines: " + open_file->host_path + ": data lost: " + std::strerror(host_error) + "\n");
    lost_data_noted_.store(true, std::memory_order_relaxed);
}

DosOutcome HostDos::close(uint16_t handle) {
    OpenFile* open_file = find(handle);
    if (open_file == nullptr) return dos_failure(dos_error::invalid_handle);
    if (reads_stream(*open_file)) stream_readers_.fetch_sub(1);
    const FileTransfer transfer = open_file->file->close();
    if (transfer.lost_accepted_data) note_lost_data(handle, transfer.host_error);
    release_blocks(open_file->blocks);
    *open_file = OpenFile{};
    if (transfer.lost_accepted_data) return write_fault();
    return success(0);
}

DosOutcome HostDos::read_uncached(uint16_t handle, std::span<uint8_t> buffer) {
    OpenFile* open_file = find(handle);
    if (open_file == nullptr) return dos_failure(dos_error::invalid_handle);
    if (open_file->access == write_access) return dos_failure(dos_error::access_denied);
    const FileTransfer transfer = open_file->file->read(buffer, wake_descriptor_, wait_listener_);
    if (transfer.host_error != 0) return host_failure(transfer.host_error, FileFunction::read);
    DosOutcome outcome = success(static_cast<uint16_t>(transfer.count));
    // The read that finds no more of what had arrived brings the held-back break.
    if (transfer.count < buffer.size() && break_held_back_.load() && break_held_back_.exchange(false)) {
        outcome.ctrl_break_due = true;
    }
    return outcome;
}

bool HostDos::hold_back_break() noexcept {
    if (stream_readers_.load() == 0) return false;
    break_held_back_.store(true);
    interrupt_waits();
    return true;
}

DosOutcome HostDos::write(uint16_t handle, std::span<const uint8_t> bytes) {
    OpenFile* open_file = find(handle);
    if (open_file == nullptr) return dos_failure(dos_error::invalid_handle);
    if (open_file->access == read_access) return dos_failure(dos_error::access_denied);
    const FileTransfer transfer = open_file->file->write(bytes);
    if (transfer.host_error != 0) {
        const DosAnswer answer = dos_answer_for(transfer.host_error, FileFunction::write);
        if (answer.kind != DosAnswerKind::short_count) return outcome_of(answer);
    }
    return success(static_cast<uint16_t>(transfer.count));
}

WriteBehindPlace HostDos::write_behind_place(uint16_t handle) {
    OpenFile* open_file = find(handle);
    return open_file != nullptr ? open_file->file->write_behind_place() : WriteBehindPlace{};
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the registers of function 42h
DosOutcome HostDos::seek(uint16_t handle, uint8_t origin, uint32_t offset) {
    OpenFile* open_file = find(handle);
    if (open_file == nullptr) return dos_failure(dos_error::invalid_handle);
    if (origin > static_cast<uint8_t>(SeekOrigin::end)) return dos_failure(dos_error::invalid_function);
    const FileSeek moved = open_file->file->seek(static_cast<SeekOrigin>(origin), offset);
    if (moved.host_error != 0) return host_failure(moved.host_error, FileFunction::seek);
    return success(static_cast<uint16_t>(moved.position & 0xFFFF), static_cast<uint16_t>(moved.position >> 16));
}

void HostDos::close_all() {
    for (uint16_t handle = 0; handle < handle_count; ++handle) {
        if (files_[handle].file) close(handle);
    }
}

void HostDos::forget_interrupts() noexcept {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t ignored = ::read(wake_descriptor_, &count, sizeof count);
}

void HostDos::interrupt_waits() noexcept {
    const uint64_t one = 1;
    // Nothing to do if it fails: the counter is already set.
    [[maybe_unused]] const ssize_t ignored = ::write(wake_descriptor_, &one, sizeof one);
}

std::string HostDos::lost_data_report() const {
    std::string report;
    for (const std::string& line : lost_data_) report += line;
    return report;
}

}  // namespace pc::host
