/*
 * Checks which keystrokes the system's keyboard hook takes as a break request and which it hands
 * to the handler it replaced. The fixture puts a counting routine on the keyboard vector and
 * installs the hooks over it, without starting a run. Each simulated key then shows its effect in
 * break_pending, in the counter, or in the recorded port writes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/hooks.h"
#include "frame/system.h"
#include "pc/sim/sim_machine.h"

namespace {

constexpr uint8_t break_key = 0x46;
// Bits of the shift flags passed along with a key; the low four are the ones that can spoil a
// Ctrl+Break.
constexpr uint8_t right_shift = 0x01, left_shift = 0x02, ctrl = 0x04, alt = 0x08;
constexpr uint8_t scroll_lock = 0x10, num_lock = 0x20, caps_lock = 0x40, insert = 0x80;

// Stands in for the BIOS keyboard handler and counts the keys passed on to it.
class BiosKeyboard final : public pc::InterruptRoutine {
public:
    void enter(pc::InterruptFrame&) override { ++keys; }
    int keys = 0;
};

class KeyboardHook : public ::testing::Test {
protected:
    void SetUp() override {
        // This has to come before install_hooks, which saves the routine it finds on the vector as
        // the one to pass keys to and to put back.
        machine.bus().exchange_vector(pc::vector::keyboard, &bios);
        numlines::install_hooks(system);
    }

    std::vector<pc::sim::PortWrite> writes_to(uint16_t port) const {
        std::vector<pc::sim::PortWrite> found;
        for (const pc::sim::PortWrite& write : machine.port_writes()) {
            if (write.port == port) found.push_back(write);
        }
        return found;
    }

    // The machine and strings are declared before system because members are built in this order
    // and system is constructed from both.
    pc::sim::SimMachine machine;
    numlines::StringSpace strings;
    numlines::System system{machine, strings};
    BiosKeyboard bios;
};

TEST_F(KeyboardHook, CtrlBreakSetsTheRequestAndIsNotPassedOn) {
    machine.press_key(break_key, ctrl);
    EXPECT_TRUE(system.console.break_pending.load());
    EXPECT_EQ(bios.keys, 0);
    // Acknowledged to the keyboard (bit 7 of port 61h set, then cleared) and to the PIC.
    const std::vector<pc::sim::PortWrite> acknowledge = writes_to(pc::port::system_control);
    // An assertion, because the elements are indexed next and a shorter list must stop the test
    // here.
    ASSERT_EQ(acknowledge.size(), 2U);
    EXPECT_EQ(acknowledge[0].value & 0x80, 0x80);
    EXPECT_EQ(acknowledge[1].value & 0x80, 0x00);
    const std::vector<pc::sim::PortWrite> eoi = writes_to(pc::port::pic_command);
    ASSERT_EQ(eoi.size(), 1U);
    EXPECT_EQ(eoi[0].value, 0x20);
}

struct Keystroke {
    const char* name;
    uint8_t before;  // the byte the keyboard sent just before, 0 for none
    uint8_t scan_code;
    uint8_t shift_flags;
    bool is_break;
};

// KeyboardHook is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class EachKeystroke : public KeyboardHook, public ::testing::WithParamInterface<Keystroke> {};

TEST_P(EachKeystroke, BreaksOrPassesOn) {
    const Keystroke& key = GetParam();
    if (key.before != 0) machine.press_key(key.before, key.shift_flags);
    // The byte sent before also goes through the hook and may be counted, so only the difference
    // after the key under test is judged.
    const int passed_before = bios.keys;
    machine.press_key(key.scan_code, key.shift_flags);
    EXPECT_EQ(system.console.break_pending.load(), key.is_break);
    EXPECT_EQ(bios.keys - passed_before, key.is_break ? 0 : 1);
}

// Ctrl must be down with neither Shift nor Alt. In the first case the flags are 0xF4, whose low
// four bits leave just 0x04, so it breaks; Ctrl with right Shift leaves 0x05 and is passed on. A
// release sends 0xC6 instead of 0x46.
INSTANTIATE_TEST_SUITE_P(
    Keys, EachKeystroke,
    ::testing::Values(
        // The lock keys and Insert do not count.
        Keystroke{"ctrl_with_locks", 0, break_key, ctrl | num_lock | caps_lock | scroll_lock | insert, true},
        Keystroke{"after_e0_prefix", 0xE0, break_key, ctrl, true},
        Keystroke{"ctrl_right_shift", 0, break_key, ctrl | right_shift, false},
        Keystroke{"ctrl_left_shift", 0, break_key, ctrl | left_shift, false},
        Keystroke{"ctrl_alt", 0, break_key, ctrl | alt, false},
        Keystroke{"no_ctrl", 0, break_key, 0, false},
        Keystroke{"alt_alone", 0, break_key, alt, false},
        Keystroke{"release", 0, break_key | 0x80, ctrl, false},
        Keystroke{"prefix_byte", 0, 0xE0, ctrl, false},
        Keystroke{"after_f0", 0xF0, break_key, ctrl, false},
        Keystroke{"ctrl_c", 0, 0x2E, ctrl, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyboardHook, AfterTheHooksComeOffTheKeyGoesToTheBios) {
    numlines::remove_hooks(system);
    EXPECT_EQ(machine.bus().vector(pc::vector::keyboard), &bios);
    machine.press_key(break_key, ctrl);
    EXPECT_FALSE(system.console.break_pending.load());
    EXPECT_EQ(bios.keys, 1);
}

}  // namespace
