/*
 * Wraps one libavcodec decoder context and one reusable packet. open() builds both, then the
 * caller alternates send() and receive(); sendEndOfStream() starts draining and flush() makes the
 * context usable again after it. While decoding, libavcodec calls back into getBuffer(), which
 * picks the picture's memory and records its row pitches for takeLinesizeChange().
 */
#include "libavdecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace ov::elements {

LibavDecoder::~LibavDecoder()
{
    close();
}

int LibavDecoder::threadsFor(int width, int height)
{
    // Each slice thread that has to be woken costs more than it saves on small pictures: one
    // thread per million pixels or so decodes at full rate with the least CPU per picture
    // (1080p on 2 threads: ~10 % less than on 8; 720p on 1 thread: ~10 % less than on 8).
    constexpr int64_t kPixelsPerThread = 1920 * 1088 / 2;
    // hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into 1.
    const int most = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    if (width <= 0 || height <= 0)
        return most;
    // Rounds up: 1280x720 is 921600 pixels and gives 1, 1920x1080 is 2073600 and gives 2,
    // 3840x2160 gives 8 before the limit of the machine applies.
    const int64_t wanted = (int64_t(width) * height + kPixelsPerThread - 1) / kPixelsPerThread;
    return static_cast<int>(std::clamp<int64_t>(wanted, 1, most));
}

bool LibavDecoder::open(const uint8_t* codecData, size_t codecDataSize, bool lowDelay, int width, int height, std::string& error)
{
    // Makes open() repeatable: a context from an earlier call is freed first. Each failure below
    // also ends in a closed decoder.
    close();
    const AVCodec* codec = avcodec_find_decoder(m_codec);
    if (!codec) {
        error = std::string("libavcodec has no ") + avcodec_get_name(m_codec) + " decoder";
        return false;
    }
    m_context = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    if (!m_context || !m_packet) {
        error = "out of memory";
        close();
        return false;
    }
    if (codecData && codecDataSize) {
        // The context owns this buffer and avcodec_free_context() frees it, so it has to come from
        // libavutil's allocator. The zeroed padding is there because bitstream readers may run
        // past the end.
        m_context->extradata = static_cast<uint8_t*>(av_mallocz(codecDataSize + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!m_context->extradata) {
            error = "out of memory";
            close();
            return false;
        }
        memcpy(m_context->extradata, codecData, codecDataSize);
        m_context->extradata_size = static_cast<int>(codecDataSize);
    }
    // Slice threads cost no latency; frame threads would hold back one picture per thread.
    m_context->thread_type = FF_THREAD_SLICE;
    m_threads = threadsFor(width, height);
    m_context->thread_count = m_threads;
    if (lowDelay)
        m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Both fields must be set before avcodec_open2(). The context keeps a plain pointer to this
    // object, which stays valid because the class can't be copied and its destructor frees the
    // context.
    m_context->opaque = this;
    m_context->get_buffer2 = &LibavDecoder::getBuffer;

    const int ret = avcodec_open2(m_context, codec, nullptr);
    if (ret < 0) {
        error = std::string("could not open the ") + codec->name + " decoder: " + errorText(ret);
        close();
        return false;
    }
    return true;
}

int LibavDecoder::getBuffer(AVCodecContext* context, AVFrame* frame, int flags)
{
    // A static callback has no object of its own; open() stored it in opaque.
    auto* self = static_cast<LibavDecoder*>(context->opaque);
    int ret = 0;
    if (!self->m_allocator || !self->m_allocator(context, frame))
        ret = avcodec_default_get_buffer2(context, frame, flags);
    if (ret < 0)
        return ret;
    // A first pitch of 0 means no picture since open() or flush(), so there is nothing to compare
    // with and the first picture never counts as a change.
    const bool known = self->m_linesize[0];
    if (known && !std::equal(self->m_linesize, self->m_linesize + 3, frame->linesize))
        self->m_linesizeChanged = true;
    std::copy(frame->linesize, frame->linesize + 3, self->m_linesize);
    return 0;
}

bool LibavDecoder::takeLinesizeChange()
{
    // Reads and clears in one step, so each change is reported once, however many pictures caused
    // it.
    return std::exchange(m_linesizeChanged, false);
}

void LibavDecoder::close()
{
    std::fill(m_linesize, m_linesize + 3, 0);
    m_linesizeChanged = false;
    if (m_context)
        avcodec_free_context(&m_context);
    if (m_packet)
        av_packet_free(&m_packet);
}

int LibavDecoder::send(const uint8_t* data, size_t size, int64_t id)
{
    if (!m_context)
        return AVERROR(EINVAL);
    // libavcodec reads up to AV_INPUT_BUFFER_PADDING_SIZE past the end: give it a padded copy.
    int ret = av_new_packet(m_packet, static_cast<int>(size));
    if (ret < 0)
        return ret;
    memcpy(m_packet->data, data, size);
    m_packet->pts = id;
    // libavcodec keeps its own reference to the data, so the packet can be emptied right away for
    // the next call. On AVERROR(EAGAIN) the input was not taken: call receive() first, then send
    // the same data again.
    ret = avcodec_send_packet(m_context, m_packet);
    av_packet_unref(m_packet);
    return ret;
}

int LibavDecoder::sendEndOfStream()
{
    // A null packet switches the decoder to draining; it takes no more input until flush().
    return m_context ? avcodec_send_packet(m_context, nullptr) : AVERROR_EOF;
}

int LibavDecoder::receive(AVFramePtr& frame)
{
    if (!m_context)
        return AVERROR_EOF;
    if (!frame)
        frame.reset(av_frame_alloc());
    if (!frame)
        return AVERROR(ENOMEM);
    // The same frame can be passed in again and again: libavcodec drops its old contents before
    // filling it.
    return avcodec_receive_frame(m_context, frame.get());
}

void LibavDecoder::flush()
{
    if (m_context)
        avcodec_flush_buffers(m_context);
    // No reference is left to predict from.
    std::fill(m_linesize, m_linesize + 3, 0);
    m_linesizeChanged = false;
}

std::string LibavDecoder::errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] {};
    av_strerror(error, text, sizeof(text));
    return text;
}

} // namespace ov::elements
