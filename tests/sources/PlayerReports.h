// What the one player of a test reported through the exports' callbacks (which take no user data,
// so the reports are the program's), waits on them, and the colours of the test servers' pictures.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ov::test::reports {

inline std::atomic<int> frames { 0 };
inline std::mutex errorsMutex;
inline std::vector<std::string> errors;

inline void OnFrame()
{
    ++frames;
}

inline void OnError(const char* message)
{
    std::lock_guard lock(errorsMutex);
    errors.emplace_back(message);
}

inline std::vector<std::string> Errors()
{
    std::lock_guard lock(errorsMutex);
    return errors;
}

// The first error, or what a failed wait for pictures should say.
inline std::string FirstError(const char* none = "no picture, no error")
{
    std::lock_guard lock(errorsMutex);
    return errors.empty() ? none : errors.front();
}

inline void ClearErrors()
{
    std::lock_guard lock(errorsMutex);
    errors.clear();
}

inline void Clear()
{
    frames = 0;
    ClearErrors();
}

// Waits for the thing itself, with one generous deadline.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        if (done())
            return true;
    }
    return done();
}

// Waits for `count` more pictures than now.
inline bool MorePictures(int count)
{
    const int wanted = frames + count;
    return WaitUntil([wanted] { return frames >= wanted; });
}

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kBlack = 0xFF000000;

// Two 0xAARRGGBB colours within what encoding and scaling change.
inline bool Near(uint32_t a, uint32_t b)
{
    for (int shift = 0; shift < 32; shift += 8) {
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 40)
            return false;
    }
    return true;
}

} // namespace ov::test::reports
