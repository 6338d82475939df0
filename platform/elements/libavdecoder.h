// The decoding core of d3d11h264dec and d3d11h265dec: one of libavcodec's software decoders, set
// up for low latency (slice threads only, never frame threads, whose pipelining delays every
// picture by one frame per thread) and, for live input, AV_CODEC_FLAG_LOW_DELAY. About one thread
// per million pixels (720p on the calling thread, 1080p on two): waking slice threads costs more
// than they save beyond that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace ov::elements {

struct AVFrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using AVFramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;

class LibavDecoder {
public:
    // codec: AV_CODEC_ID_H264 or AV_CODEC_ID_HEVC (any libavcodec video decoder works).
    explicit LibavDecoder(AVCodecID codec)
        : m_codec(codec)
    {
    }
    ~LibavDecoder();
    LibavDecoder(const LibavDecoder&) = delete;
    LibavDecoder& operator=(const LibavDecoder&) = delete;

    // codecData: the stream's decoder configuration record (avcC for "avc", hvcC for "hvc1" and
    // "hev1"), empty for byte-stream. width and height: the
    // stream's size as far as known (0 if not), which picks the number of threads. False with
    // `error` set when libavcodec cannot open the decoder.
    bool open(const uint8_t* codecData, size_t codecDataSize, bool lowDelay, int width, int height, std::string& error);
    void close();
    bool isOpen() const { return m_context; }
    // The number of threads asked for at open().
    int threadCount() const { return m_context ? m_threads : 0; }

    // The decoding threads for pictures of this size (0 x 0: not known).
    static int threadsFor(int width, int height);

    // One access unit; `id` comes back as the picture's AVFrame::pts. 0 or an AVERROR code.
    int send(const uint8_t* data, size_t size, int64_t id);
    // Signals the end of the stream: receive() then returns the pictures still held back.
    int sendEndOfStream();
    // 0 with a picture, AVERROR(EAGAIN) when more input is needed, AVERROR_EOF when drained.
    int receive(AVFramePtr& frame);
    // Drops every picture and reference after a seek or an error; decoding goes on.
    void flush();

    // Where the pictures are decoded to: called, on the thread that calls send(), for each new
    // picture with AVCodecContext::get_buffer2's contract (fill data, linesize, buf and
    // extended_data; the context tells the sizes and alignment through
    // avcodec_align_dimensions2). Returning false leaves the picture to libavcodec's own memory.
    using PictureAllocator = std::function<bool(AVCodecContext*, AVFrame*)>;
    void setPictureAllocator(PictureAllocator allocator) { m_allocator = std::move(allocator); }
    // libavcodec predicts from reference pictures with the current picture's row pitches, so a
    // picture whose pitches differ from the last one's (its memory came from elsewhere) is
    // decoded wrongly unless it starts afresh (a key frame). True once after such a picture.
    bool takeLinesizeChange();

    static std::string errorText(int error);

private:
    static int getBuffer(AVCodecContext*, AVFrame*, int flags);

    const AVCodecID m_codec;
    PictureAllocator m_allocator;
    int m_linesize[3] {};
    bool m_linesizeChanged { false };
    AVCodecContext* m_context { nullptr };
    AVPacket* m_packet { nullptr };
    int m_threads { 0 };
};

} // namespace ov::elements
