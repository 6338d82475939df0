// Waiting for what another thread makes happen (a picture, an error, a state): each wait waits for
// the thing itself and ends as soon as it is there, against one generous deadline, so that a
// loaded machine (the sanitizer stage, a shared build machine, a machine with two cores) slows a
// test down and does not fail it. Only a thing that never comes costs the whole deadline.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace ov::test {

// The one deadline of a test's waits for something that is to come.
inline constexpr std::chrono::milliseconds kDeadline = std::chrono::seconds(120);

// True once `condition` holds; false when it still does not at the deadline.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kDeadline)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace ov::test
