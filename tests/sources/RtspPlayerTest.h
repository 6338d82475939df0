// The fixture of a test of one player through the exports whose source is an RTSP one: the player
// is disposed after the test and its sessions' closes are drained; its player object and source
// are reached for what the exports do not show (the elements a session decodes with).
#pragma once

#include "GstOrvanePlayer.h"
#include "GstOvRtspPipeline.h"
#include "GstOvSessionWorker.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ov::test {

class RtspPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    void TearDown() override
    {
        if (handle)
            DisposePlayer(handle);
        EXPECT_TRUE(GstOvSessionWorker::Drain(std::chrono::seconds(15)));
    }

    GstOrvanePlayer& Player() const { return *reinterpret_cast<GstOrvanePlayer*>(handle); }
    GstOvRtspPipeline& Source() const { return *dynamic_cast<GstOvRtspPipeline*>(Player().sourcePipeline.get()); }

    PlayerHandle handle { nullptr };
};

} // namespace ov::test
