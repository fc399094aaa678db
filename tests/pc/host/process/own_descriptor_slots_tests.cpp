// The run's own descriptors: as many slots as the run holds at once, and one more is
// refused aloud rather than left out of the names the run keeps apart.

#include "pc/host/process/own_descriptors.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace {

using pc::host::forget_own_descriptor;
using pc::host::names_own_descriptor;
using pc::host::note_own_descriptor;
using pc::host::own_descriptor_slots;

// Whether the run's own descriptors hold what /dev/fd/N reaches.
bool names_own(int descriptor) {
    struct stat named {};
    const std::string path = "/dev/fd/" + std::to_string(descriptor);
    return stat(path.c_str(), &named) == 0 && names_own_descriptor(named);
}

TEST(OwnDescriptorSlots, OneMoreThanTheSlotsIsRefusedAndNoneIsDropped) {
    // Pipes, each its own inode (every event descriptor shares one).
    std::vector<int> pipes;
    std::vector<int> write_ends;
    for (size_t i = 0; i <= own_descriptor_slots; ++i) {
        std::array<int, 2> ends{};
        ASSERT_EQ(pipe2(ends.data(), O_CLOEXEC), 0);
        pipes.push_back(ends[0]);
        write_ends.push_back(ends[1]);
    }
    for (size_t i = 0; i < own_descriptor_slots; ++i) note_own_descriptor(pipes[i], "a test pipe");
    const int extra = pipes.back();
    try {
        note_own_descriptor(extra, "the extra pipe");
        ADD_FAILURE() << "a descriptor past the slots was taken silently";
    } catch (const std::system_error& refusal) {
        EXPECT_EQ(refusal.code().value(), EMFILE);
        EXPECT_NE(std::string(refusal.what()).find("the extra pipe"), std::string::npos) << refusal.what();
    }
    for (size_t i = 0; i < own_descriptor_slots; ++i) EXPECT_TRUE(names_own(pipes[i])) << i;
    EXPECT_FALSE(names_own(extra));
    // A slot given back takes the next one.
    forget_own_descriptor(pipes[0]);
    note_own_descriptor(extra, "the extra pipe");
    EXPECT_TRUE(names_own(extra));
    for (size_t i = 1; i < pipes.size(); ++i) forget_own_descriptor(pipes[i]);
    for (const int read_end : pipes) close(read_end);
    for (const int end : write_ends) close(end);
}

}  // namespace
