/*
 * Reads the text after a serial port's name into settings that start from the defaults. One reader
 * moves forward through the text while four positional fields, then any number of two-letter
 * options, change the settings they stand for. A later field overwrites what an earlier one set.
 * The handshake mask and time limit are derived at the end, once the three limits are final. Text
 * that does not fit throws, so the caller never gets half-read settings.
 */
#include "files/serial_options.h"

#include <algorithm>
#include <array>
#include <optional>

#include "frame/run_error.h"

namespace numlines {

namespace {

// Divided by the speed, this gives the UART divisor: 115200 / 9600 is 12, and 115200 / 110 is cut
// from 1047.27 to 1047.
constexpr uint32_t divisor_clock = 115200;

// This mask and the next two cover separate parts of the line control byte, so a field can replace
// its own bits and keep the rest.
constexpr uint8_t stop_bits_two = 0x04;
constexpr uint8_t parity_bits = 0x38;
constexpr uint8_t word_length_bits = 0x03;
constexpr uint8_t rts_bit = 0x02;

struct Speed {
    uint16_t baud;
    bool two_stop_bits;  // only the two slowest speeds send one
};

constexpr std::array<Speed, 10> speeds{{
    {75, false}, {110, false}, {150, true}, {300, true}, {600, true},
    {1200, true}, {1800, true}, {2400, true}, {4800, true}, {9600, true},
}};

struct ParityLetter {
    uint8_t letter;
    uint8_t line_control_bits;
};

constexpr std::array<ParityLetter, 5> parity_letters{{
    {'N', 0x00}, {'O', 0x08}, {'E', 0x18}, {'M', 0x28}, {'S', 0x38},
}};

enum class FurtherOption : uint8_t { no_rts, cts_limit, dsr_limit, carrier_limit, line_feed, parity_errors };

struct FurtherOptionName {
    std::array<uint8_t, 2> letters;
    FurtherOption option;
};

constexpr std::array<FurtherOptionName, 6> further_options{{
    {{'R', 'S'}, FurtherOption::no_rts},
    {{'C', 'S'}, FurtherOption::cts_limit},
    {{'D', 'S'}, FurtherOption::dsr_limit},
    {{'C', 'D'}, FurtherOption::carrier_limit},
    {{'L', 'F'}, FurtherOption::line_feed},
    {{'P', 'E'}, FurtherOption::parity_errors},
}};

// Being noreturn, it lets callers use a table row straight after checking that it was found.
[[noreturn]] void unreadable() { throw RunError{error_code::bad_file_name}; }

bool is_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n'; }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Holds only a view, so the text must outlive the reader. The position never moves back.
class OptionReader {
public:
    explicit OptionReader(std::span<const uint8_t> text) : text_(text) {}

    void skip_blanks() {
        while (position_ < text_.size() && is_blank(text_[position_])) ++position_;
    }
    bool at_end() const { return position_ >= text_.size(); }
    std::optional<uint8_t> peek() const {
        if (at_end()) return std::nullopt;
        return text_[position_];
    }
    // Makes no end check: the caller must know that a character is left.
    uint8_t take() { return text_[position_++]; }

    // A decimal number in 16 bits; one that overflows is 0, and reading stops after
    // the digit that overflowed.
    uint16_t number() {
        // No digits also give 0, so CS alone equals CS0. 70000 passes 65535 at its fifth digit and
        // gives 0; in 700000 the last digit stays unread and next_field refuses it.
        uint32_t value = 0;
        while (!at_end() && is_digit(text_[position_])) {
            value = value * 10 + (take() - '0');
            if (value > 0xFFFF) return 0;
        }
        return static_cast<uint16_t>(value);
    }

    // After a field: the end of the text, or a comma and more. A comma that ends the text is unreadable.
    bool next_field() {
        skip_blanks();
        if (at_end()) return false;
        // Whatever a field reader left behind is caught here: 9600X fails at the X.
        if (take() != ',') unreadable();
        skip_blanks();
        if (at_end()) unreadable();
        return true;
    }

private:
    std::span<const uint8_t> text_;
    size_t position_ = 0;
};

void read_speed(OptionReader& reader, SerialSettings& settings) {
    // Text that begins with a letter also returns here, and next_field then refuses it for want of
    // a comma.
    if (!reader.peek() || !is_digit(*reader.peek())) return;  // left out
    const uint16_t baud = reader.number();
    const auto* speed = std::find_if(speeds.begin(), speeds.end(), [&](const Speed& s) { return s.baud == baud; });
    if (speed == speeds.end()) unreadable();
    settings.divisor = static_cast<uint16_t>(divisor_clock / speed->baud);
    // The speed picks the stop bits too; read_stop_bits runs later, so an explicit field overrides
    // this.
    settings.line_control = static_cast<uint8_t>((settings.line_control & ~stop_bits_two) |
                                                 (speed->two_stop_bits ? stop_bits_two : 0));
}

void read_parity(OptionReader& reader, SerialSettings& settings) {
    const auto c = reader.peek();
    // An empty field keeps the current setting and leaves its comma for next_field.
    if (!c || *c == ',') return;
    const auto* parity = std::find_if(parity_letters.begin(), parity_letters.end(),
                                      [&](const ParityLetter& p) { return p.letter == *c; });
    if (parity == parity_letters.end()) unreadable();
    reader.take();
    settings.line_control = static_cast<uint8_t>((settings.line_control & ~parity_bits) | parity->line_control_bits);
}

void read_data_bits(OptionReader& reader, SerialSettings& settings) {
    const auto c = reader.peek();
    if (!c || *c == ',') return;
    if (*c < '5' || *c > '8') unreadable();
    reader.take();
    const int bits = *c - '0';
    // For 7 data bits the length bits become 2 and the mask 0xFF >> 1 = 0x7F.
    settings.line_control = static_cast<uint8_t>((settings.line_control & ~word_length_bits) | (bits - 5));
    settings.data_mask = static_cast<uint8_t>(0xFF >> (8 - bits));
}

void read_stop_bits(OptionReader& reader, SerialSettings& settings) {
    const auto c = reader.peek();
    if (!c || *c == ',') return;
    if (*c != '1' && *c != '2') unreadable();
    reader.take();
    settings.line_control = static_cast<uint8_t>((settings.line_control & ~stop_bits_two) |
                                                 (*c == '2' ? stop_bits_two : 0));
}

void read_further_option(OptionReader& reader, SerialSettings& settings) {
    // Blanks are not skipped inside an option. CS 500 fails: number() stops at the blank and gives
    // 0, then next_field meets the 5.
    std::array<uint8_t, 2> letters{};
    for (uint8_t& letter : letters) {
        if (reader.at_end()) unreadable();
        letter = reader.take();
    }
    const auto* name = std::find_if(further_options.begin(), further_options.end(),
                                    [&](const FurtherOptionName& n) { return n.letters == letters; });
    if (name == further_options.end()) unreadable();
    switch (name->option) {
    case FurtherOption::no_rts:
        // Turns the default 0x0B into 0x09 and takes CTS out of the handshake. A later CS option
        // can set a limit again.
        settings.modem_control = static_cast<uint8_t>(settings.modem_control & ~rts_bit);
        settings.cts_limit = 0;
        break;
    case FurtherOption::cts_limit:
        settings.cts_limit = reader.number();
        break;
    case FurtherOption::dsr_limit:
        settings.dsr_limit = reader.number();
        break;
    case FurtherOption::carrier_limit:
        settings.carrier_limit = reader.number();
        break;
    case FurtherOption::line_feed:
        settings.line_feed = true;
        break;
    case FurtherOption::parity_errors:
        settings.parity_errors = true;
        break;
    }
}

using FieldReader = void (*)(OptionReader&, SerialSettings&);
// The order is that of the fields in the text. With 1200,N,8,1 line_control starts at 0x1E, stays
// so after the speed, then becomes 0x06, 0x07 and 0x03.
constexpr std::array<FieldReader, 4> leading_fields{read_speed, read_parity, read_data_bits, read_stop_bits};

}  // namespace

SerialSettings read_serial_options(std::span<const uint8_t> text) {
    SerialSettings settings;
    OptionReader reader(text);
    reader.skip_blanks();
    bool more = !reader.at_end();
    for (const FieldReader read_field : leading_fields) {
        if (!more) break;
        read_field(reader, settings);
        more = reader.next_field();
    }
    // Options start only after four commas, even if the leading fields are empty, as in ,,,,LF.
    while (more) {
        read_further_option(reader, settings);
        more = reader.next_field();
    }
    // A limit of 0 drops its line: CS500, DS0 and CD2000 give the mask 0x10 | 0x80 = 0x90 and the
    // time limit 2000.
    settings.handshake_mask = static_cast<uint8_t>((settings.cts_limit ? handshake_line::cts : 0) |
                                                   (settings.dsr_limit ? handshake_line::dsr : 0) |
                                                   (settings.carrier_limit ? handshake_line::carrier : 0));
    settings.handshake_time_limit = std::max({settings.cts_limit, settings.dsr_limit, settings.carrier_limit});
    return settings;
}

}  // namespace numlines
