#include "pc/host/dos/dos_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace {

using pc::host::DosAnswer;
using pc::host::DosAnswerKind;
using pc::host::FileFunction;
using pc::host::resolve_dos_name;
using test_support::ScratchDir;

// A scratch tree that is also the current directory, so relative names land in it.
class DosNames : public ::testing::Test {
protected:
    void SetUp() override {
        // The winner of each tie is created in the middle, so neither creation nor
        // directory order can pick it by chance.
        for (const char* name : {"lower.txt", "MiXed.Txt", "UPPER.TXT", "uPPER.TXT", "TWIN.TXT", "twin.txt",
                                 "bOTH.txt", "both.txt", "Both.txt", "Zeta.txt", "ZEta.txt", "zETA.txt", "noext"}) {
            test_support::write_bytes(scratch_ / name, name);
        }
        std::filesystem::create_directories(scratch_ / "Sub" / "Deep");
        // Twin directories, and a file beside a directory of its upper-case name.
        std::filesystem::create_directories(scratch_ / "DATA");
        std::filesystem::create_directories(scratch_ / "data");
        test_support::write_bytes(scratch_ / "data" / "f.txt", "f");
        std::filesystem::create_directories(scratch_ / "NOTES.TXT");
        test_support::write_bytes(scratch_ / "notes.txt", "notes");
        test_support::write_bytes(scratch_ / "Sub" / "inner.dat", "inner");
        test_support::write_bytes(scratch_ / "Sub" / "Deep" / "x.txt", "x");
        previous_directory_ = std::filesystem::current_path();
        std::filesystem::current_path(scratch_.path());
    }
    void TearDown() override { std::filesystem::current_path(previous_directory_); }

    ScratchDir scratch_;
    std::filesystem::path previous_directory_;
};

// "path" for a resolved name, "error N" for a failure.
std::string resolved(std::string_view dos_name, FileFunction call) {
    const pc::host::ResolvedName result = resolve_dos_name(dos_name, call);
    if (!result.failure) return result.host_path;
    EXPECT_EQ(result.failure->kind, DosAnswerKind::dos_error);
    return "error " + std::to_string(result.failure->value);
}

struct NameCase {
    const char* dos_name;
    FileFunction call;
    const char* expected;
};

TEST_F(DosNames, MapsNamesAsDosUserExpects) {
    const NameCase cases[] = {
        {"LOWER.TXT", FileFunction::open, "lower.txt"},
        {"MIXED.TXT", FileFunction::open, "MiXed.Txt"},
        // The lower-case spelling first, then the upper-case one, then the first other
        // mix of case in byte order.
        {"TWIN.TXT", FileFunction::open, "twin.txt"},
        {"UPPER.TXT", FileFunction::open, "UPPER.TXT"},
        {"BOTH.TXT", FileFunction::open, "both.txt"},
        {"ZETA.TXT", FileFunction::open, "ZEta.txt"},
        {"DATA\\F.TXT", FileFunction::open, "data/f.txt"},
        {"NOTES.TXT", FileFunction::open, "notes.txt"},
        // A trailing dot is no extension; dot components stay.
        {"NOEXT.", FileFunction::open, "noext"},
        {"LOWER.TXT. ", FileFunction::open, "lower.txt"},
        {"SUB.\\INNER.DAT", FileFunction::open, "Sub/inner.dat"},
        {"SUB\\..\\NOEXT.", FileFunction::open, "Sub/../noext"},
        {"...\\X", FileFunction::open, "error 3"},
        {"SUB\\INNER.DAT", FileFunction::open, "Sub/inner.dat"},
        {"SUB/DEEP\\X.TXT", FileFunction::open, "Sub/Deep/x.txt"},
        {"C:LOWER.TXT", FileFunction::open, "lower.txt"},
        {"c:LOWER.TXT", FileFunction::open, "lower.txt"},
        // Trailing blanks of a component do not count.
        {"LOWER.TXT  ", FileFunction::open, "lower.txt"},
        {"SUB  \\INNER.DAT ", FileFunction::open, "Sub/inner.dat"},
        // Dot components are kept as they stand.
        {"SUB\\..\\LOWER.TXT", FileFunction::open, "Sub/../lower.txt"},
        {".\\SUB\\DEEP\\..\\INNER.DAT", FileFunction::open, "./Sub/Deep/../inner.dat"},
        {"NOSUCH.TXT", FileFunction::open, "error 2"},
        {"SUB\\NOSUCH.DAT", FileFunction::open, "error 2"},
        {"NODIR\\X.TXT", FileFunction::open, "error 3"},
        {"NODIR\\X.TXT", FileFunction::create, "error 3"},
        {"LOWER.TXT\\X", FileFunction::open, "error 3"},
        {"SUB\\\\INNER.DAT", FileFunction::open, "error 3"},
        {"SUB\\", FileFunction::open, "error 3"},
        {"C:", FileFunction::open, "error 3"},
        {"", FileFunction::open, "error 3"},
        {"D:\\LOWER.TXT", FileFunction::open, "error 15"},
        {"A:LOWER.TXT", FileFunction::create, "error 15"},
        // A new file is spelt in lower case; an existing one keeps its spelling.
        {"OUTFILE.TXT", FileFunction::create, "outfile.txt"},
        {"NEW.TXT  ", FileFunction::create, "new.txt"},
        {"SUB\\NEWFILE.TXT", FileFunction::create, "Sub/newfile.txt"},
        {"MIXED.TXT", FileFunction::create, "MiXed.Txt"},
        {"BOTH.TXT", FileFunction::create, "both.txt"},
        {"TWIN.TXT", FileFunction::create, "twin.txt"},
        {"NEW.TXT.", FileFunction::create, "new.txt"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(resolved(c.dos_name, c.call), c.expected) << "name \"" << c.dos_name << "\"";
    }
    // DOS reads a name up to its NUL.
    EXPECT_EQ(resolved(std::string_view("LOWER.TXT\0IGNORED", 17), FileFunction::open), "lower.txt");
}

TEST_F(DosNames, AbsoluteNamesStartAtTheHostRoot) {
    std::string dos_path;
    for (const char c : scratch_.path().string()) dos_path += c == '/' ? '\\' : static_cast<char>(std::toupper(c));
    const std::string expected = (scratch_.path() / "Sub" / "inner.dat").string();
    EXPECT_EQ(resolved(dos_path + "\\SUB\\INNER.DAT", FileFunction::open), expected);
    EXPECT_EQ(resolved("C:" + dos_path + "\\SUB\\INNER.DAT", FileFunction::open), expected);
    EXPECT_EQ(resolved("C:" + dos_path + "\\SUB\\NEW.DAT", FileFunction::create),
              (scratch_.path() / "Sub" / "new.dat").string());
}

TEST_F(DosNames, HostFailuresOnTheWayMapToDosErrors) {
    const std::string long_component(300, 'A');
    EXPECT_EQ(resolved(long_component, FileFunction::open), "error 3");
    EXPECT_EQ(resolved(long_component + "\\X", FileFunction::create), "error 3");
    // A link that points nowhere is still a name: the open itself meets it.
    std::filesystem::create_symlink("nowhere", scratch_ / "dangling");
    EXPECT_EQ(resolved("DANGLING", FileFunction::open), "dangling");
    std::filesystem::create_symlink("loop_b", scratch_ / "loop_a");
    std::filesystem::create_symlink("loop_a", scratch_ / "loop_b");
    EXPECT_EQ(resolved("LOOP_A\\X", FileFunction::open), "error 3");
}

}  // namespace
