// ov-bench-ffmpeg: FFmpeg's own RTSP client doing the host's job, as a user of FFmpeg's libraries
// would write it: libavformat reads the RTSP stream over TCP, libavcodec decodes the H.264 (its
// default threading, as the ffmpeg program uses), libswscale converts and scales every picture to
// BGRA at the wanted size straight into a buffer of the host. The decoder is told that access
// units arrive in pieces (AV_CODEC_FLAG2_CHUNKS), which it needs to decode the stream cleanly.
//
// Modes: cpu (process CPU per picture after a warm-up) and latency (sender time read from the
// host buffer to the end of the conversion). Prints one "RESULT key=value ..." line.
#include "BenchCommon.h"
#include "EmbeddedTime.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <memory>
#include <vector>

using namespace ov::bench;

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    Options options(argc, argv);
    const std::string url = options.Get("url");
    int width = 1280, height = 720;
    options.Size("frame", width, height);
    const bool latency = options.Get("mode", "cpu") == "latency";
    const double warmup = options.Number("warmup", 3);
    const double seconds = options.Number("seconds", 10);
    if (url.empty()) {
        std::fprintf(stderr, "usage: ov-bench-ffmpeg --url=rtsp://... [--mode=cpu|latency] [--frame=WxH] [--warmup=S] [--seconds=S]\n");
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    avformat_network_init();

    AVDictionary* openOptions = nullptr;
    av_dict_set(&openOptions, "rtsp_transport", "tcp", 0);
    AVFormatContext* rawFormat = nullptr;
    int status = avformat_open_input(&rawFormat, url.c_str(), nullptr, &openOptions);
    av_dict_free(&openOptions);
    if (status < 0) {
        std::fprintf(stderr, "ov-bench-ffmpeg: cannot open %s: %s\n", url.c_str(), AvError(status).c_str());
        return 1;
    }
    std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
    if ((status = avformat_find_stream_info(format.get(), nullptr)) < 0) {
        std::fprintf(stderr, "ov-bench-ffmpeg: no stream info: %s\n", AvError(status).c_str());
        return 1;
    }
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) {
        std::fprintf(stderr, "ov-bench-ffmpeg: no video stream\n");
        return 1;
    }
    std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar);
    decoder->thread_count = 0; // automatic, as the ffmpeg program sets it
    // RTSP hands over the H.264 access units in pieces (one packet per RTP slice); without this
    // flag the decoder shows broken pictures of the test server's sliced stream (the ffmpeg
    // program needs "-flags2 +chunks" for the same reason).
    decoder->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    if ((status = avcodec_open2(decoder.get(), codec, nullptr)) < 0) {
        std::fprintf(stderr, "ov-bench-ffmpeg: cannot open the decoder: %s\n", AvError(status).c_str());
        return 1;
    }

    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<SwsContext, ScalerFreer> scaler;
    std::vector<uint8_t> host(static_cast<size_t>(width) * height * 4);
    uint8_t* planes[4] = { host.data(), nullptr, nullptr, nullptr };
    int strides[4] = { width * 4, 0, 0, 0 };

    uint64_t pictures = 0;
    uint64_t unreadable = 0;
    std::vector<double> latencies;
    enum class Phase {
        Starting,
        WarmingUp,
        Measuring
    } phase
        = Phase::Starting;
    double phaseEnd = 0;
    double cpu0 = 0, t0 = 0;
    uint64_t before = 0;

    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
            while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
                scaler.reset(sws_getCachedContext(scaler.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                    width, height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr));
                sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
                const int64_t end = RealTimeUs();
                ++pictures;
                if (latency && phase == Phase::Measuring) {
                    std::optional<int64_t> sent = ov::test::DecodeEmbeddedTime(host.data(), width, height, width * 4);
                    if (sent)
                        latencies.push_back((end - *sent) / 1000.0);
                    else
                        ++unreadable;
                }
            }
        }
        av_packet_unref(packet.get());

        const double now = MonotonicSeconds();
        if (phase == Phase::Starting && pictures >= 5) {
            phase = Phase::WarmingUp;
            phaseEnd = now + warmup;
        } else if (phase == Phase::WarmingUp && now >= phaseEnd) {
            phase = Phase::Measuring;
            phaseEnd = now + seconds;
            cpu0 = ProcessCpuMs();
            t0 = now;
            before = pictures;
        } else if (phase == Phase::Measuring && now >= phaseEnd) {
            break;
        }
    }
    if (phase != Phase::Measuring) {
        std::fprintf(stderr, "ov-bench-ffmpeg: the stream ended early\n");
        return 1;
    }
    const double cpu1 = ProcessCpuMs();
    const double t1 = MonotonicSeconds();
    const uint64_t frames = pictures - before;
    Result result;
    if (latency) {
        result.AddLatencies(latencies)
            .Add("unreadable", static_cast<double>(unreadable));
    } else {
        result.Add("frames", static_cast<double>(frames))
            .Add("cpu_ms", cpu1 - cpu0)
            .Add("cpu_ms_per_frame", frames ? (cpu1 - cpu0) / frames : 0)
            .Add("fps_mean", frames / (t1 - t0))
            .Add("rss_kib", static_cast<double>(RssKiB()))
            .Add("threads", ThreadCount());
    }
    result.Add("errors", 0.0).Print();
    return 0;
}
