// The real binary on host files: outfile bytes, exit status, the standard-error screen.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace {

using test_support::read_bytes;
using test_support::record;
using test_support::run_numlines;
using test_support::ScratchDir;
using test_support::write_bytes;

// Runs the real program in a fresh scratch directory for each test and compares the exit status,
// standard error and outfile.txt with exact expectations. Parameterised cases cover successful
// numbering and inputs that fail before the output is touched; single tests cover output failures,
// device names and command-line limits. The position in the error text tells the stages apart: 153
// for a refused input name, 178 for a refused output, 186 for a device name, which fails only
// after the output has been emptied.
struct FileCase {
    const char* name;
    std::string input;
    std::string output;
    // All of standard error: the last line number, padded with zeros to three digits, and a line
    // feed. It is empty when no line was numbered.
    std::string screen;
};

class NumbersHostFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(NumbersHostFiles, OutfileStatusAndScreen) {
    ScratchDir dir;
    write_bytes(dir / "input.txt", GetParam().input);
    const auto result = run_numlines(dir.path(), {"input.txt"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_bytes(dir / "outfile.txt"), GetParam().output);
    EXPECT_EQ(result.err, GetParam().screen);
    EXPECT_EQ(result.out, "");
}

// A line ends at a carriage return and line feed, so a bare line feed stays in the record as data,
// and byte 1A ends the input even with more bytes behind it. A line is also split after 255
// characters: 600 give records of 255, 255 and 90, numbered 1 to 3. A last line without an end
// still gets its record.
INSTANTIATE_TEST_SUITE_P(
    Inputs, NumbersHostFiles,
    ::testing::Values(
        FileCase{"empty", "", "", ""},
        FileCase{"two_lines", "abc\r\nde\r\n", "001\tabc\r\n002\tde\r\n", "002\n"},
        FileCase{"last_line_without_end", "a\r\nb", record(1, "a") + record(2, "b"), "002\n"},
        FileCase{"lf_only_lines_are_one", "a\nb\n", record(1, "a\nb\n"), "001\n"},
        FileCase{"end_mark", "x\r\n\x1Ay\r\n", record(1, "x"), "001\n"},
        FileCase{"control_and_high_bytes", std::string("\x00\x07\xE9\xFF", 4) + "\r\n",
                 record(1, std::string("\x00\x07\xE9\xFF", 4)), "001\n"},
        FileCase{"long_line", std::string(600, 'q') + "\r\n",
                 record(1, std::string(255, 'q')) + record(2, std::string(255, 'q')) + record(3, std::string(90, 'q')),
                 "003\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Goes past 999, where the number outgrows its three-digit padding: the screen ends at 1200 with
// nothing cut off.
TEST(NumbersHostFiles, ThousandLinesAndTheScreen) {
    ScratchDir dir;
    std::string input, expected;
    for (int i = 1; i <= 1200; ++i) {
        input += "line " + std::to_string(i) + "\r\n";
        expected += record(static_cast<uint32_t>(i), "line " + std::to_string(i));
    }
    write_bytes(dir / "big.txt", input);
    const auto result = run_numlines(dir.path(), {"big.txt"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_bytes(dir / "outfile.txt"), expected);
    EXPECT_EQ(result.err, "1200\n");
}

struct FailureCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string screen;
};

class FailsBeforeOutput : public ::testing::TestWithParam<FailureCase> {};

// In every case the input fails first, so an existing outfile.txt is left as it was.
TEST_P(FailsBeforeOutput, ReportsAndLeavesOutfile) {
    ScratchDir dir;
    // Only the directory_as_input case names this directory; the other cases run beside it
    // unaffected.
    std::filesystem::create_directory(dir / "adir");
    write_bytes(dir / "outfile.txt", "keep me");
    const auto result = run_numlines(dir.path(), GetParam().arguments);
    EXPECT_EQ(result.exit_status, GetParam().status);
    EXPECT_EQ(result.err, GetParam().screen);
    EXPECT_EQ(read_bytes(dir / "outfile.txt"), "keep me");
}

// Status 64 stands for a name that is absent or all blanks, 53 for a file not found, 76 for a
// missing directory on the path and 75 for a directory given as the file. LPT1 without its colon
// is looked up as an ordinary file, and so ends as a missing one.
INSTANTIATE_TEST_SUITE_P(
    Input, FailsBeforeOutput,
    ::testing::Values(FailureCase{"no_name", {}, 64, "Error 64  at pgm-ctr: 153 \n"},
                      FailureCase{"blank_name", {" ", " "}, 64, "Error 64  at pgm-ctr: 153 \n"},
                      FailureCase{"missing_file", {"nosuch.txt"}, 53, "Error 53  at pgm-ctr: 153 \n"},
                      FailureCase{"missing_directory", {"nodir/x.txt"}, 76, "Error 76  at pgm-ctr: 153 \n"},
                      FailureCase{"directory_as_input", {"adir"}, 75, "Error 75  at pgm-ctr: 153 \n"},
                      FailureCase{"lpt1_without_colon_is_a_file", {"LPT1"}, 53, "Error 53  at pgm-ctr: 153 \n"},
                      FailureCase{"other_drive", {"D:X.TXT"}, 53, "Error 53  at pgm-ctr: 153 \n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The input opens normally here, so the refusal comes at the output's position, 178, and must come
// before the existing bytes are cut.
TEST(OutputFailures, ReadOnlyOutfileIsLeftUnchanged) {
    ScratchDir dir;
    write_bytes(dir / "in.txt", "abc\r\n");
    write_bytes(dir / "outfile.txt", "precious");
    chmod((dir / "outfile.txt").c_str(), 0444);
    const auto result = run_numlines(dir.path(), {"in.txt"});
    EXPECT_EQ(result.exit_status, 75);
    EXPECT_EQ(result.err, "Error 75  at pgm-ctr: 178 \n");
    EXPECT_EQ(read_bytes(dir / "outfile.txt"), "precious");
}

TEST(OutputFailures, DirectoryNamedOutfile) {
    ScratchDir dir;
    write_bytes(dir / "in.txt", "abc\r\n");
    std::filesystem::create_directory(dir / "outfile.txt");
    const auto result = run_numlines(dir.path(), {"in.txt"});
    EXPECT_EQ(result.exit_status, 75);
    EXPECT_EQ(result.err, "Error 75  at pgm-ctr: 178 \n");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "outfile.txt"));
}

// The upper-case name reaches the same file through the lookup that ignores case, so comparing
// spellings would not be enough to notice the clash. Both passes share one directory, and the
// second relies on the first having left the data whole.
TEST(OutputFailures, OutfileAsItsOwnInputIsNotTruncated) {
    ScratchDir dir;
    write_bytes(dir / "outfile.txt", "my data\r\n");
    for (const char* name : {"outfile.txt", "OUTFILE.TXT"}) {
        const auto result = run_numlines(dir.path(), {name});
        EXPECT_EQ(result.exit_status, 75);
        EXPECT_EQ(result.err, "Error 75  at pgm-ctr: 178 \n");
        EXPECT_EQ(read_bytes(dir / "outfile.txt"), "my data\r\n");
    }
}

// Unlike a missing input, a device name gets past the opening of the output, so outfile.txt is
// emptied before the run fails with 54. Only the first pass starts from "old"; the later ones
// start from the file it emptied. Case does not matter, nor does text after the colon.
TEST(Devices, PrinterNameInLowerCaseIsADevice) {
    ScratchDir dir;
    write_bytes(dir / "outfile.txt", "old");
    for (const char* name : {"lpt1:", "KYBD:", "null:junk"}) {
        const auto result = run_numlines(dir.path(), {name});
        EXPECT_EQ(result.exit_status, 54) << name;
        EXPECT_EQ(result.err, "Error 54  at pgm-ctr: 186 \n") << name;
        EXPECT_EQ(read_bytes(dir / "outfile.txt"), "") << name;
    }
}

// The name begins with KYBD but has no colon after it, so it is looked up as a file and finds the
// lower-case kybdata.txt.
TEST(Devices, NamesThatOnlyLookLikeDevicesAreFiles) {
    ScratchDir dir;
    write_bytes(dir / "kybdata.txt", "k\r\n");
    const auto result = run_numlines(dir.path(), {"KYBDATA.TXT"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_bytes(dir / "outfile.txt"), record(1, "k"));
}

// The arguments are joined with one blank between them, so two words reach a file whose name
// contains a blank.
TEST(CommandLine, SeveralWordsAreOneName) {
    ScratchDir dir;
    write_bytes(dir / "two words.txt", "w\r\n");
    const auto result = run_numlines(dir.path(), {"two", "words.txt"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_bytes(dir / "outfile.txt"), record(1, "w"));
}

TEST(CommandLine, LongerThanDosAllowsIsRefusedUntouched) {
    ScratchDir dir;
    const auto result = run_numlines(dir.path(), {std::string(127, 'n')});
    EXPECT_EQ(result.exit_status, 1);
    // The blank DOS puts before the tail counts, so the name itself may have 126.
    EXPECT_EQ(result.err, "numlines: the name has 127 characters; DOS allows at most 126\n");
    // The refusal comes before any file is created.
    EXPECT_FALSE(std::filesystem::exists(dir / "outfile.txt"));
    // 126 characters behind the leading blank still fit.
    EXPECT_EQ(run_numlines(dir.path(), {std::string(126, 'n')}).exit_status, 53);
}

TEST(Screen, StandardOutputStaysEmptyAndTheScreenGoesToStandardError) {
    ScratchDir dir;
    write_bytes(dir / "in.txt", "1\r\n2\r\n3\r\n");
    const auto result = run_numlines(dir.path(), {"in.txt"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "003\n");
}

}  // namespace
