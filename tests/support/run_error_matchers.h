#pragma once
// gmock matchers for the code a call ends with, so a case reads as one line:
//   EXPECT_THAT([&] { space.alloc(32768); }, raises(error_code::out_of_string_space));

#include <gmock/gmock.h>

#include <cstdint>
#include <functional>

#include "frame/run_error.h"

namespace test_support {

// The call throws a RunError with this code.
inline auto raises(uint16_t code) {
    return ::testing::Throws<numlines::RunError>(::testing::Field(&numlines::RunError::code, code));
}

// The call returns; any other exception than a RunError goes on to fail the test.
MATCHER(returns, "returns without a RunError") {
    try {
        arg();
        return true;
    } catch (const numlines::RunError& error) {
        *result_listener << "throws RunError " << error.code;
        return false;
    }
}

// A table row's outcome: the code the call throws, or 0 when it returns.
inline ::testing::Matcher<std::function<void()>> ends_with(uint16_t code) {
    if (code == 0) return returns();
    return raises(code);
}

// The code the call throws, 0 when it returns: for comparing two ways of doing one
// thing, where either may fail.
inline uint16_t thrown_code(const std::function<void()>& action) {
    try {
        action();
    } catch (const numlines::RunError& error) {
        return error.code;
    }
    return 0;
}

}  // namespace test_support
