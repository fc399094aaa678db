/*
 * Builds, joins, cuts and assigns string values whose bytes live in a StringSpace arena. A value
 * flagged temporary owns its block and is used up by the operation that takes it; a reference from
 * push_string borrows the variable's block, so it is good only until that variable is reassigned.
 * concat and substring_from read their operands after allocating the result, so if the allocation
 * throws, the temporaries are still the caller's to release.
 */
#include "numtext/strings.h"

#include <algorithm>

#include "frame/run_error.h"

namespace numlines {

namespace {

StringValue temporary_of(uint16_t address, uint16_t length) {
    return {address, length, true};
}

}  // namespace

StringValue push_string(const StringVariable& variable) {
    return {variable.address, variable.length, false};
}

StringValue make_string(StringSpace& space, std::span<const uint8_t> bytes) {
    if (bytes.size() > StringSpace::max_length) {
        throw RunError{15};
    }
    const auto length = static_cast<uint16_t>(bytes.size());
    // Empty input gets address 0, and the copy below then moves nothing.
    const uint16_t address = space.alloc(length);
    std::copy(bytes.begin(), bytes.end(), space.data(address));
    return temporary_of(address, length);
}

void consume_string(StringSpace& space, StringValue value) {
    if (value.temporary) {
        space.release(value.address, value.length);
    }
}

StringValue concat(StringSpace& space, StringValue left, StringValue right) {
    // Checked before anything is allocated: 20,000 + 15,000 gives 35,000 and throws with both
    // operands untouched.
    const uint32_t length = uint32_t{left.length} + right.length;
    if (length > StringSpace::max_length) {
        throw RunError{15};
    }
    const uint16_t address = space.alloc(static_cast<uint16_t>(length));
    const auto left_bytes = space.bytes(left);
    const auto right_bytes = space.bytes(right);
    uint8_t* out = std::copy(left_bytes.begin(), left_bytes.end(), space.data(address));
    std::copy(right_bytes.begin(), right_bytes.end(), out);
    consume_string(space, right);
    consume_string(space, left);
    return temporary_of(address, static_cast<uint16_t>(length));
}

StringValue substring_from(StringSpace& space, StringValue s, int16_t position) {
    if (position < 1) {
        throw RunError{5};
    }
    // Capped at the length, so a position past the end gives an empty string: for 5 characters,
    // position 3 skips 2 and keeps 3, position 9 skips 5 and keeps 0.
    const auto skipped = static_cast<uint16_t>(std::min<int>(position - 1, s.length));
    const auto length = static_cast<uint16_t>(s.length - skipped);
    const uint16_t address = space.alloc(length);
    const auto source = space.bytes(s).subspan(skipped);
    std::copy(source.begin(), source.end(), space.data(address));
    consume_string(space, s);
    return temporary_of(address, length);
}

int16_t string_length(StringSpace& space, StringValue s) {
    consume_string(space, s);
    return static_cast<int16_t>(s.length);
}

StringValue char_string(StringSpace& space, int16_t code) {
    // Negative codes wrap to large values (-1 becomes 65,535), so one comparison rejects both
    // ends.
    const auto unsigned_code = static_cast<uint16_t>(code);
    if (unsigned_code > 0xFF) {
        throw RunError{5};
    }
    const uint16_t address = space.alloc(1);
    *space.data(address) = static_cast<uint8_t>(unsigned_code);
    return temporary_of(address, 1);
}

void assign_string(StringSpace& space, StringVariable& variable, StringValue value) {
    if (value.temporary) {
        // The variable takes over the temporary's block without a copy, so the caller must not
        // consume the value afterwards.
        space.release(variable.address, variable.length);
        variable = {value.address, value.length};
        return;
    }
    // Without this test the release below would free the bytes about to be copied. Empty to empty
    // also stops here, both addresses being 0.
    if (value.address == variable.address) {
        return;  // its own content
    }
    // The old storage goes first; the variable is empty until the copy stands, so a
    // failing copy leaves nothing pointing at released storage.
    space.release(variable.address, variable.length);
    variable = {};
    const uint16_t address = space.alloc(value.length);
    const auto source = space.bytes(value);
    std::copy(source.begin(), source.end(), space.data(address));
    variable = {address, value.length};
}

}  // namespace numlines
