// ov-bench-convert-choices: CPU per picture of the ways a converter can turn a decoded picture
// into BGRA at another size, on the two jobs the player has: an NV12 1920x1080 picture into
// 1280x720, and an I420 320x240 picture into the 960x720 centre of a 1280x720 picture (black
// borders). Thread CPU time, median over batches. It backs the findings in bench/analysis.md:
// which order of scaling and conversion, which filter and which library is cheapest.
//
//   planes-then-convert   scale Y, U, V planes (libyuv bilinear), then convert at the output size
//   convert-then-scale    convert at the input size, then scale the BGRA picture (libyuv bilinear)
//   convert-then-scale-alpha  as convert-then-scale, then the alpha set back to 255 over the picture
//                         (libyuv's column filter rounds 255 down): what one pass costs in full
//   widen-then-grow       convert, widen at the input's height, alpha over those rows, grow the
//                         rows (the same pixels; what d3d11convert does when the rows grow)
//   planes-box            as planes-then-convert with libyuv's box filter
//   swscale-bilinear      libswscale, one call: conversion and scaling together (SWS_BILINEAR)
//   fill-whole / fill-borders  the black of the letterboxed job: the whole output, or the borders only
#include "BenchCommon.h"

#include <libyuv.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace ov::bench;

namespace {

struct Picture {
    int width, height;
    std::vector<uint8_t> y, u, v, uv; // I420 planes and the NV12 chroma
    Picture(int w, int h)
        : width(w)
        , height(h)
        , y(size_t(w) * h)
        , u(size_t(w / 2) * (h / 2))
        , v(u.size())
        , uv(2 * u.size())
    {
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = uint8_t((i * 7 + i / w * 3) & 0xff);
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = uint8_t((i * 5) & 0xff);
            v[i] = uint8_t((i * 11) & 0xff);
            uv[2 * i] = u[i];
            uv[2 * i + 1] = v[i];
        }
    }
};

double MedianUs(const std::function<void()>& work)
{
    for (int i = 0; i < 3; ++i)
        work();
    std::vector<double> batches;
    for (int b = 0; b < 9; ++b) {
        const double start = ThreadCpuUs();
        for (int i = 0; i < 10; ++i)
            work();
        batches.push_back((ThreadCpuUs() - start) / 10);
    }
    return Quantile(batches, 0.5);
}

} // namespace

int main()
{
    Result result;

    // Job 1: NV12 1920x1080 -> BGRA 1280x720, the RTSP stream at the host's size.
    {
        Picture in(1920, 1080);
        const int ow = 1280, oh = 720;
        std::vector<uint8_t> out(size_t(ow) * oh * 4), y(size_t(ow) * oh), u(size_t(ow / 2) * (oh / 2)), v(u.size());
        std::vector<uint8_t> big(size_t(in.width) * in.height * 4), su(in.u.size()), sv(in.v.size());
        auto planes = [&](libyuv::FilterMode filter) {
            libyuv::SplitUVPlane(in.uv.data(), in.width, su.data(), in.width / 2, sv.data(), in.width / 2, in.width / 2, in.height / 2);
            libyuv::ScalePlane(in.y.data(), in.width, in.width, in.height, y.data(), ow, ow, oh, filter);
            libyuv::ScalePlane(su.data(), in.width / 2, in.width / 2, in.height / 2, u.data(), ow / 2, ow / 2, oh / 2, filter);
            libyuv::ScalePlane(sv.data(), in.width / 2, in.width / 2, in.height / 2, v.data(), ow / 2, ow / 2, oh / 2, filter);
            libyuv::I420ToARGBMatrix(y.data(), ow, u.data(), ow / 2, v.data(), ow / 2, out.data(), ow * 4, &libyuv::kYuvH709Constants, ow, oh);
            Clobber(out.data());
        };
        result.Add("nv12_1080_planes_then_convert_us", MedianUs([&] { planes(libyuv::kFilterBilinear); }));
        result.Add("nv12_1080_planes_box_us", MedianUs([&] { planes(libyuv::kFilterBox); }));
        result.Add("nv12_1080_convert_then_scale_us", MedianUs([&] {
            libyuv::NV12ToARGBMatrix(in.y.data(), in.width, in.uv.data(), in.width, big.data(), in.width * 4, &libyuv::kYuvH709Constants, in.width, in.height);
            libyuv::ARGBScale(big.data(), in.width * 4, in.width, in.height, out.data(), ow * 4, ow, oh, libyuv::kFilterBilinear);
            Clobber(out.data());
        }));
        for (auto [name, flags] : { std::pair { "bilinear", SWS_BILINEAR }, std::pair { "fast_bilinear", SWS_FAST_BILINEAR } }) {
            SwsContext* sws = sws_getContext(in.width, in.height, AV_PIX_FMT_NV12, ow, oh, AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
            const uint8_t* src[4] = { in.y.data(), in.uv.data(), nullptr, nullptr };
            const int srcStride[4] = { in.width, in.width, 0, 0 };
            uint8_t* dst[4] = { out.data(), nullptr, nullptr, nullptr };
            const int dstStride[4] = { ow * 4, 0, 0, 0 };
            result.Add(std::string("nv12_1080_swscale_") + name + "_us", MedianUs([&] {
                sws_scale(sws, src, srcStride, 0, in.height, dst, dstStride);
                Clobber(out.data());
            }));
            sws_freeContext(sws);
        }
    }

    // Job 2: I420 320x240 -> BGRA 960x720 in the centre of 1280x720, the sensor stream.
    {
        Picture in(320, 240);
        const int ow = 1280, oh = 720, pw = 960, px = 160;
        std::vector<uint8_t> out(size_t(ow) * oh * 4), y(size_t(pw) * oh), u(size_t(pw / 2) * (oh / 2)), v(u.size());
        std::vector<uint8_t> small(size_t(in.width) * in.height * 4);
        uint8_t* centre = out.data() + px * 4;
        result.Add("i420_240_planes_then_convert_us", MedianUs([&] {
            libyuv::ScalePlane(in.y.data(), in.width, in.width, in.height, y.data(), pw, pw, oh, libyuv::kFilterBilinear);
            libyuv::ScalePlane(in.u.data(), in.width / 2, in.width / 2, in.height / 2, u.data(), pw / 2, pw / 2, oh / 2, libyuv::kFilterBilinear);
            libyuv::ScalePlane(in.v.data(), in.width / 2, in.width / 2, in.height / 2, v.data(), pw / 2, pw / 2, oh / 2, libyuv::kFilterBilinear);
            libyuv::I420ToARGBMatrix(y.data(), pw, u.data(), pw / 2, v.data(), pw / 2, centre, ow * 4, &libyuv::kYuvJPEGConstants, pw, oh);
            Clobber(out.data());
        }));
        result.Add("i420_240_convert_then_scale_us", MedianUs([&] {
            libyuv::I420ToARGBMatrix(in.y.data(), in.width, in.u.data(), in.width / 2, in.v.data(), in.width / 2, small.data(), in.width * 4,
                &libyuv::kYuvJPEGConstants, in.width, in.height);
            libyuv::ARGBScale(small.data(), in.width * 4, in.width, in.height, centre, ow * 4, pw, oh, libyuv::kFilterBilinear);
            Clobber(out.data());
        }));
        std::vector<uint8_t> widened(size_t(pw) * in.height * 4), opaque(pw, 255);
        auto convertSmall = [&] {
            libyuv::I420ToARGBMatrix(in.y.data(), in.width, in.u.data(), in.width / 2, in.v.data(), in.width / 2, small.data(), in.width * 4,
                &libyuv::kYuvJPEGConstants, in.width, in.height);
        };
        result.Add("i420_240_convert_then_scale_alpha_us", MedianUs([&] {
            convertSmall();
            libyuv::ARGBScale(small.data(), in.width * 4, in.width, in.height, centre, ow * 4, pw, oh, libyuv::kFilterBilinear);
            libyuv::ARGBCopyYToAlpha(opaque.data(), 0, centre, ow * 4, pw, oh);
            Clobber(out.data());
        }));
        result.Add("i420_240_widen_then_grow_us", MedianUs([&] {
            convertSmall();
            libyuv::ARGBScale(small.data(), in.width * 4, in.width, in.height, widened.data(), pw * 4, pw, in.height, libyuv::kFilterBilinear);
            libyuv::ARGBCopyYToAlpha(opaque.data(), 0, widened.data(), pw * 4, pw, in.height);
            libyuv::ARGBScale(widened.data(), pw * 4, pw, in.height, centre, ow * 4, pw, oh, libyuv::kFilterBilinear);
            Clobber(out.data());
        }));
        {
            SwsContext* sws = sws_getContext(in.width, in.height, AV_PIX_FMT_YUVJ420P, pw, oh, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            const uint8_t* src[4] = { in.y.data(), in.u.data(), in.v.data(), nullptr };
            const int srcStride[4] = { in.width, in.width / 2, in.width / 2, 0 };
            uint8_t* dst[4] = { centre, nullptr, nullptr, nullptr };
            const int dstStride[4] = { ow * 4, 0, 0, 0 };
            result.Add("i420_240_swscale_bilinear_us", MedianUs([&] {
                sws_scale(sws, src, srcStride, 0, in.height, dst, dstStride);
                Clobber(out.data());
            }));
            sws_freeContext(sws);
        }
        result.Add("fill_whole_us", MedianUs([&] {
            libyuv::ARGBRect(out.data(), ow * 4, 0, 0, ow, oh, 0xff000000u);
            Clobber(out.data());
        }));
        result.Add("fill_borders_us", MedianUs([&] {
            libyuv::ARGBRect(out.data(), ow * 4, 0, 0, px, oh, 0xff000000u);
            libyuv::ARGBRect(out.data(), ow * 4, px + pw, 0, ow - px - pw, oh, 0xff000000u);
            Clobber(out.data());
        }));
    }
    result.Print();
    return 0;
}
