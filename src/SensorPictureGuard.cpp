#include "SensorPictureGuard.h"

#include "Logging.h"

#include <GRefPtr.h>
#include <GstMapped.h>
// The segment parser of "jpegparse" itself; GStreamer calls its API unstable, and 1.22's is the
// one built against here and in the Windows build.
#define GST_USE_UNSTABLE_API
#include <gst/codecparsers/gstjpegparser.h>
#include <gst/video/gstvideodecoder.h>

#include <mutex>
#include <vector>

namespace ov {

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

struct Timestamps {
    GstClockTime pts { GST_CLOCK_TIME_NONE };
    GstClockTime dts { GST_CLOCK_TIME_NONE };
};

// The state of one guarded pad, owned by its probe. Bytes stay here until they form a whole
// picture, which then goes on to "jpegparse" at once: it never sends a picture before its end
// either, so holding it back here costs no time.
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
        // each one on its own.
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        const Timestamps arrived { GST_BUFFER_PTS(buffer), GST_BUFFER_DTS(buffer) };
        Append(buffer);

        std::vector<guint8> pictures;
        Timestamps picturesArrived;
        if (!Scan(pad, arrived, pictures, picturesArrived)) {
            // The stream ends: the source sees the flow error and stops.
            gst_mini_object_unref(GST_MINI_OBJECT_CAST(GST_PAD_PROBE_INFO_DATA(info)));
            GST_PAD_PROBE_INFO_DATA(info) = nullptr;
            GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_ERROR;
            return GST_PAD_PROBE_HANDLED;
        }
        if (pictures.empty())
            return GST_PAD_PROBE_DROP;
        GstBuffer* whole = gst_buffer_new_memdup(pictures.data(), pictures.size());
        GST_BUFFER_PTS(whole) = picturesArrived.pts;
        GST_BUFFER_DTS(whole) = picturesArrived.dts;
        gst_mini_object_unref(GST_MINI_OBJECT_CAST(GST_PAD_PROBE_INFO_DATA(info)));
        GST_PAD_PROBE_INFO_DATA(info) = whole;
        return GST_PAD_PROBE_OK;
    }

private:
    void Append(GstBuffer* buffer)
    {
        GstMappedBuffer mapped(buffer, GST_MAP_READ);
        if (mapped)
            m_bytes.insert(m_bytes.end(), mapped.data(), mapped.data() + mapped.size());
    }

    void Reset()
    {
        m_bytes.clear();
        m_scanned = 0;
        m_inPicture = false;
        m_failuresInARow = 0;
        m_bytesWithoutPicture = 0;
    }

    void Erase(size_t count)
    {
        // Nothing dropped: a picture being read keeps its scan position.
        if (!count)
            return;
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(count));
        m_scanned = 0;
    }

    void StartPicture(Timestamps arrived)
    {
        m_inPicture = true;
        m_sawFrameHeader = false;
        m_pictureArrived = arrived;
        m_scanned = 2;
    }

    // Splits the bytes at the markers that "jpegparse" acts on, with the same segment parser;
    // moves every whole picture to `pictures`. False when the failures in a row reached the limit.
    bool Scan(GstPad* pad, Timestamps arrived, std::vector<guint8>& pictures, Timestamps& picturesArrived)
    {
        for (;;) {
            GstJpegSegment segment;
            if (m_scanned >= m_bytes.size() || !gst_jpeg_parse(&segment, m_bytes.data(), m_bytes.size(), m_scanned)) {
                // Garbage before a picture: skipped as "jpegparse" would, but for a last byte
                // that may begin a marker.
                if (!m_inPicture && m_bytes.size() > 1) {
                    m_bytesWithoutPicture += m_bytes.size() - 1;
                    Erase(m_bytes.size() - 1);
                }
                break;
            }
            size_t marker = segment.offset - 2;
            if (!m_inPicture) {
                if (segment.marker != GST_JPEG_MARKER_SOI) {
                    m_scanned = segment.offset;
                    continue;
                }
                m_bytesWithoutPicture += marker;
                Erase(marker);
                StartPicture(arrived);
                continue;
            }
            if (!HasKnownLength(segment.marker)) {
                if (!DropPicture(pad, "a marker that no picture has", segment.offset))
                    return false;
                m_inPicture = false;
                continue;
            }
            size_t end = static_cast<size_t>(segment.offset) + static_cast<size_t>(segment.size);
            if (end > m_bytes.size()) {
                // The segment is not all here yet.
                m_scanned = marker;
                break;
            }
            if (segment.marker == GST_JPEG_MARKER_SOI) {
                if (!DropPicture(pad, "cut short by the next one", marker))
                    return false;
                StartPicture(arrived);
                continue;
            }
            if (segment.marker == GST_JPEG_MARKER_EOI) {
                if (pictures.empty())
                    picturesArrived = m_pictureArrived;
                pictures.insert(pictures.end(), m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(end));
                Erase(end);
                m_inPicture = false;
                m_failuresInARow = 0;
                m_bytesWithoutPicture = 0;
                continue;
            }
            if (IsFrameHeader(segment.marker)) {
                GstJpegFrameHdr header;
                if (m_sawFrameHeader || !gst_jpeg_segment_parse_frame_header(&segment, &header)) {
                    if (!DropPicture(pad, m_sawFrameHeader ? "a second frame header" : "an unreadable frame header", segment.offset))
                        return false;
                    m_inPicture = false;
                    continue;
                }
                m_sawFrameHeader = true;
            }
            m_scanned = end;
        }
        if (m_inPicture && m_bytes.size() > SensorPictureGuard::kLargestPicture) {
            if (!DropPicture(pad, "no end within 8 MiB", m_bytes.size()))
                return false;
            m_inPicture = false;
        }
        if (m_bytesWithoutPicture >= SensorPictureGuard::kSkippedBytesPerFailure) {
            m_bytesWithoutPicture = 0;
            if (!DropPicture(pad, "a MiB of bytes that hold no picture", 0))
                return false;
        }
        return true;
    }

    // Drops the first `count` bytes, the damaged picture, and counts a failure; false, with an
    // error posted, when that was one too many in a row.
    bool DropPicture(GstPad* pad, const char* damage, size_t count)
    {
        Erase(count);
        ++m_dropped;
        ++m_unreported;
        ++m_failuresInARow;
        GstElement* parser = GST_PAD_PARENT(pad);
        gint64 now = g_get_monotonic_time();
        if (!m_lastWarning || now - m_lastWarning >= kWarningInterval) {
            OV_LOG_OBJECT(GST_LEVEL_WARNING, parser, kFunction,
                "Dropped %" G_GUINT64_FORMAT " damaged picture(s), the last %s; %" G_GUINT64_FORMAT " since the stream started",
                m_unreported, damage, m_dropped);
            m_lastWarning = now;
            m_unreported = 0;
        }
        if (m_failuresInARow < SensorPictureGuard::kFailuresInARow)
            return true;
        GST_ELEMENT_ERROR(parser, STREAM, DECODE, ("No usable picture: %u damaged pictures in a row", m_failuresInARow),
            ("the last %s", damage));
        Reset();
        return false;
    }

    std::mutex m_mutex;
    // Garbage not yet skipped, or the picture begun, from its SOI on.
    std::vector<guint8> m_bytes;
    // Where the search for the next marker goes on.
    size_t m_scanned { 0 };
    bool m_inPicture { false };
    bool m_sawFrameHeader { false };
    // When the buffer that brought the picture's SOI arrived: the picture's time, as "jpegparse"
    // would have given it.
    Timestamps m_pictureArrived;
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
