/*
 * Watches and steers another process from outside, so that a test can act at a chosen point of its
 * run. The two hold functions share a loop that takes a traced child from one system call to the
 * next and leaves it stopped at the entry of the first one that fits; release_held() then lets it
 * go on. They need a child that asked to be traced before its exec. The other functions read /proc
 * or wait for a file to grow, and need no tracing.
 */
#include "support/process_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string_view>

#include "support/test_support.h"
#include "support/wait_until.h"

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// The numbers /proc/PID/syscall shows for the calls the tests look for; they differ
// from one architecture to the next.
const std::map<long, std::string_view>& system_call_names() {
    static const std::map<long, std::string_view> names = {
#if defined(__x86_64__)
        {0, "read"},     {1, "write"},         {7, "poll"},    {23, "select"},  {35, "nanosleep"},
        {61, "wait4"},   {202, "futex"},       {230, "clock_nanosleep"},        {232, "epoll_wait"},
        {257, "openat"}, {270, "pselect6"},    {271, "ppoll"},
#elif defined(__aarch64__)
        {22, "epoll_pwait"}, {56, "openat"}, {63, "read"},   {64, "write"},            {72, "pselect6"},
        {73, "ppoll"},       {98, "futex"},  {101, "nanosleep"}, {115, "clock_nanosleep"}, {260, "wait4"},
#else
#error "no table of system call numbers for this architecture"
#endif
    };
    return names;
}

// Runs a traced child from stop to stop until it enters a system call that `held`
// picks out, where it stays.
::testing::AssertionResult hold_where(pid_t pid, const std::function<bool(const __ptrace_syscall_info&)>& held,
                                      const std::string& what, std::chrono::milliseconds limit) {
    // One deadline for the whole loop; each wait below gets only the time still left.
    const Clock::time_point deadline = Clock::now() + limit;
    bool options_set = false;
    int pending_signal = 0;
    for (;;) {
        int status = 0;
        pid_t stopped = 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // waitpid gives 0 while there is nothing new. An error, -1, ends the wait too and is told
        // apart below, where the result is compared with the process number.
        if (!wait_until([&] { return (stopped = waitpid(pid, &status, WNOHANG | __WALL)) != 0; }, left, what)) {
            return ::testing::AssertionFailure() << "no " << what << " within the time limit";
        }
        if (stopped != pid || !WIFSTOPPED(status)) {
            return ::testing::AssertionFailure() << "the process ended before " << what;
        }
        // Options can only be set on a stopped process. This has to be the first wait on the child
        // after its exec, and the exec's own SIGTRAP is not passed on. TRACESYSGOOD adds 0x80 to
        // the signal of a system call stop, so a real SIGTRAP is not taken for one; EXITKILL ends
        // the child if the test dies.
        if (!options_set) {
            // The first stop is the exec's.
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
            options_set = true;
        } else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            // Each call stops the child twice, on entry and on exit. Only the entry counts, so the
            // call has not been carried out yet when the child is held.
            __ptrace_syscall_info call{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) > 0 && call.op == PTRACE_SYSCALL_INFO_ENTRY &&
                held(call)) {
                return ::testing::AssertionSuccess();
            }
        } else {
            pending_signal = WSTOPSIG(status);  // a signal of its own: it goes on to the process
        }
        // Runs the child to its next stop and delivers the noted signal, if there is one; clearing
        // it afterwards keeps it from being delivered twice.
        ptrace(PTRACE_SYSCALL, pid, nullptr, pending_signal);
        pending_signal = 0;
    }
}

}  // namespace

::testing::AssertionResult hold_at_first_read(pid_t pid, const std::filesystem::path& file,
                                              std::chrono::milliseconds limit) {
    // The links under /proc/PID/fd show resolved paths, so the wanted one is resolved too. The
    // file must already exist, or canonical() throws.
    const std::filesystem::path wanted = std::filesystem::canonical(file);
    const auto reads_file = [&](const __ptrace_syscall_info& call) {
        // Both calls take the descriptor as their first argument, which is looked up below.
        if (call.entry.nr != SYS_read && call.entry.nr != SYS_pread64) return false;
        std::error_code error;
        const std::filesystem::path descriptor =
            "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(call.entry.args[0]);
        // A descriptor that cannot be looked up gives an empty path, which does not match.
        return std::filesystem::read_symlink(descriptor, error) == wanted;
    };
    return hold_where(pid, reads_file, "read of " + file.string(), limit);
}

::testing::AssertionResult hold_once_catching(pid_t pid, int sig, std::chrono::milliseconds limit) {
    // Looks at the process and not at the call, so the child is held on entering its first system
    // call after the one that set the handler.
    const auto catching = [&](const __ptrace_syscall_info&) {
        const std::string status = read_bytes("/proc/" + std::to_string(pid) + "/status");
        const size_t at = status.find("SigCgt:");
        return at != std::string::npos &&
               ((std::stoull(status.substr(at + 7), nullptr, 16) >> (sig - 1)) & 1) != 0;
    };
    return hold_where(pid, catching, "system call with signal " + std::to_string(sig) + " caught", limit);
}

// Signal 0 delivers nothing; the held call is then carried out. ptrace obeys only the tracing
// thread, so this must be called from the one that held the process.
void release_held(pid_t pid) { ptrace(PTRACE_DETACH, pid, nullptr, 0); }

std::vector<std::string> thread_names(pid_t pid) {
    std::vector<std::string> names;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::string name = read_bytes(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        // The main thread's number equals the process number. Its name goes first, whatever order
        // the directory lists the threads in.
        if (task.path().filename() == std::to_string(pid)) {
            names.insert(names.begin(), name);
        } else {
            names.push_back(name);
        }
    }
    return names;
}

std::string system_call(pid_t pid, pid_t thread) {
    const std::string task = std::to_string(thread == 0 ? pid : thread);
    const std::string text = read_bytes("/proc/" + std::to_string(pid) + "/task/" + task + "/syscall");
    if (text.empty()) return "";
    if (text.rfind("running", 0) == 0) return "running";
    // "-1 ..." while the thread is blocked outside a call, such as stopped by a signal.
    const long number = std::stol(text);
    const auto found = system_call_names().find(number);
    return found == system_call_names().end() ? "call " + std::to_string(number) : std::string(found->second);
}

::testing::AssertionResult wait_until_in_system_call(pid_t pid, std::initializer_list<const char*> names,
                                                     std::chrono::milliseconds limit) {
    // Kept outside the lambda so that a failure can say what was seen last. The list of names must
    // not be empty, as its first one goes into the message.
    std::string last;
    const auto in_one = [&] {
        last = system_call(pid);
        for (const char* name : names) {
            if (last == name) return true;
        }
        return false;
    };
    ::testing::AssertionResult result = wait_until(in_one, limit, "the wait in " + std::string(*names.begin()));
    if (!result) result << "; last seen: " << (last.empty() ? "gone" : last);
    return result;
}

FileGrowth wait_for_file_size(const std::filesystem::path& file, uintmax_t bytes, pid_t writer,
                              std::chrono::milliseconds limit) {
    const int changes = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Becomes readable when the process ends, also for one that is not the test's own child.
    const int end = static_cast<int>(syscall(SYS_pidfd_open, writer, 0));
    if (changes < 0 || end < 0) throw std::runtime_error("inotify or pidfd_open failed");
    // The directory is watched because the file may not exist yet. The watch comes before the
    // first look at the size, so a write between that look and the poll leaves an event that wakes
    // it.
    inotify_add_watch(changes, file.parent_path().c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
    const auto deadline = Clock::now() + limit;
    FileGrowth result = FileGrowth::timed_out;
    for (;;) {
        std::error_code ignored;
        const uintmax_t size = std::filesystem::file_size(file, ignored);
        if (!ignored && size >= bytes) {
            result = FileGrowth::reached;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd ready[2] = {{changes, POLLIN, 0}, {end, POLLIN, 0}};
        // An interrupted poll goes round again, with the remaining time worked out anew.
        if (poll(ready, 2, static_cast<int>(left.count())) < 0) continue;
        // The last write may have come after the size was read above, so it is read once more;
        // enough bytes count as reached even though the writer is gone.
        if ((ready[1].revents & POLLIN) != 0) {
            // What it wrote last is in the file now.
            const uintmax_t last = std::filesystem::file_size(file, ignored);
            result = !ignored && last >= bytes ? FileGrowth::reached : FileGrowth::process_ended;
            break;
        }
        char events[4096];
        // Empties the queue, or the next poll would return at once for old events. Their content
        // does not matter, since each wake-up only leads to another look at the size; the
        // non-blocking descriptor ends the loop.
        while (read(changes, events, sizeof events) > 0) {
        }
    }
    close(changes);
    close(end);
    return result;
}

}  // namespace test_support
