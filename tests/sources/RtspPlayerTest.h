// The fixture of a test of one player through the exports whose source is an RTSP one: its
// callbacks go to a PlayerProbe (Listen), the player is disposed after the test and its sessions'
// closes are drained; its player object and source are reached for what the exports do not show
// (the elements a session decodes with).
#pragma once

#include "GstOrvanePlayer.h"
#include "GstOvRtspPipeline.h"
#include "GstOvSessionWorker.h"
#include "PlayerProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace ov::test {

// The colours of the test server's "--pattern=red" and "--pattern=blue" pictures, and the
// borders' black, as 0xAARRGGBB.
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

class RtspPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    void TearDown() override
    {
        if (handle)
            DisposePlayer(handle);
        probe.MarkDisposed();
        EXPECT_TRUE(GstOvSessionWorker::Drain(std::chrono::seconds(15)));
    }

    GstOrvanePlayer& Player() const { return *reinterpret_cast<GstOrvanePlayer*>(handle); }
    GstOvRtspPipeline& Source() const { return *dynamic_cast<GstOvRtspPipeline*>(Player().sourcePipeline.get()); }

    // The player's callbacks to the probe.
    void Listen()
    {
        SetFrameNotify(handle, probe.FrameCallback());
        SetErrorNotify(handle, probe.ErrorCallback());
    }
    int Frames() const { return probe.Frames(); }
    std::vector<std::string> Errors() const { return probe.ErrorMessages(); }
    // The first error, or what a failed wait for pictures should say.
    std::string FirstError(const char* none = "no picture, no error") const { return probe.FirstError(none); }
    void ClearErrors() { probe.ForgetErrorMessages(); }
    // Waits for `count` more pictures than now.
    bool MorePictures(int count) const { return probe.WaitForFrames(probe.Frames() + count); }

    PlayerHandle handle { nullptr };
    PlayerProbe probe;
};

} // namespace ov::test
