/*
 * Polls a condition against a steady clock, so changes to the system time neither shorten nor
 * stretch the limit.
 */
#include "support/wait_until.h"

#include <algorithm>
#include <thread>

namespace test_support {

::testing::AssertionResult wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                                      const std::string& what, const std::function<void()>& between_looks) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::microseconds shortest_pause{100};
    constexpr std::chrono::microseconds longest_pause{10'000};
    const auto start = Clock::now();
    const auto deadline = start + limit;
    // The condition is looked at before the deadline, so one that holds at the first look succeeds
    // even with a zero limit.
    while (!condition()) {
        const auto now = Clock::now();
        if (now > deadline) {
            return ::testing::AssertionFailure() << what << " did not come within " << limit.count() << " ms";
        }
        if (between_looks) {
            between_looks();
        } else {
            const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(now - start);
            // The pause is a tenth of the time waited, within the bounds: 2 ms after 20 ms, 10 ms
            // from 100 ms on.
            std::this_thread::sleep_for(std::clamp(waited / 10, shortest_pause, longest_pause));
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace test_support
