#pragma once
// A pseudo-terminal standing in for a serial device: the test writes at the master,
// the code under test opens the slave by its name. The slave starts raw, as a line at
// rest would, and is held open here so that bytes sent early stay queued on it.
// Neither end is handed on to a program the test starts, so that closing the master
// here is the far end going away.

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace test_support {

class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master_, 0);
        ::grantpt(master_);
        ::unlockpt(master_);
        name_ = ::ptsname(master_);
        slave_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(slave_, 0);
        termios raw{};
        ::tcgetattr(slave_, &raw);
        ::cfmakeraw(&raw);
        ::cfsetispeed(&raw, B38400);
        ::cfsetospeed(&raw, B38400);
        ::tcsetattr(slave_, TCSANOW, &raw);
    }
    ~PseudoTerminal() {
        if (master_ >= 0) ::close(master_);
        ::close(slave_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& name() const { return name_; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    termios settings() const {
        termios now{};
        ::tcgetattr(slave_, &now);
        return now;
    }
    // The far end goes away.
    void hang_up() {
        ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
};

}  // namespace test_support
