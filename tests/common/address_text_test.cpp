// What an address looks like where it is shown: the password never, the rest as it was.
#include <AddressText.h>

#include <gtest/gtest.h>

namespace {

struct RedactionCase {
    const char* address;
    const char* shown;
};

class RedactedAddressTest : public ::testing::TestWithParam<RedactionCase> { };

TEST_P(RedactedAddressTest, HidesThePasswordOnly)
{
    EXPECT_EQ(ov::RedactedAddress(GetParam().address), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Addresses, RedactedAddressTest,
    ::testing::Values(
        RedactionCase { "rtsp://admin:secret@127.0.0.1:8554/cam", "rtsp://admin:***@127.0.0.1:8554/cam" },
        RedactionCase { "rtsp://admin:@camera/cam", "rtsp://admin:***@camera/cam" },
        RedactionCase { "rtsp://token@camera/cam", "rtsp://***@camera/cam" },
        // The last '@' of the authority ends the user information; an '@' in a password is
        // meant to be percent-encoded, but cameras' own tools do not always do it.
        RedactionCase { "rtsp://admin:p@ss@camera/cam", "rtsp://admin:***@camera/cam" },
        RedactionCase { "rtsp://user:pa:ss@camera", "rtsp://user:***@camera" },
        // An '@' after the authority is part of the path, not user information.
        RedactionCase { "rtsp://camera/cam@2", "rtsp://camera/cam@2" },
        RedactionCase { "rtsp://camera?user=a@b", "rtsp://camera?user=a@b" },
        RedactionCase { "tcp://127.0.0.1:5000", "tcp://127.0.0.1:5000" },
        RedactionCase { "tcp://user:pw@[::1]:5000", "tcp://user:***@[::1]:5000" },
        RedactionCase { "not an address", "not an address" },
        RedactionCase { "", "" }));

} // namespace
