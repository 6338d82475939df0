#include "SensorPictureGuard.h"

#include "Logging.h"

#include <GRefPtr.h>
#include <GstMapped.h>
#include <d3d11.h>
#include <gst/base/gstadapter.h>
// The segment parser of "jpegparse" itself; GStreamer calls its API unstable, and 1.22's is the
// one built against here and in the Windows build.
#define GST_USE_UNSTABLE_API
#include <gst/codecparsers/gstjpegparser.h>
#include <gst/video/gstvideodecoder.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

OV_DEFINE_GOBJECT_REF(GstAdapter)

namespace ov {

static_assert(SensorPictureGuard::kLargestSide == D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION);

namespace {

constexpr const char* kFunction = "SensorPictureGuard::DropPicture";
// At most one WARNING a second; the next one says how many were dropped meanwhile.
constexpr gint64 kWarningInterval = G_USEC_PER_SEC;

// A frame header as "jpegparse" takes one: every SOFn marker, DHT and DAC excepted.
bool IsFrameHeader(guint8 marker)
{
    return marker >= GST_JPEG_MARKER_SOF_MIN && marker <= GST_JPEG_MARKER_SOF_MAX && marker != GST_JPEG_MARKER_DHT && marker != GST_JPEG_MARKER_DAC;
}

// Whether GStreamer's segment parser knows the segment's length: SOI, EOI and RSTn have none, the
// others of a baseline or progressive picture carry one. For any other marker (JPGn, reserved
// ones, the SOFn without a parsed length) it searches the next marker instead, and 1.22 gets
// that size wrong past the start of its data, so that "jpegparse" would wait for the rest of the
// segment for ever. None of them belongs in a sensor's picture.
bool HasKnownLength(guint8 marker)
{
    switch (marker) {
    case GST_JPEG_MARKER_SOI:
    case GST_JPEG_MARKER_EOI:
    case GST_JPEG_MARKER_SOS:
    case GST_JPEG_MARKER_DQT:
    case GST_JPEG_MARKER_DHT:
    case GST_JPEG_MARKER_DAC:
    case GST_JPEG_MARKER_DRI:
    case GST_JPEG_MARKER_COM:
    case GST_JPEG_MARKER_DNL:
        return true;
    default:
        return (marker >= GST_JPEG_MARKER_SOF_MIN && marker <= GST_JPEG_MARKER_SOF_MIN + 3)
            || (marker >= GST_JPEG_MARKER_SOF_MIN + 9 && marker <= GST_JPEG_MARKER_SOF_MIN + 11)
            || (marker >= GST_JPEG_MARKER_APP_MIN && marker <= GST_JPEG_MARKER_APP_MAX)
            || (marker >= GST_JPEG_MARKER_RST_MIN && marker <= GST_JPEG_MARKER_RST_MAX);
    }
}

// Whether a marker begins at `at`: 0xFF and a marker code, as GStreamer's segment parser finds
// them (fill bytes 0xFF and stuffed 0xFF00 are none).
bool IsMarker(const guint8* at)
{
    return at[0] == 0xFF && at[1] >= 0xC0 && at[1] != 0xFF;
}

// Where the first marker at or after `from` begins in `size` bytes.
std::optional<size_t> FirstMarker(const guint8* data, size_t size, size_t from)
{
    for (size_t at = from; at + 1 < size; ++at) {
        const void* found = memchr(data + at, 0xFF, size - 1 - at);
        if (!found)
            return std::nullopt;
        at = static_cast<size_t>(static_cast<const guint8*>(found) - data);
        if (IsMarker(data + at))
            return at;
    }
    return std::nullopt;
}

// The bytes of a frame header that GStreamer's parser reads: the length, the sample precision,
// the size, the count of components and at most four components (it refuses more).
constexpr size_t kFrameHeaderBytes = 2 + 6 + 3 * GST_JPEG_MAX_SCAN_COMPONENTS;

// What a frame header claims that no picture of a sensor may: a side beyond the largest
// Direct3D 11 texture, or more pixels than the budget. Empty when the claim is within both.
std::string ExcessiveClaim(const GstJpegFrameHdr& header)
{
    const uint64_t pixels = uint64_t(header.width) * header.height;
    if (header.width <= SensorPictureGuard::kLargestSide && header.height <= SensorPictureGuard::kLargestSide
        && pixels <= SensorPictureGuard::kPixelBudget)
        return {};
    GUniqueString text(g_strdup_printf("a frame header that claims %u x %u pixels (at most %u a side and %" G_GUINT64_FORMAT " in all)",
        header.width, header.height, SensorPictureGuard::kLargestSide, SensorPictureGuard::kPixelBudget));
    return text.get();
}

struct Timestamps {
    GstClockTime pts { GST_CLOCK_TIME_NONE };
    GstClockTime dts { GST_CLOCK_TIME_NONE };
};

// What the search for the next segment found in the bytes held.
struct Look {
    enum {
        Segment,
        Begun,
        Nothing
    } found { Nothing };
    guint8 marker { 0 };
    // Segment: where its data begins, after the marker, and its size (-1: unknown). Begun: where
    // the marker begins, whose length (or, for a marker without one, the next marker) is still
    // on its way. Nothing: where the search resumes, at the last byte, which may begin a marker.
    size_t offset { 0 };
    gssize size { -1 };
    // A frame header's, when the segment is one, all here and readable.
    std::optional<GstJpegFrameHdr> frameHeader;
};

// The state of one guarded pad, owned by its probe. Bytes stay in the adapter until they form a
// whole picture, which then goes on to "jpegparse" at once: it never sends a picture before its
// end either, so holding it back here costs no time.
//
// Offsets count from the first byte held. Bytes [0, m_ready) are whole pictures found in the
// buffer being handled, handed on together at its end; the picture being read, or the garbage
// being skipped, begins at m_ready.
//
// Nothing is put together for the search: markers are searched in the buffer being handled,
// mapped where it lies, which holds all that is new (the search goes on where it stopped, in the
// last bytes before it or at a marker); only segment headers are copied out. A picture is copied
// once, when it is taken out of the adapter in one piece, and then only if it spans buffers.
class Guard {
public:
    GstPadProbeReturn OnData(GstPad* pad, GstPadProbeInfo* info)
    {
        std::lock_guard lock(m_mutex);
        if (info->type & GST_PAD_PROBE_TYPE_EVENT_BOTH) {
            switch (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info))) {
            case GST_EVENT_STREAM_START:
            case GST_EVENT_FLUSH_STOP:
            case GST_EVENT_EOS:
                // A new stream, or no more of this one: a picture begun cannot end any more.
                Reset();
                break;
            default:
                break;
            }
            return GST_PAD_PROBE_OK;
        }

        // Buffer lists reach this probe buffer by buffer: the pad's default list handler chains
        // each one on its own. The adapter holds a reference of its own; the probe's goes back
        // to the pad, or is replaced by the pictures.
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        gst_adapter_push(m_adapter.get(), gst_buffer_ref(buffer));
        bool streamGoesOn;
        {
            GstMappedBuffer newest(buffer, GST_MAP_READ);
            m_newest = newest ? newest.data() : nullptr;
            m_newestSize = newest ? newest.size() : 0;
            streamGoesOn = Scan(pad);
            m_newest = nullptr;
            m_newestSize = 0;
        }
        GstBuffer* pictures = std::exchange(m_pictures, nullptr);
        if (!streamGoesOn) {
            // The stream ends: the source sees the flow error and stops.
            if (pictures)
                gst_buffer_unref(pictures);
            gst_mini_object_unref(GST_MINI_OBJECT_CAST(GST_PAD_PROBE_INFO_DATA(info)));
            GST_PAD_PROBE_INFO_DATA(info) = nullptr;
            GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_ERROR;
            return GST_PAD_PROBE_HANDLED;
        }
        if (!pictures)
            return GST_PAD_PROBE_DROP;
        gst_mini_object_unref(GST_MINI_OBJECT_CAST(GST_PAD_PROBE_INFO_DATA(info)));
        GST_PAD_PROBE_INFO_DATA(info) = pictures;
        return GST_PAD_PROBE_OK;
    }

private:
    void Reset()
    {
        gst_adapter_clear(m_adapter.get());
        m_ready = 0;
        m_scanned = 0;
        m_inPicture = false;
        m_failuresInARow = 0;
        m_bytesWithoutPicture = 0;
    }

    // Moves the whole pictures found so far out of the adapter, to be handed on.
    void TakeReady()
    {
        if (!m_ready)
            return;
        // A part of the buffer that brought them, or the bytes the adapter put together for the
        // search: nothing is copied here.
        GstBuffer* taken = gst_adapter_take_buffer(m_adapter.get(), m_ready);
        taken = gst_buffer_make_writable(taken);
        GST_BUFFER_PTS(taken) = m_readyArrived.pts;
        GST_BUFFER_DTS(taken) = m_readyArrived.dts;
        GST_BUFFER_DURATION(taken) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_OFFSET(taken) = GST_BUFFER_OFFSET_NONE;
        GST_BUFFER_OFFSET_END(taken) = GST_BUFFER_OFFSET_NONE;
        // The source's mark of its first buffer belongs to none of the pictures in particular.
        GST_BUFFER_FLAG_UNSET(taken, GST_BUFFER_FLAG_DISCONT);
        m_pictures = m_pictures ? gst_buffer_append(m_pictures, taken) : taken;
        m_scanned -= m_ready;
        m_ready = 0;
    }

    // Drops the `count` bytes after the whole pictures: garbage, or a damaged picture.
    void Discard(size_t count)
    {
        // Nothing dropped: a picture being read keeps its scan position.
        if (!count)
            return;
        TakeReady();
        gst_adapter_flush(m_adapter.get(), count);
        m_scanned = 0;
    }

    void StartPicture()
    {
        m_inPicture = true;
        m_sawFrameHeader = false;
        // When the buffer that brought the picture's SOI arrived: the picture's time, as
        // "jpegparse" would have given it. (The adapter gives the time of the buffers before a
        // byte; the one after the SOI's first byte has the time of the buffer that holds it.)
        m_pictureArrived = { gst_adapter_prev_pts_at_offset(m_adapter.get(), m_ready + 1, nullptr),
            gst_adapter_prev_dts_at_offset(m_adapter.get(), m_ready + 1, nullptr) };
        m_scanned = m_ready + 2;
    }

    // Where the first marker from `from` on begins in the bytes held. The buffer being handled is
    // the last part of them (flushing takes from the front): it is searched where it lies; the
    // bytes before it are copied out a few at a time, where the search goes on only in their
    // last bytes or at a marker.
    std::optional<size_t> FindMarker(size_t from, size_t available)
    {
        const size_t newest = std::min(m_newestSize, available);
        const size_t newestStart = available - newest;
        for (size_t at = from; at < newestStart;) {
            guint8 chunk[65];
            const size_t count = std::min<size_t>(64, newestStart - at);
            // One byte more, the first of the next chunk, for a marker across the boundary.
            const size_t copied = std::min(count + 1, available - at);
            gst_adapter_copy(m_adapter.get(), chunk, at, copied);
            for (size_t i = 0; i < count && i + 1 < copied; ++i) {
                if (IsMarker(chunk + i))
                    return at + i;
            }
            at += count;
        }
        const guint8* data = m_newest + (m_newestSize - newest);
        const size_t start = std::max(from, newestStart) - newestStart;
        if (std::optional<size_t> found = FirstMarker(data, newest, start))
            return newestStart + *found;
        return std::nullopt;
    }

    // The next segment from m_scanned on: found in the bytes held, its header copied out and
    // parsed with GStreamer's segment parser.
    Look LookForSegment(size_t available)
    {
        Look look;
        look.offset = m_scanned;
        const std::optional<size_t> begun = m_scanned < available ? FindMarker(m_scanned, available) : std::nullopt;
        if (!begun) {
            // No marker in what was searched: the search goes on after it, not from the start
            // again (a picture's scan data would be searched once per buffer otherwise).
            look.offset = std::max(m_scanned, available ? available - 1 : 0);
            return look;
        }
        // The marker and its length.
        guint8 header[4];
        const size_t copied = std::min(sizeof(header), available - *begun);
        gst_adapter_copy(m_adapter.get(), header, *begun, copied);
        GstJpegSegment segment;
        if (!gst_jpeg_parse(&segment, header, copied, 0)) {
            look.found = Look::Begun;
            look.marker = header[1];
            look.offset = *begun;
            return look;
        }
        look.found = Look::Segment;
        look.marker = segment.marker;
        look.offset = *begun + segment.offset;
        look.size = segment.size;
        if (IsFrameHeader(segment.marker) && segment.size >= 0 && look.offset + size_t(segment.size) <= available) {
            // What the parser reads of it: the same answer as of the whole segment.
            guint8 frame[2 + kFrameHeaderBytes];
            const size_t length = std::min(size_t(segment.size), kFrameHeaderBytes);
            gst_adapter_copy(m_adapter.get(), frame, *begun, 2 + length);
            GstJpegSegment head { segment.marker, frame, 2, gssize(length) };
            GstJpegFrameHdr parsed;
            if (gst_jpeg_segment_parse_frame_header(&head, &parsed))
                look.frameHeader = parsed;
        }
        return look;
    }

    // Splits the bytes at the markers that "jpegparse" acts on, with the same segment parser;
    // every whole picture goes to m_pictures. False when the failures in a row reached the limit.
    bool Scan(GstPad* pad)
    {
        for (;;) {
            const size_t available = gst_adapter_available(m_adapter.get());
            const Look look = LookForSegment(available);
            if (look.found != Look::Segment) {
                if (!m_inPicture) {
                    // Garbage before a picture: skipped as "jpegparse" would, but for a last byte
                    // that may begin a marker.
                    if (available - m_ready > 1) {
                        m_bytesWithoutPicture += available - m_ready - 1;
                        Discard(available - m_ready - 1);
                    }
                    break;
                }
                if (look.found == Look::Begun && !HasKnownLength(look.marker)) {
                    if (!DropPicture(pad, "a marker that no picture has", look.offset + 2 - m_ready))
                        return false;
                    m_inPicture = false;
                    continue;
                }
                m_scanned = look.offset;
                break;
            }
            const size_t marker = look.offset - 2;
            if (!m_inPicture) {
                if (look.marker != GST_JPEG_MARKER_SOI) {
                    m_scanned = look.offset;
                    continue;
                }
                m_bytesWithoutPicture += marker - m_ready;
                Discard(marker - m_ready);
                StartPicture();
                continue;
            }
            if (!HasKnownLength(look.marker)) {
                if (!DropPicture(pad, "a marker that no picture has", look.offset - m_ready))
                    return false;
                m_inPicture = false;
                continue;
            }
            const size_t end = look.offset + static_cast<size_t>(look.size);
            if (end > available) {
                // The segment is not all here yet.
                m_scanned = marker;
                break;
            }
            if (look.marker == GST_JPEG_MARKER_SOI) {
                if (!DropPicture(pad, "cut short by the next one", marker - m_ready))
                    return false;
                StartPicture();
                continue;
            }
            if (look.marker == GST_JPEG_MARKER_EOI) {
                if (!m_ready)
                    m_readyArrived = m_pictureArrived;
                m_ready = end;
                m_scanned = end;
                m_inPicture = false;
                m_failuresInARow = 0;
                m_bytesWithoutPicture = 0;
                continue;
            }
            if (IsFrameHeader(look.marker)) {
                std::string damage;
                if (m_sawFrameHeader)
                    damage = "a second frame header";
                else if (!look.frameHeader)
                    damage = "an unreadable frame header";
                else
                    damage = ExcessiveClaim(*look.frameHeader);
                if (!damage.empty()) {
                    if (!DropPicture(pad, damage, look.offset - m_ready))
                        return false;
                    m_inPicture = false;
                    continue;
                }
                m_sawFrameHeader = true;
            }
            m_scanned = end;
        }
        const size_t available = gst_adapter_available(m_adapter.get());
        if (m_inPicture && available - m_ready > SensorPictureGuard::kLargestPicture) {
            if (!DropPicture(pad, "no end within 8 MiB", available - m_ready))
                return false;
            m_inPicture = false;
        }
        if (m_bytesWithoutPicture >= SensorPictureGuard::kSkippedBytesPerFailure) {
            m_bytesWithoutPicture = 0;
            if (!DropPicture(pad, "a MiB of bytes that hold no picture", 0))
                return false;
        }
        TakeReady();
        return true;
    }

    // Drops the `count` bytes after the whole pictures, the damaged picture, and counts a
    // failure; false, with an error posted, when that was one too many in a row.
    bool DropPicture(GstPad* pad, const std::string& damage, size_t count)
    {
        Discard(count);
        ++m_dropped;
        ++m_unreported;
        ++m_failuresInARow;
        GstElement* parser = GST_PAD_PARENT(pad);
        gint64 now = g_get_monotonic_time();
        if (!m_lastWarning || now - m_lastWarning >= kWarningInterval) {
            OV_LOG_OBJECT(GST_LEVEL_WARNING, parser, kFunction,
                "Dropped %" G_GUINT64_FORMAT " damaged picture(s), the last %s; %" G_GUINT64_FORMAT " since the stream started",
                m_unreported, damage.c_str(), m_dropped);
            m_lastWarning = now;
            m_unreported = 0;
        }
        if (m_failuresInARow < SensorPictureGuard::kFailuresInARow)
            return true;
        GST_ELEMENT_ERROR(parser, STREAM, DECODE, ("No usable picture: %u damaged pictures in a row", m_failuresInARow),
            ("the last %s", damage.c_str()));
        Reset();
        return false;
    }

    std::mutex m_mutex;
    // The bytes not handed on yet, by reference to the buffers that brought them.
    GRefPtr<GstAdapter> m_adapter { adoptGRef(gst_adapter_new()) };
    // The buffer being handled, mapped, while it is.
    const guint8* m_newest { nullptr };
    size_t m_newestSize { 0 };
    size_t m_ready { 0 };
    // Where the search for the next marker goes on.
    size_t m_scanned { 0 };
    bool m_inPicture { false };
    bool m_sawFrameHeader { false };
    Timestamps m_pictureArrived;
    // The time of the first of the whole pictures found so far.
    Timestamps m_readyArrived;
    // The pictures to hand on for the buffer being handled.
    GstBuffer* m_pictures { nullptr };
    unsigned m_failuresInARow { 0 };
    size_t m_bytesWithoutPicture { 0 };
    guint64 m_dropped { 0 };
    guint64 m_unreported { 0 };
    gint64 m_lastWarning { 0 };
};

} // namespace

void SensorPictureGuard::Install(GstElement* parser, GstElement* decoder)
{
    if (parser) {
        GRefPtr<GstPad> pad = adoptGRef(gst_element_get_static_pad(parser, "sink"));
        if (pad) {
            auto type = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH);
            gst_pad_add_probe(
                pad.get(), type, [](GstPad* pad, GstPadProbeInfo* info, gpointer guard) { return static_cast<Guard*>(guard)->OnData(pad, info); },
                new Guard, [](gpointer guard) { delete static_cast<Guard*>(guard); });
        }
    }
    if (decoder && GST_IS_VIDEO_DECODER(decoder))
        // GstVideoDecoder fails once its count exceeds the limit: the tenth failure in a row ends it.
        gst_video_decoder_set_max_errors(GST_VIDEO_DECODER(decoder), kFailuresInARow - 1);
}

} // namespace ov
