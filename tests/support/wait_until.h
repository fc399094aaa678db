#pragma once
// The one way a test waits for a condition: it looks again and again until the
// condition holds, and gives up at a deadline with a failure that names what never came.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace test_support {

// Looks until the condition holds; a failure naming `what` once `limit` has passed.
// Between two looks it pauses, briefly at first and longer the longer the wait has
// lasted (never more than 10 ms), so a condition that comes at once is seen at once
// and one that is costly to look at, such as a tmux screen, is not looked at without
// rest. A wait that must keep something moving meanwhile (a child's pipes, a terminal's
// output) passes `between_looks` to do that instead of the pause.
::testing::AssertionResult wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                                      const std::string& what, const std::function<void()>& between_looks = {});

}  // namespace test_support
