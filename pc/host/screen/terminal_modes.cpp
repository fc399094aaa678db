#include "pc/host/screen/terminal_modes.h"

#include <sys/file.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "pc/host/screen/terminal_stop_blocked.h"

namespace pc::host {

namespace {

// The flags and control characters the run sets; what it found of the others stays.
constexpr tcflag_t quiet_flags = ECHO | ICANON;
constexpr std::array<size_t, 2> quiet_characters = {VMIN, VTIME};

// Never waited for long: a holder stopped in between only costs the others the lock.
class ModesLock {
public:
    explicit ModesLock(int fd) : fd_(fd) {
        for (int tries = 0; tries < 50; ++tries) {
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                locked_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~ModesLock() {
        if (locked_) flock(fd_, LOCK_UN);
    }
    ModesLock(const ModesLock&) = delete;
    ModesLock& operator=(const ModesLock&) = delete;

private:
    int fd_;
    bool locked_ = false;
};

}  // namespace

bool TerminalModes::apply() {
    const TerminalStopBlocked blocked;
    const ModesLock lock(fd_);
    termios found{};
    if (tcgetattr(fd_, &found) == 0) saved_ = found;
    termios quiet = saved_;
    quiet.c_lflag &= ~quiet_flags;
    for (const size_t index : quiet_characters) quiet.c_cc[index] = 0;
    // Counted as applied first: a fatal end in between restores the saved modes.
    quiet_ = quiet;
    ours_ = true;
    if (tcsetattr(fd_, TCSANOW, &quiet) != 0) return false;
    // What the terminal accepted, to know at the end whether the modes are still ours.
    if (tcgetattr(fd_, &quiet_) != 0) quiet_ = quiet;
    return true;
}

void TerminalModes::restore() {
    const TerminalStopBlocked blocked;
    const ModesLock lock(fd_);
    ours_ = false;
    termios now{};
    if (tcgetattr(fd_, &now) != 0) return;
    // Each one the run changed is restored while the terminal still has the run's value:
    // what someone else set meanwhile stays as they set it.
    termios restored = now;
    const tcflag_t changed = (saved_.c_lflag ^ quiet_.c_lflag) & quiet_flags;
    const tcflag_t still_ours = ~(now.c_lflag ^ quiet_.c_lflag) & changed;
    restored.c_lflag = (now.c_lflag & ~still_ours) | (saved_.c_lflag & still_ours);
    for (const size_t index : quiet_characters) {
        if (saved_.c_cc[index] != quiet_.c_cc[index] && now.c_cc[index] == quiet_.c_cc[index]) {
            restored.c_cc[index] = saved_.c_cc[index];
        }
    }
    if (restored.c_lflag != now.c_lflag || std::memcmp(restored.c_cc, now.c_cc, sizeof now.c_cc) != 0) {
        tcsetattr(fd_, TCSANOW, &restored);
    }
}

}  // namespace pc::host
