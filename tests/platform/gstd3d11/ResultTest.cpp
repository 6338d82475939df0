// The HRESULT check: TRUE for success codes; for failures one WARNING line (as GStreamer logs it) in the caller's
// category, with the caller's file, function and line, and FALSE.
#include "GstD3D11TestUtils.h"

#include <GRefPtr.h>

// Defined ahead of the tests because gst_d3d11_result is given no category here, and the tests
// expect its line under this one.
GST_DEBUG_CATEGORY_STATIC(result_test_debug);
#define GST_CAT_DEFAULT result_test_debug

using ov::adoptGRef;

namespace {

class ResultTest : public ov::test::D3D11Test {
protected:
    void SetUp() override
    {
        D3D11Test::SetUp();
        // SetUp runs before each test, but the category variable lives as long as the process, so
        // it is registered only while still null.
        if (!result_test_debug)
            GST_DEBUG_CATEGORY_INIT(result_test_debug, "d3d11resulttest", 0, "HRESULT check test");
    }
};

struct CheckedCall {
    gboolean result;
    gint line;
};

// The name of this function is an expected value in the first test, so renaming it means changing
// that string too.
CheckedCall checkInAFunctionOfOurOwn(HRESULT hr, GstD3D11Device* device)
{
    // The call must stay on the line directly below, since the + 1 predicts the line number that
    // the log will carry.
    const gint line = __LINE__ + 1;
    const gboolean result = gst_d3d11_result(hr, device);
    return { result, line };
}

TEST_F(ResultTest, FailureIsLoggedWithTheCallersPlace)
{
    auto device = adoptGRef(gst_d3d11_device_new(0, 0));
    struct Case {
        HRESULT hr;
        const char* code;
    };
    // The last code is an arbitrary one: its top bit is set, so it is negative as an HRESULT and
    // counts as a failure.
    for (const Case& c : { Case { E_INVALIDARG, "0x80070057" }, Case { DXGI_ERROR_NOT_FOUND, "0x887a0002" },
             Case { E_FAIL, "0x80004005" }, Case { static_cast<HRESULT>(0x80001234), "0x80001234" } }) {
        SCOPED_TRACE(c.code);
        // Made anew for each code, so the check for exactly one line covers this code alone.
        ov::test::LogCapture capture(result_test_debug, GST_LEVEL_WARNING);
        const CheckedCall call = checkInAFunctionOfOurOwn(c.hr, device.get());
        EXPECT_FALSE(call.result);

        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, GST_LEVEL_WARNING);
        EXPECT_EQ(lines[0].category, "d3d11resulttest");
        EXPECT_EQ(lines[0].function, "checkInAFunctionOfOurOwn");
        EXPECT_EQ(lines[0].line, call.line);
        EXPECT_NE(lines[0].file.find("ResultTest.cpp"), std::string::npos) << lines[0].file;
        EXPECT_NE(lines[0].message.find(c.code), std::string::npos) << lines[0].message;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(lines[0].message.rfind("D3D11 call failed: ", 0), 0u) << lines[0].message;
    }
}

TEST_F(ResultTest, SuccessCodesPassSilently)
{
    ov::test::LogCapture capture(result_test_debug, GST_LEVEL_TRACE);
    // WAIT_TIMEOUT is 258, a positive value, so it passes as a success although it sounds like a
    // failure.
    for (HRESULT hr : { S_OK, S_FALSE, static_cast<HRESULT>(WAIT_TIMEOUT) })
        EXPECT_TRUE(checkInAFunctionOfOurOwn(hr, nullptr).result);
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(ResultTest, ExplicitArgumentsAndNoDevice)
{
    ov::test::LogCapture capture(result_test_debug, GST_LEVEL_WARNING);
    // Place and category are passed by hand, so the log must repeat these literals and not this
    // test's own file and line.
    EXPECT_FALSE(_gst_d3d11_result(E_OUTOFMEMORY, nullptr, result_test_debug, "Unit.cpp", "Class::Method", 42));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].file, "Unit.cpp");
    EXPECT_EQ(lines[0].function, "Class::Method");
    EXPECT_EQ(lines[0].line, 42);
}

TEST_F(ResultTest, NothingIsLoggedBelowTheCategoryThreshold)
{
    ov::test::LogCapture capture(result_test_debug, GST_LEVEL_NONE);
    // Silencing the log must not change the result, which is still FALSE.
    EXPECT_FALSE(checkInAFunctionOfOurOwn(E_FAIL, nullptr).result);
    EXPECT_TRUE(capture.lines().empty());
}

} // namespace
