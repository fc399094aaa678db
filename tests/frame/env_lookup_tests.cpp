/*
 * Turns lists of environment strings into raw bytes and checks the yes, no or not-set answer that
 * a lookup by name gives for them. A table drives one parameterised test through well-formed
 * blocks, while a separate test passes hand-written bytes that lack the closing zeros.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/env_lookup.h"

namespace {

using numlines::EnvSetting;

// Each string gets its own zero and one more zero closes the block, so {"87=Y"} becomes '8' '7'
// '=' 'Y' 0 0 and an empty list becomes a single zero byte.
std::vector<uint8_t> block(const std::vector<std::string>& strings) {
    std::vector<uint8_t> bytes;
    for (const std::string& s : strings) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
    }
    bytes.push_back(0);
    return bytes;
}

struct LookupCase {
    const char* name;
    std::vector<std::string> environment;
    const char* variable;
    EnvSetting setting;
};

class EnvLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(EnvLookup, ReadsTheFirstCharacterOfTheValue) {
    const std::vector<uint8_t> environment = block(GetParam().environment);
    EXPECT_EQ(numlines::env_lookup(environment, GetParam().variable), GetParam().setting);
}

// The first entry whose name matches settles the answer even when it gives not_set, so "87=N"
// hides a later "87=Y". The byte 0xF9 is 'y' with its top bit set, and must not be taken for one.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvLookup,
    ::testing::Values(
        LookupCase{"empty_block", {}, "87", EnvSetting::not_set},
        LookupCase{"yes", {"87=Y"}, "87", EnvSetting::yes},
        LookupCase{"true_folded", {"87=true"}, "87", EnvSetting::yes},
        LookupCase{"no_word_f", {"87=false"}, "87", EnvSetting::no},
        LookupCase{"lower_f", {"87=f"}, "87", EnvSetting::no},
        LookupCase{"n_is_not_no", {"87=N"}, "87", EnvSetting::not_set},
        LookupCase{"digit", {"87=1"}, "87", EnvSetting::not_set},
        LookupCase{"empty_value", {"87="}, "87", EnvSetting::not_set},
        LookupCase{"bare_name", {"87"}, "87", EnvSetting::not_set},
        LookupCase{"blank_ends_the_name", {"87 Y"}, "87", EnvSetting::yes},
        LookupCase{"blank_value_is_not_skipped", {"87= Y"}, "87", EnvSetting::not_set},
        LookupCase{"only_the_first_character", {"87=Tomato"}, "87", EnvSetting::yes},
        LookupCase{"longer_name_does_not_match", {"876=Y"}, "87", EnvSetting::not_set},
        LookupCase{"prefix_does_not_match", {"8=Y"}, "87", EnvSetting::not_set},
        LookupCase{"case_counts_in_the_name", {"cgasnowchk=Y"}, "CGASNOWCHK", EnvSetting::not_set},
        LookupCase{"found_after_others", {"PATH=C:\\", "COMSPEC=C:\\COMMAND.COM", "CGASNOWCHK=y"}, "CGASNOWCHK",
                   EnvSetting::yes},
        LookupCase{"first_match_wins", {"87=N", "87=Y"}, "87", EnvSetting::not_set},
        LookupCase{"bare_name_first_wins", {"87", "87=Y"}, "87", EnvSetting::not_set},
        LookupCase{"name_cut_at_its_equals_sign", {"87=Y"}, "87=anything", EnvSetting::yes},
        LookupCase{"high_bytes_are_not_folded", {"87=\xF9"}, "87", EnvSetting::not_set}),
    [](const auto& info) { return std::string(info.param.name); });

// The end of the vector has to stop the search as a zero would: a value cut off right after its
// first character still counts, and a name cut off before its equals sign gives not_set.
TEST(EnvLookupBlock, AnUnterminatedBlockEndsTheSearch) {
    const std::vector<uint8_t> environment{'8', '7', '=', 'Y'};
    EXPECT_EQ(numlines::env_lookup(environment, "87"), EnvSetting::yes);
    const std::vector<uint8_t> cut{'8', '7'};
    EXPECT_EQ(numlines::env_lookup(cut, "87"), EnvSetting::not_set);
}

}  // namespace
