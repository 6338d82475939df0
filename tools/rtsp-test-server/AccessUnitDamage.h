// Damages encoded access units on their way to the payloader, as bit errors on a camera's link
// would: the second half of each coded slice is overwritten, its NAL structure left intact, so
// that the stream reaches the client whole but some of its pictures cannot be decoded as sent.
#pragma once

#include <gst/gst.h>

namespace ov::rtsp {

// Adds a buffer probe to pad, the sink pad of an H.264 or H.265 payloader: the access units
// first .. first + count - 1 (counted from 0 per media) are damaged. hevc: H.265 NAL headers.
void AddAccessUnitDamage(GstPad* pad, bool hevc, int first, int count);

} // namespace ov::rtsp
