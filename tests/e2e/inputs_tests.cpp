// The real binary against the names, permissions and limits of a multi-user Linux
// machine: which file a name reaches, what a start without descriptors or memory
// does, --help and --version.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using test_support::read_bytes;
using test_support::record;
using test_support::run_numlines;
using test_support::RunOptions;
using test_support::RunResult;
using test_support::ScratchDir;
using test_support::write_bytes;

// A scratch tree: directories first, then files (path and bytes).
struct Tree {
    std::vector<std::string> directories;
    std::map<std::string, std::string> files;
};

void make_tree(const ScratchDir& dir, const Tree& tree) {
    for (const std::string& directory : tree.directories) std::filesystem::create_directories(dir / directory);
    for (const auto& [path, bytes] : tree.files) write_bytes(dir / path, bytes);
}

// --- Which host file a name reaches.

struct LookupCase {
    const char* name;
    Tree tree;
    std::vector<std::string> arguments;
    int status;
    std::string output_path;  // what holds the output afterwards; empty: nothing is created
    std::string output;
    std::map<std::string, std::string> untouched;  // files that keep their bytes
};

class NameLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(NameLookup, ReachesTheFileTheUserMeans) {
    const LookupCase& c = GetParam();
    ScratchDir dir;
    make_tree(dir, c.tree);
    const RunResult result = run_numlines(dir.path(), c.arguments);
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    if (c.output_path.empty()) {
        EXPECT_FALSE(std::filesystem::exists(dir / "outfile.txt"));
    } else {
        EXPECT_EQ(read_bytes(dir / c.output_path), c.output);
    }
    for (const auto& [path, bytes] : c.untouched) EXPECT_EQ(read_bytes(dir / path), bytes) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameLookup,
    ::testing::Values(
        // The lower-case twin is read and the lower-case output emptied; the upper-case
        // twins are left alone.
        LookupCase{"lower_case_twins_win",
                   {{}, {{"data.txt", "lower\r\n"}, {"DATA.TXT", "upper\r\n"}, {"outfile.txt", "stale"},
                         {"OUTFILE.TXT", "STALE"}}},
                   {"data.txt"}, 0, "outfile.txt", record(1, "lower"), {{"OUTFILE.TXT", "STALE"}}},
        // Without a lower-case twin the upper-case file is the one read and emptied.
        LookupCase{"upper_case_alone",
                   {{}, {{"DATA.TXT", "upper\r\n"}, {"OUTFILE.TXT", "STALE"}}},
                   {"data.txt"}, 0, "OUTFILE.TXT", record(1, "upper"), {}},
        LookupCase{"twin_directories",
                   {{"x/data", "x/DATA"}, {{"x/data/f.txt", "lower\r\n"}, {"x/DATA/F.TXT", "upper\r\n"}}},
                   {"x/data/f.txt"}, 0, "outfile.txt", record(1, "lower"), {}},
        LookupCase{"file_beside_an_upper_case_directory",
                   {{"NOTES.TXT"}, {{"notes.txt", "notes\r\n"}}},
                   {"notes.txt"}, 0, "outfile.txt", record(1, "notes"), {}},
        // Any other mix of case: the first in byte order.
        LookupCase{"mixed_case_by_listing",
                   {{}, {{"dAta.txt", "second\r\n"}, {"Data.Txt", "first\r\n"}}},
                   {"DATA.TXT"}, 0, "outfile.txt", record(1, "first"), {}},
        LookupCase{"trailing_dot_is_no_extension",
                   {{}, {{"readme", "read me\r\n"}}},
                   {"readme."}, 0, "outfile.txt", record(1, "read me"), {}},
        // One argument equal to --help is the usage; any other command line is a name.
        LookupCase{"file_named_help_through_its_directory",
                   {{}, {{"--help", "help file\r\n"}}},
                   {"./--help"}, 0, "outfile.txt", record(1, "help file"), {}},
        LookupCase{"help_with_a_second_word_is_a_name",
                   {{}, {{"--help", "help file\r\n"}}},
                   {"--help", "x"}, 53, "", "", {}},
        LookupCase{"upper_case_help_is_a_name", {}, {"--HELP"}, 53, "", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Files under /proc have no end to seek to: they are read to their true end.
TEST(NameLookup, FileWithoutASeekableEndIsReadToItsEnd) {
    ScratchDir dir;
    const std::string version = read_bytes("/proc/version");
    ASSERT_FALSE(version.empty());
    ASSERT_LT(version.size(), 255U);  // one record: the line feed is data
    RunResult result = run_numlines(dir.path(), {"/proc/version"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_bytes(dir / "outfile.txt"), record(1, version));

    result = run_numlines(dir.path(), {"/proc/cpuinfo"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_GT(std::filesystem::file_size(dir / "outfile.txt"), 0U);
}

// --- Directories that may be entered but not listed, as an unprivileged user.

struct PermissionCase {
    const char* name;
    const char* directory;  // where the run starts
    const char* argument;
    int status;
    std::string output;  // in directory/outfile.txt; empty: none is created
};

class UnlistableDirectory : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(UnlistableDirectory, FindsTheLowerCaseSpelling) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the binary as uid 65534 through setpriv";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    const PermissionCase& c = GetParam();
    ScratchDir dir;
    make_tree(dir, {{"alice/pub", "work", "drop"},
                    {{"alice/pub/notes.txt", "notes\r\n"}, {"alice/Secret.Txt", "secret\r\n"},
                     {"drop/in.txt", "dropped\r\n"}}});
    using std::filesystem::perms;
    std::filesystem::permissions(dir.path(), perms::owner_all | perms::group_exec | perms::others_exec);
    std::filesystem::permissions(dir / "alice", perms::owner_all | perms::group_exec | perms::others_exec);  // 711
    std::filesystem::permissions(dir / "work", perms::all);
    std::filesystem::permissions(dir / "drop", perms::owner_all | perms::group_write | perms::group_exec |
                                                   perms::others_write | perms::others_exec);  // 733
    RunOptions options;
    options.directory = dir / c.directory;
    options.arguments = {c.argument};
    options.launcher = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const RunResult result = run_numlines(options);
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    const std::filesystem::path output = dir / c.directory / "outfile.txt";
    if (c.output.empty()) {
        EXPECT_FALSE(std::filesystem::exists(output));
    } else {
        EXPECT_EQ(read_bytes(output), c.output);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Permissions, UnlistableDirectory,
    ::testing::Values(
        PermissionCase{"through_a_711_directory", "work", "../alice/pub/notes.txt", 0, record(1, "notes")},
        PermissionCase{"in_a_733_working_directory", "drop", "in.txt", 0, record(1, "dropped")},
        // Only a listing could find a mixed-case spelling.
        PermissionCase{"mixed_case_in_a_711_directory", "work", "../alice/secret.txt", 53, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Too few descriptors or too little memory.

bool is_one_refusal_line(const std::string& err) {
    return err.rfind("numlines: cannot start: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

struct HandleCase {
    const char* name;
    int descriptors;  // RLIMIT_NOFILE
    Tree tree;
    int status;
    std::string screen;  // what standard error shows; empty: a one-line refusal
    std::map<std::string, std::string> untouched;
};

class OutOfHandles : public ::testing::TestWithParam<HandleCase> {};

TEST_P(OutOfHandles, ReportsNoFreeHandleOrRefusesTheStart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer runtime needs descriptors of its own to check memory";
#endif
    const HandleCase& c = GetParam();
    ScratchDir dir;
    make_tree(dir, c.tree);
    RunOptions options;
    options.directory = dir.path();
    options.arguments = {"in.txt"};
    options.launcher = {"/usr/bin/prlimit", "--nofile=" + std::to_string(c.descriptors)};
    const RunResult result = run_numlines(options);
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    if (c.screen.empty()) {
        EXPECT_TRUE(is_one_refusal_line(result.err)) << result.err;
    } else {
        EXPECT_EQ(result.err, c.screen);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "outfile.txt"));
    for (const auto& [path, bytes] : c.untouched) EXPECT_EQ(read_bytes(dir / path), bytes) << path;
}

// Standard input, output and error take three descriptors, the wake-up event and pipe
// three more, the input the seventh.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, OutOfHandles,
    ::testing::Values(
        HandleCase{"no_room_for_the_wake_up_event", 4, {{}, {{"in.txt", "a\r\n"}}}, 1, "", {}},
        HandleCase{"no_room_for_the_wake_up_pipe", 5, {{}, {{"in.txt", "a\r\n"}}}, 1, "", {}},
        HandleCase{"no_handle_for_the_input", 6, {{}, {{"in.txt", "a\r\n"}}}, 67, "Error 67  at pgm-ctr: 153 \n",
                   {}},
        // The listing that a mixed-case name needs takes a handle too.
        HandleCase{"no_handle_to_list_for_the_input", 6, {{}, {{"In.Txt", "a\r\n"}}}, 67,
                   "Error 67  at pgm-ctr: 153 \n", {}},
        HandleCase{"no_handle_for_the_output", 7, {{}, {{"in.txt", "a\r\n"}}}, 67, "Error 67  at pgm-ctr: 178 \n",
                   {}},
        HandleCase{"no_handle_to_list_for_the_output", 7, {{}, {{"in.txt", "a\r\n"}, {"OutFile.Txt", "kept"}}}, 67,
                   "Error 67  at pgm-ctr: 178 \n", {{"OutFile.Txt", "kept"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutOfMemory, EveryAddressSpaceLimitRefusesCleanlyOrRuns) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
    ScratchDir dir;
    write_bytes(dir / "in.txt", "a\r\nb\r\n");
    int refused = 0, ran = 0;
    // The refusals lie between the loader's own limit and the run's (the heap's slack,
    // the disk cache): a few hundred kilobytes, above two megabytes.
    for (int kilobytes = 2000; kilobytes <= 20000; kilobytes += 40) {
        SCOPED_TRACE(kilobytes);
        std::filesystem::remove(dir / "outfile.txt");
        RunOptions options;
        options.directory = dir.path();
        options.arguments = {"in.txt"};
        options.launcher = {"/usr/bin/prlimit", "--as=" + std::to_string(kilobytes * 1024)};
        const RunResult result = run_numlines(options);
        // Below a few megabytes the dynamic loader itself gives up, before the program.
        if (result.exit_status == 127 && (result.err.find("shared librar") != std::string::npos ||
                                          result.err.find("TLS") != std::string::npos)) {
            continue;
        }
        if (result.exit_status == 1) {
            ++refused;
            EXPECT_TRUE(is_one_refusal_line(result.err)) << result.err;
            EXPECT_FALSE(std::filesystem::exists(dir / "outfile.txt"));
        } else {
            ++ran;
            ASSERT_EQ(result.exit_status, 0) << result.err;
            EXPECT_EQ(result.err, "002\n");
            EXPECT_EQ(read_bytes(dir / "outfile.txt"), record(1, "a") + record(2, "b"));
        }
    }
    // The sweep crosses the line between the two.
    EXPECT_GT(refused, 0);
    EXPECT_GT(ran, 0);
}

// Without a terminal the interrupt thread starts when the run first waits, here in the
// open of its piped input. An address-space limit with no room left for the thread's
// stack then ends the run before that wait, with one line that names the thread and
// status 1, before the output is created; at every other limit the run refuses to
// start or runs as ever.
TEST(OutOfMemory, AnInterruptThreadThatCannotStartEndsTheRunBeforeItsWait) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
    ScratchDir dir;
    int ended_before_the_wait = 0;
    for (int kilobytes = 2000; kilobytes <= 20000; kilobytes += 200) {
        SCOPED_TRACE(kilobytes);
        std::filesystem::remove(dir / "outfile.txt");
        RunOptions options;
        options.directory = dir.path();
        options.arguments = {"/dev/stdin"};
        options.input = "a\r\nb\r\n";
        options.launcher = {"/usr/bin/prlimit", "--as=" + std::to_string(kilobytes * 1024)};
        const RunResult result = run_numlines(options);
        if (result.exit_status == 127) continue;  // the dynamic loader's own limit
        if (result.exit_status == 1 && is_one_refusal_line(result.err)) continue;
        if (result.exit_status == 1) {
            ++ended_before_the_wait;
            EXPECT_EQ(result.err.rfind("numlines: cannot go on: the interrupt thread: ", 0), 0) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            EXPECT_FALSE(std::filesystem::exists(dir / "outfile.txt"));
            continue;
        }
        ASSERT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "002\n");
        EXPECT_EQ(read_bytes(dir / "outfile.txt"), record(1, "a") + record(2, "b"));
    }
    EXPECT_GT(ended_before_the_wait, 0);
}

// --- --help and --version.

TEST(LinuxOptions, HelpAndVersionAnswerOnStandardOutputAndCreateNothing) {
    ScratchDir dir;
    RunResult result = run_numlines(dir.path(), {"--help"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out.rfind("Usage: numlines FILE\n", 0), 0U) << result.out;
    for (const char* topic :
         {"outfile.txt", "Exit status", "0 when", "128 + n when", "99 when", "man numlines", "./--help"}) {
        EXPECT_NE(result.out.find(topic), std::string::npos) << topic;
    }
    EXPECT_EQ(result.err, "");

    result = run_numlines(dir.path(), {"--version"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(result.out.rfind("numlines ", 0) == 0 && result.out.find('\n') == result.out.size() - 1)
        << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
