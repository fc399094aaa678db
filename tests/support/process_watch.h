#pragma once
// Waits for what a test watches in a process it started: the system call a thread
// sits in, the size a file it writes has reached, its end. Each wait has a deadline,
// and a wait that runs out says what never came.

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace test_support {

// The system call the thread (the process's main thread when 0) is in, by name:
// "poll", "read", ...; "running" outside any call, "" once it is gone.
std::string system_call(pid_t pid, pid_t thread = 0);

// Until the process's main thread sits in one of the named system calls.
::testing::AssertionResult wait_until_in_system_call(pid_t pid, std::initializer_list<const char*> names,
                                                     std::chrono::milliseconds limit);

// For a child started traced: runs it to the entry of its first read of the file (a
// read or pread of a descriptor on it), where it holds still until release_held(); no
// thread it starts is traced. A failure when it ended first or the deadline passed.
::testing::AssertionResult hold_at_first_read(pid_t pid, const std::filesystem::path& file,
                                              std::chrono::milliseconds limit);
// The same at the first system call it enters once it has set its own action for the
// signal.
::testing::AssertionResult hold_once_catching(pid_t pid, int sig, std::chrono::milliseconds limit);
// The held child goes on untraced, with any signal sent to it meanwhile still to come.
void release_held(pid_t pid);

// The names of the process's threads, its main thread's first.
std::vector<std::string> thread_names(pid_t pid);

enum class FileGrowth { reached, process_ended, timed_out };

// Until the file holds at least `bytes`, woken by each change in its directory rather
// than by looking again and again, or until the process has ended, whichever comes first.
FileGrowth wait_for_file_size(const std::filesystem::path& file, uintmax_t bytes, pid_t writer,
                              std::chrono::milliseconds limit);

}  // namespace test_support
