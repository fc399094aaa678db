#include "files/serial_options.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/run_error.h"
#include "support/run_error_matchers.h"

namespace numlines {
namespace {

SerialSettings read(const std::string& text) {
    return read_serial_options({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}


TEST(SerialOptions, DefaultsWithoutOptions) {
    const SerialSettings settings = read("");
    EXPECT_EQ(settings.divisor, 384);
    EXPECT_EQ(settings.line_control, 0x1E);
    EXPECT_EQ(settings.data_mask, 0x7F);
    EXPECT_EQ(settings.modem_control, 0x0B);
    EXPECT_EQ(settings.cts_limit, 1000);
    EXPECT_EQ(settings.dsr_limit, 1000);
    EXPECT_EQ(settings.carrier_limit, 0);
    EXPECT_EQ(settings.handshake_mask, 0x30);
    EXPECT_EQ(settings.handshake_time_limit, 1000);
    EXPECT_FALSE(settings.line_feed);
    EXPECT_FALSE(settings.parity_errors);
    EXPECT_EQ(read(" \t\n"), settings);
}

struct LineCase {
    const char* text;
    uint16_t divisor;
    uint8_t line_control;
    uint8_t data_mask;
};

TEST(SerialOptions, LeadingFields) {
    const LineCase cases[] = {
        {"9600,N,8,1", 12, 0x03, 0xFF},
        {",,8", 384, 0x1F, 0xFF},        // speed and parity left out; stop bits stay 2
        {"110", 1047, 0x1A, 0x7F},       // the two slowest speeds send one stop bit
        {"75", 1536, 0x1A, 0x7F},
        {"150", 768, 0x1E, 0x7F},
        {"1200", 96, 0x1E, 0x7F},
        {"110,,,2", 1047, 0x1E, 0x7F},   // an explicit stop bit count overrides the speed's
        {"9600,,,1", 12, 0x1A, 0x7F},
        {"0300,O", 384, 0x0E, 0x7F},
        {",M,5", 384, 0x2C, 0x1F},
        {",S,6", 384, 0x3D, 0x3F},
        {",E,7", 384, 0x1E, 0x7F},
        {" 2400 ,\tN , 8\n, 1 ", 48, 0x03, 0xFF},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.text);
        const SerialSettings settings = read(c.text);
        EXPECT_EQ(settings.divisor, c.divisor);
        EXPECT_EQ(settings.line_control, c.line_control);
        EXPECT_EQ(settings.data_mask, c.data_mask);
    }
}

struct HandshakeCase {
    const char* text;
    uint8_t modem_control;
    uint16_t cts, dsr, cd;
    uint8_t mask;
    uint16_t time_limit;
};

TEST(SerialOptions, FurtherOptions) {
    const HandshakeCase cases[] = {
        {"9600,N,8,1,CS0,DS0", 0x0B, 0, 0, 0, 0x00, 0},
        {",,,,CS,DS", 0x0B, 0, 0, 0, 0x00, 0},             // a missing number is 0
        {",,,,RS", 0x09, 0, 1000, 0, 0x20, 1000},
        {",,,,RS,CS500", 0x09, 500, 1000, 0, 0x30, 1000},  // applied in the order written
        {",,,,CS500,RS", 0x09, 0, 1000, 0, 0x20, 1000},
        {",,,,CD2000", 0x0B, 1000, 1000, 2000, 0xB0, 2000},
        {",,,,DS3000,CS0", 0x0B, 0, 3000, 0, 0x20, 3000},
        {",,,,CS65535", 0x0B, 65535, 1000, 0, 0x30, 65535},
        {",,,,CS65536", 0x0B, 0, 1000, 0, 0x20, 1000},      // overflow gives 0
        {",,,,CS99999", 0x0B, 0, 1000, 0, 0x20, 1000},
        {" , , , , CS0 ,\tDS0\n", 0x0B, 0, 0, 0, 0x00, 0},
    };
    for (const HandshakeCase& c : cases) {
        SCOPED_TRACE(c.text);
        const SerialSettings settings = read(c.text);
        EXPECT_EQ(settings.modem_control, c.modem_control);
        EXPECT_EQ(settings.cts_limit, c.cts);
        EXPECT_EQ(settings.dsr_limit, c.dsr);
        EXPECT_EQ(settings.carrier_limit, c.cd);
        EXPECT_EQ(settings.handshake_mask, c.mask);
        EXPECT_EQ(settings.handshake_time_limit, c.time_limit);
    }
}

TEST(SerialOptions, FlagsLeaveTheLineAlone) {
    const SerialSettings settings = read("9600,N,8,1,LF,PE");
    EXPECT_TRUE(settings.line_feed);
    EXPECT_TRUE(settings.parity_errors);
    EXPECT_EQ(settings.line_control, 0x03);
    EXPECT_FALSE(read("9600,N,8,1,LF").parity_errors);
}

TEST(SerialOptions, UnreadableTextGives64) {
    const char* cases[] = {
        "1200,",           // a comma followed by nothing
        "1200, \t",
        ",,,",
        "19200",           // not in the speed list
        "0",
        "96000",           // overflows, so 0
        "9600,X",          // parity letter outside its set
        "9600,NN",
        "9600,N,9",        // data digit outside 5 to 8
        "9600,N,4",
        "9600,N,8,3",      // stop digit outside 1 and 2
        "9600,N,8,1,XY",   // unknown option
        "9600,N,8,1,,LF",  // an empty further option
        "9600,N,8,1,L",
        "9600,N,8,1,LFX",
        "9600 N",          // anything but a comma after a field
        "N",
        ",,,,CS 100",      // the number must follow the letters
        ",,,,CS655360",    // reading stops after the digit that overflowed
        "9600,n,8,1",      // the caller upper-cases; lower case here is unreadable
        "9600\r",          // CR is no blank
    };
    for (const char* text : cases) {
        EXPECT_THAT([&] { read(text); }, test_support::raises(error_code::bad_file_name)) << text;
    }
}

}  // namespace
}  // namespace numlines
