#include "pc/host/terminal_modes.h"

#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "pc/host/terminal_stop_blocked.h"

namespace pc::host {

namespace {

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

// Never waited for long: a holder stopped in between only costs the others the lock.
class ModesLock {
public:
    explicit ModesLock(int fd) : fd_(fd) {
        for (int tries = 0; tries < 50; ++tries) {
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~ModesLock() {
        if (held_) flock(fd_, LOCK_UN);
    }
    ModesLock(const ModesLock&) = delete;
    ModesLock& operator=(const ModesLock&) = delete;

private:
    int fd_;
    bool held_ = false;
};

}  // namespace

bool TerminalModes::take() {
    const TerminalStopBlocked blocked;
    const ModesLock lock(fd_);
    termios found{};
    if (tcgetattr(fd_, &found) == 0) saved_ = found;
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    // Counted as taken first: a fatal end in between puts the saved modes back.
    quiet_ = quiet;
    ours_ = true;
    if (tcsetattr(fd_, TCSANOW, &quiet) != 0) return false;
    // What the terminal took, to know at the end whether the modes are still ours.
    if (tcgetattr(fd_, &quiet_) != 0) quiet_ = quiet;
    return true;
}

void TerminalModes::put_back() {
    const TerminalStopBlocked blocked;
    const ModesLock lock(fd_);
    termios now{};
    if (tcgetattr(fd_, &now) == 0 && same_modes(now, quiet_)) tcsetattr(fd_, TCSANOW, &saved_);
    ours_ = false;
}

}  // namespace pc::host
