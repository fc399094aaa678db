/*
 * Checks how a DOS file layer built on Linux files answers opens, creates, reads, writes, seeks
 * and closes, down to the exact error number or byte count. Replies are turned into short strings
 * such as "ok 9" or "error 5", so one comparison covers carry, AX, DX and the critical class.
 * HostDosTest works inside a scratch current directory and calls a HostDos directly;
 * HostMachineFiles sends the same calls through a whole machine, where written bytes are gathered
 * before they reach the file. Further fixtures add a lowered file size limit, small tmpfs mounts
 * or slowly fed pipes. Tests change process-wide state (current directory, limits, signal
 * handlers), so fixtures have to undo it in the right order.
 */
#include "pc/host/dos/host_dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pc/host/dos/dos_errors.h"
#include "pc/host/host_machine.h"
#include "support/process_watch.h"
#include "support/test_support.h"

namespace {

using pc::host::DosAnswer;
using pc::host::DosAnswerKind;
using pc::host::FileFunction;
using pc::DosOutcome;
using pc::host::HostDos;
using pc::host::NamePart;
using test_support::read_bytes;
using test_support::ScratchDir;
using test_support::write_bytes;

// Access codes as passed to open. The tests also pass a literal 2, which like write_access is
// refused on a read-only file, and 3, which is answered with error 12.
constexpr uint8_t read_access = 0;
constexpr uint8_t write_access = 1;
constexpr uint8_t seek_start = 0, seek_current = 1, seek_end = 2;

// "ok N" (AX, or DX:AX after a seek), "error N" or "critical N".
std::string answer(const DosOutcome& outcome) {
    // The critical class is looked at first, so it wins over whatever the carry flag and AX hold.
    // A negative class means there was no critical error.
    if (outcome.critical_class >= 0) return "critical " + std::to_string(outcome.critical_class);
    if (outcome.reply.carry) return "error " + std::to_string(outcome.reply.ax);
    // DX is widened before the shift because a 16-bit value would be promoted to a signed int,
    // which FFFFh shifted by 16 does not fit. DX 1 and AX 2 give 65538; FFFFh in both gives
    // 4294967295.
    return "ok " + std::to_string((uint32_t{outcome.reply.dx} << 16) | outcome.reply.ax);
}

// The span only borrows the string's storage, so the string has to live until the call that takes
// the span has returned. A temporary argument does, up to the end of the full expression.
std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A scratch directory that is also the current directory, with a host DOS on it.
class HostDosTest : public ::testing::Test {
protected:
    // The old directory is saved before the change. The relative names in the tests, both DOS
    // names and plain host calls such as truncate("data.txt"), depend on this change.
    void SetUp() override {
        previous_directory_ = std::filesystem::current_path();
        std::filesystem::current_path(scratch_.path());
    }
    // Leaves the scratch directory while it still exists: the members, scratch_ among them, are
    // destroyed only after TearDown.
    void TearDown() override { std::filesystem::current_path(previous_directory_); }

    // Uses EXPECT because a fatal assertion cannot return from a function that has a result. After
    // a failed open the test goes on with AX, the error number, as its handle: error 2 would be
    // returned as handle 2.
    uint16_t open_handle(std::string_view name, uint8_t access = read_access) {
        const DosOutcome outcome = dos_.open(name, access);
        EXPECT_EQ(answer(outcome).substr(0, 3), "ok ") << name << ": " << answer(outcome);
        return outcome.reply.ax;
    }
    uint16_t create_handle(std::string_view name) {
        const DosOutcome outcome = dos_.create(name, 0);
        EXPECT_EQ(answer(outcome).substr(0, 3), "ok ") << name << ": " << answer(outcome);
        return outcome.reply.ax;
    }
    std::string write(uint16_t handle, const std::string& text) { return answer(dos_.write(handle, bytes_of(text))); }
    // The counts of successive 128-byte reads up to the first short one, and the bytes.
    std::pair<std::vector<uint16_t>, std::string> read_to_end(uint16_t handle) {
        // One entry per read, including the last. A length that is a multiple of 128 ends in a
        // zero: 256 bytes give 128, 128, 0, while 300 give 128, 128, 44.
        std::vector<uint16_t> counts;
        std::string data;
        std::array<uint8_t, 128> buffer{};
        for (;;) {
            const DosOutcome outcome = dos_.read(handle, buffer);
            EXPECT_FALSE(outcome.reply.carry) << answer(outcome);
            // EXPECT_FALSE does not leave the loop. Without this break, the error number in AX
            // would be appended as if it were a byte count.
            if (outcome.reply.carry) break;
            counts.push_back(outcome.reply.ax);
            // Only the first AX bytes belong to this read; the rest of the buffer may still hold
            // bytes of the one before.
            data.append(reinterpret_cast<const char*>(buffer.data()), outcome.reply.ax);
            if (outcome.reply.ax < buffer.size()) break;
        }
        return {counts, data};
    }

    ScratchDir scratch_;
    std::filesystem::path previous_directory_;
    // Declared after scratch_, so it is destroyed before it, and files still open in it are let go
    // while the scratch directory object exists.
    HostDos dos_;
};

// The step of 7 shares no factor with 26, so each run of 26 characters uses every letter once, and
// i / 26 shifts the next run by one: index 0 gives 'a', index 26 gives 'b'. The text repeats only
// after 676 characters, so swapped or lost 128-byte pieces show up. A shorter pattern is a prefix
// of a longer one, which several tests rely on.
std::string pattern(size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return text;
}

// One row of the table: a host errno, the call it came from and the part of the name it concerns,
// with the answer expected for that combination.
struct TableCase {
    int host_error;
    FileFunction call;
    // Tells a missing file from a missing directory: ENOENT on the last component is error 2, on a
    // directory component error 3.
    NamePart part;
    DosAnswer expected;
};

TEST(DosErrorTable, HostConditionsMapToWhatDosReports) {
    constexpr auto error = [](uint8_t n) { return DosAnswer{DosAnswerKind::dos_error, n}; };
    constexpr auto critical = [](uint8_t n) { return DosAnswer{DosAnswerKind::critical_error, n}; };
    constexpr DosAnswer short_count{DosAnswerKind::short_count, 0};
    constexpr NamePart last = NamePart::last_component;
    // The errno alone does not decide the answer. EIO is critical 11 on a read, critical 10 on a
    // write and error 1 on an open; ENOSPC is a short count on a write, error 5 on a create and
    // error 1 on a seek.
    const TableCase cases[] = {
        {ENOENT, FileFunction::open, last, error(2)},
        {ENOENT, FileFunction::create, NamePart::directory_component, error(3)},
        {ENOTDIR, FileFunction::open, last, error(3)},
        {ENAMETOOLONG, FileFunction::create, last, error(3)},
        {ELOOP, FileFunction::open, last, error(3)},
        {EMFILE, FileFunction::open, last, error(4)},
        {ENFILE, FileFunction::create, last, error(4)},
        {EACCES, FileFunction::open, last, error(5)},
        {EPERM, FileFunction::create, last, error(5)},
        {EISDIR, FileFunction::create, last, error(5)},
        {ETXTBSY, FileFunction::create, last, error(5)},
        {ENOMEM, FileFunction::read, last, error(8)},
        {EROFS, FileFunction::create, last, critical(0)},
        {EROFS, FileFunction::write, last, critical(0)},
        {EROFS, FileFunction::open, last, critical(0)},
        {EROFS, FileFunction::close, last, error(1)},
        {ENXIO, FileFunction::open, last, critical(2)},
        {ENODEV, FileFunction::read, last, critical(2)},
        {ENOMEDIUM, FileFunction::write, last, critical(2)},
        {EIO, FileFunction::read, last, critical(11)},
        {EIO, FileFunction::write, last, critical(10)},
        {EIO, FileFunction::open, last, error(1)},
        {ENOSPC, FileFunction::write, last, short_count},
        {EDQUOT, FileFunction::write, last, short_count},
        {EFBIG, FileFunction::write, last, short_count},
        {ENOSPC, FileFunction::create, last, error(5)},
        {EDQUOT, FileFunction::create, last, error(5)},
        {ENOSPC, FileFunction::seek, last, error(1)},
        {EINVAL, FileFunction::seek, last, error(1)},
        {EPIPE, FileFunction::write, last, error(1)},
    };
    for (const TableCase& c : cases) {
        const DosAnswer got = pc::host::dos_answer_for(c.host_error, c.call, c.part);
        // The enums are cast and the value widened to int so that the message shows numbers; a
        // uint8_t would be streamed as a character.
        EXPECT_EQ(got, c.expected) << "errno " << c.host_error << " call " << static_cast<int>(c.call) << ": kind "
                                   << static_cast<int>(got.kind) << " value " << int{got.value};
    }
}

TEST_F(HostDosTest, FileCallsAnswerDosErrors) {
    write_bytes(scratch_ / "data.txt", "data");
    std::filesystem::create_directory(scratch_ / "folder");
    // Each link points at the other, so resolving either one fails with ELOOP. The first is
    // created dangling, which symlinks allow.
    std::filesystem::create_symlink("loop_b", scratch_ / "loop_a");
    std::filesystem::create_symlink("loop_a", scratch_ / "loop_b");
    EXPECT_EQ(answer(dos_.open("NOSUCH.TXT", read_access)), "error 2");
    EXPECT_EQ(answer(dos_.open("NODIR\\DATA.TXT", read_access)), "error 3");
    // Here a plain file stands where a directory is needed, which counts as a bad path (3) and not
    // as a missing file (2).
    EXPECT_EQ(answer(dos_.open("DATA.TXT\\X", read_access)), "error 3");
    EXPECT_EQ(answer(dos_.open("LOOP_A", read_access)), "error 3");
    // 300 characters exceed the 255 bytes that usual Linux file systems allow for one name.
    EXPECT_EQ(answer(dos_.open(std::string(300, 'N'), read_access)), "error 3");
    // Linux lets a directory be opened for reading, so this refusal cannot be left to the host's
    // open; the file type has to be checked as well.
    EXPECT_EQ(answer(dos_.open("FOLDER", read_access)), "error 5");
    EXPECT_EQ(answer(dos_.open("FOLDER", write_access)), "error 5");
    EXPECT_EQ(answer(dos_.create("FOLDER", 0)), "error 5");
    EXPECT_EQ(answer(dos_.create("NODIR\\NEW.TXT", 0)), "error 3");
    EXPECT_EQ(answer(dos_.open("B:DATA.TXT", read_access)), "error 15");
    // The file exists and could be read, so the access code by itself is what gets refused.
    EXPECT_EQ(answer(dos_.open("DATA.TXT", 3)), "error 12");
    // The create in the missing directory must not fall back to making the file in the current
    // one.
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "new.txt"));
}

TEST_F(HostDosTest, HandlesStartAtFiveAndBadOnesAreError6) {
    write_bytes(scratch_ / "data.txt", "data");
    EXPECT_EQ(open_handle("DATA.TXT"), 5);
    EXPECT_EQ(create_handle("OUT.TXT"), 6);
    // Closing 5 while 6 stays open leaves a gap, and the next open has to fill it: the lowest free
    // handle is given out, not the one after the last.
    EXPECT_EQ(answer(dos_.close(5)), "ok 0");
    EXPECT_EQ(open_handle("DATA.TXT"), 5);
    std::array<uint8_t, 4> buffer{};
    // 0 and 4 lie below the first file handle, and 7 is the next one that would be given out but
    // is not open. 5 and 6 are left out because both are open here.
    for (const uint16_t bad : {0, 4, 7, 19, 20, 0xFFFF}) {
        EXPECT_EQ(answer(dos_.read(bad, buffer)), "error 6") << bad;
        EXPECT_EQ(answer(dos_.write(bad, buffer)), "error 6") << bad;
        EXPECT_EQ(answer(dos_.seek(bad, seek_start, 0)), "error 6") << bad;
        EXPECT_EQ(answer(dos_.close(bad)), "error 6") << bad;
    }
    // The wrong direction for the access code, and an origin DOS does not know.
    EXPECT_EQ(answer(dos_.read(6, buffer)), "error 5");
    // Handle 5 was opened for reading and 6 came from create, which gives a handle that can be
    // written but not read.
    EXPECT_EQ(answer(dos_.write(5, buffer)), "error 5");
    EXPECT_EQ(answer(dos_.seek(5, 3, 0)), "error 1");
}

TEST_F(HostDosTest, RunningOutOfHandlesIsError4AndTruncatesNothing) {
    write_bytes(scratch_ / "data.txt", "data");
    write_bytes(scratch_ / "keep.txt", "keep");
    // The same file may be open for reading on every handle at once, so one file is enough to use
    // them all up.
    for (uint16_t handle = HostDos::first_file_handle; handle < HostDos::handle_count; ++handle) {
        EXPECT_EQ(open_handle("DATA.TXT"), handle);
    }
    EXPECT_EQ(answer(dos_.open("DATA.TXT", read_access)), "error 4");
    // A free handle has to be found before the host file is touched. A create that truncated first
    // and then ran out of handles would answer error 4 with the old contents already gone.
    EXPECT_EQ(answer(dos_.create("KEEP.TXT", 0)), "error 4");
    EXPECT_EQ(read_bytes(scratch_ / "keep.txt"), "keep");
}

TEST_F(HostDosTest, CreateTruncatesTheCaseInsensitiveMatchAndMakesNoSecondFile) {
    write_bytes(scratch_ / "OutFile.Txt", "old contents");
    const uint16_t handle = create_handle("OUTFILE.TXT");
    EXPECT_EQ(write(handle, "new"), "ok 3");
    EXPECT_EQ(answer(dos_.close(handle)), "ok 0");
    // Reading back under the mixed-case spelling shows that the existing file was reused and kept
    // its name.
    EXPECT_EQ(read_bytes(scratch_ / "OutFile.Txt"), "new");
    // Counts the directory entries, since a second file differing only in case would not show in
    // the contents check.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.path()), {}), 1);

    dos_.close(create_handle("FRESH.TXT"));
    // With no existing match, the new file gets the name in lower case.
    EXPECT_TRUE(std::filesystem::exists(scratch_ / "fresh.txt"));
}

TEST_F(HostDosTest, CreateOverAFileHeldOpenIsDeniedThroughAnyName) {
    std::filesystem::create_directory(scratch_ / "sub");
    write_bytes(scratch_ / "outfile.txt", "the user's data");
    // A hard link has no path in common with the original, so the create can recognise the open
    // file only by its identity on the host, not by comparing names.
    std::filesystem::create_hard_link(scratch_ / "outfile.txt", scratch_ / "sub" / "hard.txt");
    std::filesystem::create_symlink("../outfile.txt", scratch_ / "sub" / "soft.txt");
    const uint16_t input = open_handle("OUTFILE.TXT");
    // The same file by its own name, with trailing spaces, through a hard link, through a symlink
    // and by way of "..".
    for (const char* name : {"OUTFILE.TXT", "outfile.txt  ", "SUB\\HARD.TXT", "SUB\\SOFT.TXT", "SUB\\..\\OUTFILE.TXT"}) {
        EXPECT_EQ(answer(dos_.create(name, 0)), "error 5") << name;
    }
    // The denial has to come before any truncation, or the input still being read would lose its
    // data.
    EXPECT_EQ(read_bytes(scratch_ / "outfile.txt"), "the user's data");
    // Another file is not affected, and the rule ends with the close.
    dos_.close(create_handle("OTHER.TXT"));
    dos_.close(input);
    // With the input closed, the create goes through the symlink and empties the file it points
    // to, not the link.
    dos_.close(create_handle("SUB\\SOFT.TXT"));
    EXPECT_EQ(read_bytes(scratch_ / "outfile.txt"), "");
}

// Tests run as root too: DOS's read-only attribute is no permission that root overrides.
TEST_F(HostDosTest, AFileWithoutWritePermissionIsReadOnly) {
    write_bytes(scratch_ / "locked.txt", "locked");
    std::filesystem::permissions(scratch_ / "locked.txt", std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::group_read |
                                                              std::filesystem::perms::others_read);
    EXPECT_EQ(answer(dos_.create("LOCKED.TXT", 0)), "error 5");
    EXPECT_EQ(answer(dos_.open("LOCKED.TXT", write_access)), "error 5");
    EXPECT_EQ(answer(dos_.open("LOCKED.TXT", 2)), "error 5");
    // Reading stays allowed; only create and the access codes that include writing are refused.
    const uint16_t handle = open_handle("LOCKED.TXT");
    EXPECT_EQ(read_to_end(handle).second, "locked");
    // One write bit is enough.
    std::filesystem::permissions(scratch_ / "locked.txt", std::filesystem::perms::group_write,
                                 std::filesystem::perm_options::add);
    // Closed first so that handle 5 is free again, which the answer "ok 5" below depends on.
    dos_.close(handle);
    EXPECT_EQ(answer(dos_.open("LOCKED.TXT", write_access)), "ok 5");
}

TEST_F(HostDosTest, ReadsOf128BytesComeFromTheReadAhead) {
    // Three whole blocks and 37 bytes more, so the reads cross several block ends and finish
    // inside a partial block.
    const std::string contents = pattern(3 * pc::host::HostFile::block_bytes + 37);
    write_bytes(scratch_ / "big.txt", contents);
    const uint16_t handle = open_handle("BIG.TXT");
    std::array<uint8_t, 128> first{};
    ASSERT_EQ(answer(dos_.read(handle, first)), "ok 128");
    // Changed on disk after the first read: the next reads still see the block read ahead.
    const std::string changed(128, '#');
    {
        const int descriptor = ::open("big.txt", O_WRONLY);
        // Overwrites bytes 128 to 255 in place. The file keeps its length, so only the contents
        // could give away a fresh read from disk.
        ASSERT_EQ(pwrite(descriptor, changed.data(), changed.size(), 128), 128);
        ::close(descriptor);
    }
    const auto [counts, data] = read_to_end(handle);
    // Compared as a bool so that a failure does not print several blocks of text.
    EXPECT_TRUE(data == contents.substr(128));
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), (contents.size() - 128) % 128);
    // The whole 128-byte reads and one more for the rest, which is there even when the rest is
    // empty.
    EXPECT_EQ(counts.size(), (contents.size() - 128) / 128 + 1);
    std::array<uint8_t, 128> after{};
    // A read at the end is no error: it succeeds with a count of 0, however often it is repeated.
    EXPECT_EQ(answer(dos_.read(handle, after)), "ok 0");
}

// The end a file had when it was opened, or sought, is only where a read may stop
// asking: one that meets a file grown or cut since, or grown after a short read, reads
// it as it stands.
TEST_F(HostDosTest, ReadsFindTheEndAsTheFileStandsAtTheRead) {
    const std::string contents = pattern(200);
    // The 130 bytes that follow the first 200 of the same pattern, so a file holding both is
    // simply pattern(330).
    const std::string more = pattern(330).substr(200);
    // Appends through a separate host descriptor, so the DOS handle under test learns of the
    // growth only by reading.
    const auto append = [&](const std::string& bytes) {
        const int descriptor = ::open("data.txt", O_WRONLY | O_APPEND);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(::write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(descriptor);
    };
    {
        SCOPED_TRACE("grown after the open");
        write_bytes(scratch_ / "data.txt", contents);
        const uint16_t handle = open_handle("DATA.TXT");
        append(more);
        EXPECT_TRUE(read_to_end(handle).second == contents + more);
        EXPECT_EQ(answer(dos_.close(handle)), "ok 0");
    }
    {
        SCOPED_TRACE("cut after the open");
        write_bytes(scratch_ / "data.txt", contents);
        const uint16_t handle = open_handle("DATA.TXT");
        ASSERT_EQ(::truncate("data.txt", 50), 0);
        // The length seen at the open was 200, but only the 50 bytes still there may be returned,
        // with no error and no filler.
        EXPECT_TRUE(read_to_end(handle).second == contents.substr(0, 50));
        EXPECT_EQ(answer(dos_.close(handle)), "ok 0");
    }
    {
        SCOPED_TRACE("grown after a read that found the end, after a short read, after a seek to the end");
        write_bytes(scratch_ / "data.txt", contents);
        const uint16_t handle = open_handle("DATA.TXT");
        std::array<uint8_t, 128> first{};
        ASSERT_EQ(answer(dos_.read(handle, first)), "ok 128");
        append(more.substr(0, 30));
        // 72 bytes were left of the first 200, and 30 were added: one read of 102, which is short
        // and so ends the loop.
        EXPECT_TRUE(read_to_end(handle).second == contents.substr(128) + more.substr(0, 30));
        append(more.substr(30));
        // The short read must not mark the handle as finished. The next read goes on at offset 230
        // and finds the 100 bytes added since.
        EXPECT_TRUE(read_to_end(handle).second == more.substr(30));
        EXPECT_EQ(answer(dos_.seek(handle, seek_end, 0)), "ok 330");
        append("+");
        EXPECT_EQ(answer(dos_.seek(handle, seek_start, 0)), "ok 0");
        // The seek to the end answered 330 before "+" was added; reading from the start still has
        // to return all 331 bytes.
        EXPECT_TRUE(read_to_end(handle).second == contents + more + "+");
        EXPECT_EQ(answer(dos_.close(handle)), "ok 0");
    }
}

TEST_F(HostDosTest, SeekAnswersDxAx) {
    write_bytes(scratch_ / "data.txt", pattern(300));
    const uint16_t handle = open_handle("DATA.TXT");
    EXPECT_EQ(answer(dos_.seek(handle, seek_end, 0)), "ok 300");
    EXPECT_EQ(answer(dos_.seek(handle, seek_start, 0)), "ok 0");
    EXPECT_EQ(answer(dos_.seek(handle, seek_start, 200)), "ok 200");
    // Offsets travel as 32-bit values, so a negative one is passed in two's complement: from 200,
    // moving by -50 gives 150.
    EXPECT_EQ(answer(dos_.seek(handle, seek_current, static_cast<uint32_t>(-50))), "ok 150");
    std::array<uint8_t, 4> buffer{};
    ASSERT_EQ(answer(dos_.read(handle, buffer)), "ok 4");
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), pattern(300).substr(150, 4));
    EXPECT_EQ(answer(dos_.seek(handle, seek_end, static_cast<uint32_t>(-1))), "ok 299");
    // The position is 299, so -1000 would land before the start of the file, which is refused and
    // not wrapped around or held at 0.
    EXPECT_EQ(answer(dos_.seek(handle, seek_current, static_cast<uint32_t>(-1000))), "error 1");
    // Longer than 32 bits can say: the end answers FFFFFFFFh, so no length ends the data early.
    {
        const int descriptor = ::open("huge.bin", O_WRONLY | O_CREAT, 0644);
        // 5 GiB, above the 4294967295 that DX:AX can hold. The file is sparse, so it takes almost
        // no disk space, and off_t{5} keeps the shift from overflowing an int.
        ASSERT_EQ(ftruncate(descriptor, off_t{5} << 30), 0);
        ::close(descriptor);
    }
    EXPECT_EQ(answer(dos_.seek(open_handle("HUGE.BIN"), seek_end, 0)), "ok 4294967295");
}

// The host's files behind a whole host machine's DOS, where the write-behind lives. A
// critical error answers with the class that vector 24h was entered with.
class HostMachineFiles : public HostDosTest {
protected:
    // Stands in as the critical error handler and only notes the class found in DI, for answer()
    // to collect afterwards.
    class CriticalErrors final : public pc::InterruptRoutine {
    public:
        void enter(pc::InterruptFrame& frame) override { last_class = frame.di; }
        // -1 means that no critical error has come in since the last answer().
        int last_class = -1;
    };

    void SetUp() override {
        HostDosTest::SetUp();
        // Built only after the base SetUp, so the machine starts with the scratch directory as its
        // current one.
        machine_.emplace(" IN.TXT", std::vector<std::string>{});
        // The machine keeps a pointer to the handler. critical_errors_ is declared before machine_
        // and so outlives it.
        machine_->bus().exchange_vector(pc::vector::critical_error, &critical_errors_);
    }
    void TearDown() override {
        // Destroying the machine writes out what it still holds, so it has to go before the base
        // fixture leaves the scratch directory.
        machine_.reset();
        HostDosTest::TearDown();
    }

    pc::Dos& dos() { return machine_->dos(); }
    // Hides the function of the same name outside the class. Taking the class also resets it to
    // -1, so one critical error is reported once; a reply that is never passed here leaves its
    // class for the next answer.
    std::string answer(const pc::DosReply& reply) {
        const int critical_class = std::exchange(critical_errors_.last_class, -1);
        if (critical_class >= 0) return "critical " + std::to_string(critical_class);
        if (reply.carry) return "error " + std::to_string(reply.ax);
        return "ok " + std::to_string((uint32_t{reply.dx} << 16) | reply.ax);
    }
    // This and write() below replace the base versions so that tests reach the machine's DOS.
    // open_handle and read_to_end are not replaced and still work on dos_.
    uint16_t create_handle(std::string_view name) {
        const pc::DosReply reply = dos().create(name, 0);
        EXPECT_EQ(answer(reply).substr(0, 3), "ok ") << name;
        return reply.ax;
    }
    std::string write(uint16_t handle, const std::string& text) { return answer(dos().write(handle, bytes_of(text))); }

    CriticalErrors critical_errors_;
    std::optional<pc::host::HostMachine> machine_;
};

TEST_F(HostMachineFiles, WriteBehindReachesTheFileAtCloseWithNoSpaceLeftReserved) {
    const uint16_t handle = create_handle("OUTFILE.TXT");
    const std::string record = "001\tabc\r\n";
    // Four writes of 3, 1, 3 and 2 bytes, which make up the 9 that the seek to the end answers.
    for (const std::string item : {"001", "\t", "abc", "\r\n"}) EXPECT_EQ(write(handle, item), "ok " + std::to_string(item.size()));
    // A write of no bytes must neither fail nor push out what is being gathered; the file is still
    // empty after it.
    EXPECT_EQ(answer(dos().write(handle, {})), "ok 0");
    EXPECT_EQ(read_bytes(scratch_ / "outfile.txt"), "") << "written through, not behind";
    // The seek has to count bytes the file does not have yet, and afterwards they are in the file.
    EXPECT_EQ(answer(dos().seek(handle, seek_end, 0)), "ok 9");
    EXPECT_EQ(read_bytes(scratch_ / "outfile.txt"), record);
    EXPECT_EQ(write(handle, "002\tx\r\n"), "ok 7");
    dos().flush_write_buffers_for_readers();
    EXPECT_EQ(read_bytes(scratch_ / "outfile.txt"), record + "002\tx\r\n");
    EXPECT_EQ(write(handle, "003\t\r\n"), "ok 6");
    EXPECT_EQ(answer(dos().close(handle)), "ok 0");
    EXPECT_EQ(read_bytes(scratch_ / "outfile.txt"), record + "002\tx\r\n003\t\r\n");
    struct stat status {};
    ASSERT_EQ(stat("outfile.txt", &status), 0);
    // st_blocks counts units of 512 bytes whatever the block size of the file system. The size
    // alone would not show space still reserved past the end.
    EXPECT_LT(status.st_blocks * 512, 1024 * 1024) << "reserved space released at close";
    EXPECT_TRUE(machine_->lost_data_report().empty());

    const uint16_t second = create_handle("SECOND.TXT");
    EXPECT_EQ(write(second, "kept at the end"), "ok 15");
    // The handle is still open here, so the 15 bytes reach the file only because destroying the
    // machine writes them out.
    machine_.reset();
    EXPECT_EQ(read_bytes(scratch_ / "second.txt"), "kept at the end");
}

// Space is set aside before the bytes are accepted, and at the close the file keeps
// only the blocks it ends in: a small output's first block, a longer one's reservation
// ahead given back.
TEST_F(HostMachineFiles, AClosedOutputKeepsNoSpaceBeyondItsLastBlock) {
    // Well inside one 4096-byte block, exactly one, just over one, and many. Each create truncates
    // the file of the round before.
    for (const size_t size : {size_t{16}, size_t{4096}, size_t{5000}, size_t{300000}}) {
        SCOPED_TRACE(size);
        const uint16_t handle = create_handle("OUTFILE.TXT");
        const std::string record = "001\tab\r\n";
        std::string written;
        while (written.size() < size) {
            // The record has 8 bytes and these sizes are multiples of 8, so no item is cut now;
            // the min keeps the total exact for other sizes.
            const std::string item = record.substr(0, std::min(record.size(), size - written.size()));
            ASSERT_EQ(write(handle, item), "ok " + std::to_string(item.size()));
            written += item;
        }
        // Without a reservation at this point, the block count after the close would prove
        // nothing.
        ASSERT_TRUE(dos().write_buffer(handle)->reserved());
        EXPECT_EQ(answer(dos().close(handle)), "ok 0");
        EXPECT_TRUE(read_bytes(scratch_ / "outfile.txt") == written);
        struct stat status {};
        ASSERT_EQ(stat("outfile.txt", &status), 0);
        const auto block = static_cast<size_t>(status.st_blksize);
        // Rounds the size up to whole blocks: with 4096-byte blocks, 5000 gives 9095 / 4096 = 2
        // blocks, or 8192 bytes.
        EXPECT_LE(static_cast<size_t>(status.st_blocks) * 512, (size + block - 1) / block * block);
    }
    EXPECT_TRUE(machine_->lost_data_report().empty());
}

// What a refresh or a wait flushes reaches the file, and the write-behind keeps its
// shape: a run filling it in one pass goes on where it was.
TEST_F(HostMachineFiles, FlushedForReadersWriteBehindReachesTheFileAndGoesOnGathering) {
    const uint16_t handle = create_handle("OUTFILE.TXT");
    EXPECT_EQ(write(handle, "001\ta\r\n"), "ok 7");
    EXPECT_EQ(write(handle, "002\tb\r\n"), "ok 7");
    const pc::WriteBehind& buffer = *dos().write_buffer(handle);
    // Taken before the flush, to be compared and written through after it, as a caller holding the
    // window across a flush would do.
    const std::span<uint8_t> window = dos().write_window(handle);
    const uint64_t position = buffer.position();
    ASSERT_EQ(buffer.pending(), 14u);
    dos().flush_write_buffers_for_readers();
    EXPECT_EQ(read_bytes(scratch_ / "outfile.txt"), "001\ta\r\n002\tb\r\n");
    EXPECT_EQ(dos().write_window(handle).data(), window.data());
    EXPECT_EQ(dos().write_window(handle).size(), window.size());
    // The count stays at 14 although those bytes are now in the file, so pending() does not tell
    // how much is still unwritten.
    EXPECT_EQ(buffer.pending(), 14u);
    EXPECT_EQ(buffer.position(), position);
    // Bytes put straight into the window, as a one-pass run does, then committed.
    const std::string third = "003\tc\r\n";
    std::memcpy(window.data(), third.data(), third.size());
    // Bytes copied into the window count only once they are committed; the commit moves the
    // position on by 7.
    dos().commit_window(handle, third.size());
    EXPECT_EQ(buffer.position(), position + third.size());
    dos().flush_write_buffers_for_readers();
    // The second flush has to add the third record without repeating the two already written.
    EXPECT_EQ(read_bytes(scratch_ / "outfile.txt"), "001\ta\r\n002\tb\r\n003\tc\r\n");
    EXPECT_EQ(write(handle, "004\td\r\n"), "ok 7");
    EXPECT_EQ(answer(dos().close(handle)), "ok 0");
    EXPECT_EQ(read_bytes(scratch_ / "outfile.txt"), "001\ta\r\n002\tb\r\n003\tc\r\n004\td\r\n");
    EXPECT_TRUE(machine_->lost_data_report().empty());
}

TEST_F(HostMachineFiles, ManyBlocksOfWritesArriveInOrder) {
    std::string contents = pattern(5 * pc::host::HostFile::block_bytes + 11);
    const uint16_t handle = create_handle("OUT.TXT");
    // Steps of 9 do not divide a power-of-two block size, so items straddle block ends and have to
    // be split there without loss.
    for (size_t at = 0; at < contents.size(); at += 9) {
        const std::string item = contents.substr(at, 9);
        ASSERT_EQ(write(handle, item), "ok " + std::to_string(item.size()));
    }
    // The largest write DOS can be asked for.
    const std::string largest = pattern(0xFFFF);
    EXPECT_EQ(write(handle, largest), "ok 65535");
    contents += largest;
    dos().close(handle);
    const std::string written = read_bytes(scratch_ / "out.txt");
    EXPECT_EQ(written.size(), contents.size());
    EXPECT_TRUE(written == contents);
}

TEST_F(HostMachineFiles, WriteBehindKeepsItemsOfEveryShortLengthWhole) {
    // The sum of the lengths 1 to 40, that is 820 bytes, so the loop uses up the text exactly.
    const std::string contents = pattern(40 * 41 / 2);
    const uint16_t handle = create_handle("OUT.TXT");
    size_t at = 0;
    // The offset moves on before the length grows: after the 1-byte item, at is 1 and the next
    // item has 2 bytes. The other order would skip bytes.
    for (size_t length = 1; length <= 40; at += length, ++length) {
        ASSERT_EQ(write(handle, contents.substr(at, length)), "ok " + std::to_string(length));
    }
    dos().close(handle);
    EXPECT_EQ(read_bytes(scratch_ / "out.txt"), contents);
}

// The file size limit stands in for a full disk; SIGXFSZ is ignored, as a DOS program
// running here expects a short count instead. Both are put back as they were.
class LoweredFileSizeLimit {
public:
    // signal() returns the handler it replaces, which is kept for restore(). By default SIGXFSZ
    // ends the process; ignored, the write fails with EFBIG instead.
    LoweredFileSizeLimit() : previous_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &previous_limit_), 0);
    }
    // Often the second call, after the fixture's TearDown. Restoring twice does no harm, as the
    // same saved values are set again.
    ~LoweredFileSizeLimit() { restore(); }
    LoweredFileSizeLimit(const LoweredFileSizeLimit&) = delete;
    LoweredFileSizeLimit& operator=(const LoweredFileSizeLimit&) = delete;

    void lower_to(rlim_t bytes) const {
        rlimit limit = previous_limit_;
        // Only the soft limit changes. The hard limit stays, so even an unprivileged process can
        // raise the soft one again.
        limit.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // Before the files close, so what they still buffer is not held to the limit.
    void restore() const {
        setrlimit(RLIMIT_FSIZE, &previous_limit_);
        std::signal(SIGXFSZ, previous_handler_);
    }

private:
    void (*previous_handler_)(int);
    rlimit previous_limit_{};
};

// Files of the host's DOS alone, or behind a whole machine, under a lowered limit.
template <class Files>
class FileSizeLimitOn : public Files {
protected:
    // The limit goes first because the base TearDown may destroy a machine that still has bytes to
    // write.
    void TearDown() override {
        size_limit_.restore();
        Files::TearDown();
    }
    void limit_file_size(rlim_t bytes) { size_limit_.lower_to(bytes); }

    LoweredFileSizeLimit size_limit_;
};
using FileSizeLimit = FileSizeLimitOn<HostDosTest>;

TEST_F(FileSizeLimit, AFullDiskStopsAtTheWriteThatOverflowsWithWhatFitted) {
    limit_file_size(1000);
    const uint16_t handle = create_handle("OUTFILE.TXT");
    const std::string item = pattern(300);
    EXPECT_EQ(write(handle, item), "ok 300");
    EXPECT_EQ(write(handle, item), "ok 300");
    EXPECT_EQ(write(handle, item), "ok 300");
    // 900 of the 1000 bytes are used, so 100 of these 300 fit. That is a short count and not an
    // error, and the next write takes 0.
    EXPECT_EQ(write(handle, item), "ok 100");
    EXPECT_EQ(write(handle, item), "ok 0");
    EXPECT_EQ(answer(dos_.close(handle)), "ok 0");
    EXPECT_EQ(read_bytes(scratch_ / "outfile.txt"), (item + item + item + item).substr(0, 1000));
    EXPECT_TRUE(dos_.lost_data_report().empty());
}

using FileSizeLimitBehindMachine = FileSizeLimitOn<HostMachineFiles>;

// A loss found inside a call of the run ends it there, as one that lost data: its line,
// its own status, and no critical error reported for the call.
TEST_F(FileSizeLimitBehindMachine, BytesAcceptedButNotWrittenEndTheRunInTheCallThatFindsThem) {
    // In this style the child process runs the test again from the start, so the file and its 100
    // gathered bytes exist there too, and the parent's own limit is never lowered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uint16_t handle = create_handle("OUTFILE.TXT");
    EXPECT_EQ(write(handle, pattern(100)), "ok 100");
    // Filling the block flushes the earlier bytes, and they no longer fit. The limit is
    // lowered in the run that is to end, which starts this test anew without it.
    const std::string largest = pattern(0xFFFF);
    // The first 100 bytes were accepted but only 40 may reach the file, and up to four writes of
    // 65535 bytes force them out. The child has to exit with the lost-data status and the message
    // on stderr; leaving the loop, by a critical error or by finishing it, fails the test.
    EXPECT_EXIT(
        {
            limit_file_size(40);
            for (int call = 0; call < 4; ++call) {
                if (write(handle, largest) == "critical 10") break;
            }
        },
        ::testing::ExitedWithCode(pc::host::HostMachine::lost_data_status), "outfile.txt: data lost: ");
}

TEST_F(FileSizeLimitBehindMachine, BytesAcceptedButNotWrittenAtCloseFailTheCloseAndAreReported) {
    const uint16_t handle = create_handle("SECOND.TXT");
    EXPECT_EQ(write(handle, pattern(100)), "ok 100");
    limit_file_size(40);
    // The close is the last call that can tell the program, so it must fail when accepted bytes
    // did not fit.
    EXPECT_EQ(answer(dos().close(handle)), "critical 10");
    // The 40 bytes within the limit are kept; pattern(40) is the start of pattern(100).
    EXPECT_EQ(read_bytes(scratch_ / "second.txt"), pattern(40));
    const std::string report = machine_->lost_data_report();
    EXPECT_NE(report.find("second.txt: data lost: "), std::string::npos) << report;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
}

// A limit lowered while the run goes on, below the space set aside: once the
// write-behind has looked at it (after the run stood still), the write that does not
// fit comes back short with what fitted, as under a limit from the start, and nothing
// accepted is lost.
TEST_F(FileSizeLimitBehindMachine, ALimitLoweredDuringTheRunStopsTheWriteThatDoesNotFit) {
    const uint16_t handle = create_handle("OUTFILE.TXT");
    const std::string item = pattern(100);
    EXPECT_EQ(write(handle, item), "ok 100");
    EXPECT_EQ(write(handle, item), "ok 100");
    ASSERT_TRUE(dos().write_buffer(handle)->reserved());
    EXPECT_TRUE(dos().flush_write_buffers_for_readers());
    // Above the 200 bytes already written, so nothing accepted so far is at risk, and 50 are left
    // for the next write.
    limit_file_size(250);
    // The space was reserved under the old limit, so the lowered one has to be looked at before
    // the next write is accepted.
    dos().keep_write_buffers_to_size_limits();
    EXPECT_EQ(write(handle, item), "ok 50");
    EXPECT_EQ(write(handle, item), "ok 0");
    EXPECT_EQ(answer(dos().close(handle)), "ok 0");
    EXPECT_EQ(read_bytes(scratch_ / "outfile.txt"), (item + item + item).substr(0, 250));
    EXPECT_TRUE(machine_->lost_data_report().empty()) << machine_->lost_data_report();
}

TEST_F(HostDosTest, AFullDeviceTakesNothingWithoutAnError) {
    // The name is matched without regard to case and reaches /dev/full, where each write fails
    // with ENOSPC; that becomes a count of 0 without carry.
    const uint16_t handle = open_handle("/DEV/FULL", write_access);
    EXPECT_EQ(write(handle, "abc"), "ok 0");
}

// A small tmpfs in a private mount namespace: a real full disk and a read-only one.
class PrivateTmpfs : public HostDosTest {
protected:
    void SetUp() override {
        HostDosTest::SetUp();
        // The new namespace starts with copies of the existing mounts, which may still be shared.
        // Making them all private keeps the tmpfs mounts below from spreading to the rest of the
        // system. Both steps need privileges, hence the skip.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
        }
        std::filesystem::create_directory(scratch_ / "disk");
        std::filesystem::create_directory(scratch_ / "rodisk");
        ASSERT_EQ(mount("none", (scratch_ / "disk").c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
        ASSERT_EQ(mount("none", (scratch_ / "rodisk").c_str(), "tmpfs", MS_RDONLY, "size=64k"), 0);
        mounted_ = true;
    }
    void TearDown() override {
        // TearDown runs after a skipped SetUp as well, when there is nothing to unmount.
        if (mounted_) {
            // Open files would keep the tmpfs busy and make umount fail.
            dos_.close_all();
            umount((scratch_ / "disk").c_str());
            umount((scratch_ / "rodisk").c_str());
        }
        HostDosTest::TearDown();
    }
    bool mounted_ = false;
};

TEST_F(PrivateTmpfs, AFullDiskKeepsExactlyTheBytesThatFit) {
    const uint16_t handle = create_handle("DISK\\OUTFILE.TXT");
    const std::string item = pattern(1000);
    std::string accepted;
    // The bound only stops an endless loop: 100 writes of 1000 bytes are more than the 65536 that
    // fit. 65 are taken whole and the next one takes 536.
    for (int call = 0; call < 100; ++call) {
        const DosOutcome outcome = dos_.write(handle, bytes_of(item));
        ASSERT_FALSE(outcome.reply.carry) << answer(outcome);
        accepted += item.substr(0, outcome.reply.ax);
        if (outcome.reply.ax < item.size()) break;
    }
    EXPECT_EQ(accepted.size(), 64 * 1024);
    EXPECT_EQ(write(handle, item), "ok 0");
    EXPECT_EQ(answer(dos_.close(handle)), "ok 0");
    EXPECT_EQ(read_bytes(scratch_ / "disk" / "outfile.txt"), accepted);
    EXPECT_TRUE(dos_.lost_data_report().empty());
}

TEST_F(PrivateTmpfs, AReadOnlyDiskIsWriteProtected) {
    EXPECT_EQ(answer(dos_.create("RODISK\\OUTFILE.TXT", 0)), "critical 0");
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "rodisk" / "outfile.txt"));
}

// A pipe named as input, by a FIFO's name or as /dev/fd/N (what /dev/stdin is).
class PipeInput : public HostDosTest {
protected:
    // Sends the text in small pieces, each once the reader (the test's main thread)
    // waits for more, so it sees the pipe run dry after every piece.
    static void send_slowly(int descriptor, const std::string& text) {
        // Pieces of 50 are smaller than the 128-byte reads, so a single read needs several of
        // them.
        for (size_t at = 0; at < text.size(); at += 50) {
            const std::string piece = text.substr(at, 50);
            EXPECT_EQ(::write(descriptor, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
            // The last piece is not waited for: the close after it is what tells the reader that
            // the data has ended.
            if (at + 50 < text.size()) {
                // On Linux the process id is also the id of the main thread, so this watches the
                // thread that reads and not this writer.
                EXPECT_TRUE(test_support::wait_until_in_system_call(getpid(), {"poll", "ppoll", "read"},
                                                                    std::chrono::seconds(10)));
            }
        }
        ::close(descriptor);
    }
};

TEST_F(PipeInput, AFifoIsReadToItsTrueEndAndSeeksAnswerUnknownLength) {
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    const std::string text = pattern(1000);
    // Opening a FIFO for writing blocks until a reader opens it, so it has to happen on the other
    // thread, where open_handle lets it go on.
    std::thread writer([&] { send_slowly(::open((scratch_ / "fifo").c_str(), O_WRONLY), text); });
    const uint16_t handle = open_handle("FIFO");
    // A pipe has no length to report, so the largest value is answered, as for a file too long for
    // 32 bits. Neither seek may use up data: the reads below still get the whole text.
    EXPECT_EQ(answer(dos_.seek(handle, seek_end, 0)), "ok 4294967295");
    EXPECT_EQ(answer(dos_.seek(handle, seek_start, 0)), "ok 0");
    const auto [counts, data] = read_to_end(handle);
    writer.join();
    EXPECT_EQ(data, text);
    // Seven full reads make 896 bytes, and 104 remain. A read that returned whenever the pipe ran
    // dry would show counts of 50 instead.
    EXPECT_EQ(counts, (std::vector<uint16_t>{128, 128, 128, 128, 128, 128, 128, 104}));
}

TEST_F(PipeInput, DevStdinStyleNamesReadThePipe) {
    std::array<int, 2> ends{};
    ASSERT_EQ(pipe(ends.data()), 0);
    const std::string text = pattern(300);
    std::thread writer([&] { send_slowly(ends[1], text); });
    // The handle gets a descriptor of its own, so the test can close its read end at once and the
    // reads still work.
    const uint16_t handle = open_handle("/DEV/FD/" + std::to_string(ends[0]));
    ::close(ends[0]);
    const auto [counts, data] = read_to_end(handle);
    writer.join();
    EXPECT_EQ(data, text);
    EXPECT_EQ(counts, (std::vector<uint16_t>{128, 128, 44}));
}

// A signal handler receives only the signal number, so the object it is to reach has to be set
// here before the timer starts.
HostDos* interrupted_dos = nullptr;
extern "C" void interrupt_from_signal(int) { interrupted_dos->interrupt_waits(); }

TEST_F(PipeInput, ABreakEndsABlockedReadWithWhatHasArrived) {
    std::array<int, 2> ends{};
    ASSERT_EQ(pipe(ends.data()), 0);
    // Fewer bytes than the read asks for, and the write end stays open, so without the
    // interruption the read would wait for good.
    ASSERT_EQ(::write(ends[1], "0123456789", 10), 10);
    const uint16_t handle = open_handle("/DEV/FD/" + std::to_string(ends[0]));
    interrupted_dos = &dos_;
    // Zeroed flags leave out SA_RESTART, so a blocked system call returns with EINTR instead of
    // being resumed after the handler.
    struct sigaction action {};
    action.sa_handler = interrupt_from_signal;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    itimerval timer{};
    // Fires once after 50 ms, as the repeat interval stays zero, which normally gives the read
    // time to take the 10 bytes and block.
    timer.it_value.tv_usec = 50'000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
    std::array<uint8_t, 128> buffer{};
    EXPECT_EQ(answer(dos_.read(handle, buffer)), "ok 10");
    // The break holds: later reads do not wait either.
    EXPECT_EQ(answer(dos_.read(handle, buffer)), "ok 0");
    // Put back so that a later SIGALRM does not reach this test's HostDos, which is destroyed with
    // the fixture.
    sigaction(SIGALRM, &previous, nullptr);
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
