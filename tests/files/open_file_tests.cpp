/*
 * Checks what opening a file or device gives back, and what it leaves behind, on a simulated
 * machine. A test sets up the simulated disk first, with files and any planned faults, then calls
 * Files::open, which turns a thrown RunError into a plain number to compare. After that it looks
 * at the file table in string space, or at the disk, to see whether an entry or a file remains.
 * The table-driven tests build a new Files for every row, so open numbers and faults do not carry
 * over between rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/dos_call.h"
#include "files/file_table.h"
#include "files/open_file.h"
#include "files/text_input.h"
#include "frame/system.h"
#include "numtext/strings.h"
#include "pc/sim/sim_machine.h"
#include "support/run_error_matchers.h"

namespace {

namespace error_code = numlines::error_code;

using numlines::DeviceCode;
using numlines::RunError;
using pc::sim::DosFault;
using pc::sim::DosFunction;

// The file layer on the in-memory machine, with string space and the critical-error
// handler in place as start-up leaves them.
struct Files {
    // The order matters: members are built in the order declared, and the initializer of system
    // uses both machine and strings.
    pc::sim::SimMachine machine;
    numlines::StringSpace strings;
    numlines::System system{machine, strings};
    Files() {
        // This has to come before the first open, since text() makes its strings here and the file
        // table lookups read the same space.
        system.strings.reset(numlines::StringSpace::max_size);
        machine.bus().exchange_vector(pc::vector::critical_error, &system.files.critical_error_handler);
    }
    // Pointer and length are passed together, so an empty name or one with blanks arrives exactly
    // as written.
    numlines::StringValue text(const std::string& s) {
        return numlines::make_string(system.strings, {reinterpret_cast<const uint8_t*>(s.data()), s.size()});
    }
    // The RunError code of the open, 0 when it succeeds.
    int open(int16_t number, const std::string& name, const std::string& mode, int16_t record_length = 128) {
        // The name goes through string space, while the mode is a view of the caller's bytes,
        // which outlive the call. The default record length of 128 lies inside the 1 to 32735 that
        // mode R accepts, so tests of the mode alone do not fail on it.
        return test_support::thrown_code([&] {
            numlines::open_file(system.file_services, number, text(name), {reinterpret_cast<const uint8_t*>(mode.data()), mode.size()},
                                record_length);
        });
    }
};

// "Input" opens just as "I" does, but " I" gives 54 because its first character is a blank. An
// empty mode has no first letter and gives 54 too.
TEST(ModeTable, FirstLetterUpperCasedDecides) {
    struct Case {
        std::string mode;
        int code;
    };
    for (const Case& c : std::vector<Case>{{"I", 0}, {"i", 0}, {"Input", 0}, {"o", 0}, {"A", 0}, {"r", 0}, {"B", 0},
                                          {"", 54}, {"x", 54}, {" I", 54}, {"1", 54}}) {
        Files files;
        // The file must exist, or the input modes would fail with 53 and hide what the mode letter
        // decided.
        files.machine.disk().add_file("F.TXT", "data");
        EXPECT_EQ(files.open(3, "f.txt", c.mode), c.code) << "mode '" << c.mode << "'";
    }
}

TEST(ModeTable, OpenModesOnAMissingFile) {
    struct Case {
        std::string mode;
        int code;
        bool created;
    };
    for (const Case& c : std::vector<Case>{{"I", 53, false}, {"O", 0, true}, {"A", 0, true}, {"R", 0, true}, {"B", 0, true}}) {
        Files files;
        EXPECT_EQ(files.open(1, "NEW.TXT", c.mode), c.code) << c.mode;
        // Checked apart from the code: a failed open for input must not leave a new file behind.
        EXPECT_EQ(files.machine.disk().exists("NEW.TXT"), c.created) << c.mode;
    }
}

// Both edges of the range are tried: 1 and 32735 pass, while 0, -1 and 32736 give 5.
TEST(ModeTable, RandomBufferSizeLimits) {
    for (const auto& [length, code] : std::vector<std::pair<int16_t, int>>{{0, 5}, {-1, 5}, {1, 0}, {32735, 0}, {32736, 5}}) {
        Files files;
        EXPECT_EQ(files.open(1, "R.DAT", "R", length), code) << length;
    }
}

TEST(NamePreparation, UpperCasedAndCutTo255) {
    Files files;
    const std::string stem(255, 'a');
    files.machine.disk().add_file(std::string(255, 'A'), "x");
    // The name is 255 a's and 45 b's, 300 characters in all. Cut to 255 it loses every b, and
    // upper-cased it matches the file on the disk; one b left over would make it miss.
    EXPECT_EQ(files.open(1, stem + std::string(45, 'b'), "I"), 0);
    // Uses number 2 because number 1 is now open, and a duplicate number is refused with an error
    // of its own.
    EXPECT_EQ(files.open(2, "", "I"), error_code::bad_file_name);
    Files blanks;
    blanks.machine.disk().add_file(" DATA.TXT  ", "x");
    EXPECT_EQ(blanks.open(1, " data.txt  ", "I"), 0);  // blanks stay: only a to z change
}

// The colon is part of the match: "LPT1:" is a device but "LPT1" is a disk file. Text after the
// fifth character does not matter, as "NULL:anything" shows.
TEST(DeviceTable, FiveCharactersDecide) {
    struct Case {
        std::string name;
        bool device;
        DeviceCode code;
        uint8_t width;
    };
    for (const Case& c : std::vector<Case>{{"KYBD:", true, DeviceCode::kybd, 255},
                                          {"scrn:", true, DeviceCode::scrn, 255},
                                          {"NULL:anything", true, DeviceCode::null, 255},
                                          {"LPT1:", true, DeviceCode::lpt1, 80},
                                          {"lpt2:", true, DeviceCode::lpt2, 80},
                                          {"LPT3:", true, DeviceCode::lpt3, 80},
                                          {"LPT1", false, DeviceCode::disk, 0},
                                          {"KYBDATA.TXT", false, DeviceCode::disk, 0},
                                          {"NUL", false, DeviceCode::disk, 0}}) {
        Files files;
        const int code = files.open(7, c.name, "I");
        // The disk is empty here, so 53 proves that the name was looked up as a file. The code and
        // width columns of such rows are not used.
        if (!c.device) {
            EXPECT_EQ(code, 53) << c.name;
            continue;
        }
        ASSERT_EQ(code, 0) << c.name;
        const auto entry = numlines::find_entry(files.system.strings, 7);
        ASSERT_TRUE(entry) << c.name;
        EXPECT_EQ(entry->device(), c.code) << c.name;
        EXPECT_EQ(entry->width(), c.width) << c.name;
        EXPECT_EQ(entry->dos_handle(), 0) << c.name;
        // Opening a device must not reach the disk at all.
        EXPECT_TRUE(files.machine.disk().calls().empty()) << c.name;
        EXPECT_THROW(numlines::at_end_of_file(files.system.file_services, 7), RunError) << c.name;
    }
}

TEST(DeviceNames, SerialPortsTakeTheirDeviceCodes) {
    for (const auto& [name, code] : std::vector<std::pair<std::string, uint16_t>>{{"COM1:", 12}, {"com2:", 14}}) {
        Files files;
        // The Files constructor does not prepare the serial ports, so the test does it before
        // opening one.
        files.system.files.serial_ports[0].prepare(files.machine, numlines::SerialPortId::com1);
        files.system.files.serial_ports[1].prepare(files.machine, numlines::SerialPortId::com2);
        ASSERT_EQ(files.open(4, name + "9600,N,8,1,CS0,DS0", "I"), 0) << name;
        const auto entry = numlines::find_entry(files.system.strings, 4);
        ASSERT_TRUE(entry) << name;
        EXPECT_EQ(static_cast<uint16_t>(entry->device()), code) << name;
    }
}

TEST(FileTable, DuplicateNumberIsRefusedAndTheEntryStays) {
    Files files;
    files.machine.disk().add_file("A.TXT", "a");
    ASSERT_EQ(files.open(1, "A.TXT", "I"), 0);
    EXPECT_EQ(files.open(1, "A.TXT", "I"), error_code::file_already_open);
    // A different name, and a device at that, is still refused: the number alone decides.
    EXPECT_EQ(files.open(1, "NULL:", "I"), error_code::file_already_open);
    const auto entry = numlines::find_entry(files.system.strings, 1);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->device(), DeviceCode::disk);
}

// The numbers 2, 1, -5 are neither rising nor falling, so a chain sorted by number would fail.
// Negative numbers are valid keys.
TEST(FileTable, ChainInOrderOfOpening) {
    Files files;
    files.machine.disk().add_file("A.TXT", "a");
    ASSERT_EQ(files.open(2, "A.TXT", "I"), 0);
    ASSERT_EQ(files.open(1, "NULL:", "O"), 0);
    ASSERT_EQ(files.open(-5, "LPT1:", "O"), 0);
    std::vector<int16_t> order;
    // next() gives an address, which is wrapped in a FileEntry for the next round; zero ends the
    // chain.
    for (auto e = numlines::first_entry(files.system.strings); e;
         e = e->next() ? std::optional(numlines::FileEntry(files.system.strings, e->next())) : std::nullopt) {
        order.push_back(e->file_number());
    }
    EXPECT_EQ(order, (std::vector<int16_t>{2, 1, -5}));
    EXPECT_TRUE(numlines::find_entry(files.system.strings, 1));
    EXPECT_TRUE(numlines::find_entry(files.system.strings, 2));
    EXPECT_FALSE(numlines::find_entry(files.system.strings, 3));
    // Withdrawing the middle entry relinks its neighbours.
    numlines::withdraw_entry(files.system.strings, *numlines::find_entry(files.system.strings, 1));
    // The chain was 2, 1, -5, so entry 2 must now hold the address of entry -5.
    EXPECT_EQ(numlines::find_entry(files.system.strings, 2)->next(),
              numlines::find_entry(files.system.strings, -5)->address());
}

TEST(DosErrorTable, EveryNumberMapsToItsCode) {
    struct Case {
        uint16_t dos_error;
        int code;
    };
    const Case cases[] = {
        {0, 51},  {1, 51},  {2, 53},  {3, 76},  {4, 67},  {5, 75},  {6, 51},
        {7, 51},  {8, 7},   {9, 51},  {10, 51}, {11, 51}, {12, 51}, {13, 51},
        {14, 51}, {15, 53}, {16, 75}, {17, 74}, {18, 53}, {19, 51}, {20, 51},
    };
    for (const Case& c : cases) {
        Files files;
        files.machine.disk().add_file("A.TXT", "a");
        // The file exists, so the code can come only from the planned fault, for example DOS error
        // 3 giving 76.
        files.machine.disk().add_fault(DosFault::error(DosFunction::open, 1, c.dos_error));
        EXPECT_EQ(files.open(1, "A.TXT", "I"), c.code) << "DOS error " << c.dos_error;
        EXPECT_FALSE(numlines::find_entry(files.system.strings, 1));
    }
}

TEST(CriticalErrorTable, EveryClassMapsToItsCodeWithoutAPrompt) {
    struct Case {
        int critical_class;
        int code;
    };
    const Case cases[] = {
        {0, 70},  {1, 57},  {2, 71},  {3, 51},  {4, 72},  {5, 51},  {6, 72},  {7, 72},
        {8, 72},  {9, 27},  {10, 72}, {11, 72}, {12, 57}, {13, 51}, {14, 51}, {15, 51},
    };
    for (const Case& c : cases) {
        Files files;
        files.machine.disk().add_file("A.TXT", "a");
        // The fault is on a read, yet the open itself fails: opening for input already reads from
        // the file.
        files.machine.disk().add_fault(DosFault::critical(DosFunction::read, 1, c.critical_class));
        EXPECT_EQ(files.open(1, "A.TXT", "I"), c.code) << "class " << c.critical_class;
        EXPECT_EQ(files.machine.dos_prompts(), 0);
        // A failure after the entry was linked takes it out again.
        EXPECT_FALSE(numlines::find_entry(files.system.strings, 1));
    }
}

TEST(CriticalErrorHandler, NoteIsClearedBeforeEachCall) {
    Files files;
    files.machine.disk().add_file("A.TXT", std::string(300, 'a'));
    files.machine.disk().add_fault(DosFault::critical(DosFunction::open, 1, 2));
    EXPECT_EQ(files.open(1, "A.TXT", "I"), error_code::drive_not_ready);
    // Reusing number 1 also relies on the failed open having left no entry for it.
    EXPECT_EQ(files.open(1, "A.TXT", "I"), 0);  // the old note does not fail the next call
}

// A refused create must neither keep number 2 in the table nor touch the old contents.
TEST(OpenOutput, FailedCreateLeavesTheEntryOut) {
    Files files;
    files.machine.disk().add_file("OUT.TXT", "precious", true);
    EXPECT_EQ(files.open(2, "out.txt", "O"), error_code::access_denied);
    EXPECT_FALSE(numlines::find_entry(files.system.strings, 2));
    EXPECT_EQ(files.machine.disk().contents("OUT.TXT"), "precious");
}

}  // namespace
