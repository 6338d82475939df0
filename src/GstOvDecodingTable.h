// How the RTSP source decodes video: one row per RTP encoding it plays, naming the depayloader,
// the parser and the decoders in order of preference. Adding a codec is adding a row; the texts a
// host gets about a camera it cannot play are built from the rows.
//
// The decoders of a row, in order:
// 1. the Direct3D 11 decoder on the renderer's adapter. GStreamer's Direct3D 11 plug-in
//    registers one per adapter that decodes the codec, the first adapter's as "d3d11h264dec",
//    every other one's as "d3d11h264device1dec", "d3d11h264device2dec", ..., each reporting its
//    adapter in "adapter-luid": the one whose LUID is the renderer's adapter's decodes on the
//    renderer's device, whatever its name;
// 2. failing that, the software decoder (gst-libav's "avdec_h264" over libavcodec), on a bounded
//    number of threads, whose pictures "d3d11upload" puts into the renderer's device, so that the
//    converter and what follows it stay as they are.
// A decoder of another adapter is never chosen: its pictures would leave the renderer's device.
#pragma once

#include <GRefPtr.h>
#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class GstOvDecodingTable {
public:
    struct Row {
        // The RTP encoding name, compared without case: "H264".
        const char* encoding;
        // In texts: "H.264".
        const char* codec;
        const char* depayloader;
        const char* parser;
        // The Direct3D 11 decoders: the factory of this name and those named like it with
        // "device" and a number before "dec" ("d3d11h264dec", "d3d11h264device1dec", ...).
        const char* gpuDecoder;
        const char* softwareDecoder;
    };

    // Puts the software decoder's pictures into Direct3D 11 memory of the renderer's device.
    static constexpr const char* kUploader = "d3d11upload";
    // The software decoder's threads per camera, at most (SoftwareThreads), and their kind:
    // gst-libav's "thread-type" slice.
    static constexpr int kMostSoftwareThreads = 4;
    static constexpr guint kSliceThreads = 2;

    static const std::vector<Row>& Rows();
    // The row of an RTP encoding name, or null.
    static const Row* Find(std::string_view encoding);
    // The codecs of the rows, for texts: "H.264 and H.265".
    static std::string Codecs();

    // Why video of a row cannot be played here, whatever its stream: an element it needs is not
    // installed, or neither the renderer's adapter nor software decodes it.
    struct Refusal {
        // The host's error text.
        std::string text;
        // Stream CODEC_NOT_FOUND for a decoder that is missing, core MISSING_PLUGIN for a
        // depayloader or parser (the factories below).
        bool missingPlugin { false };
        std::vector<std::string> missingFactories;
    };
    // rendererAdapter: the LUID of the renderer's device; nullopt when it is not known (nothing
    // downstream shares a device), and then any Direct3D 11 decoder will do.
    static std::optional<Refusal> Refuse(const Row& row, std::optional<int64_t> rendererAdapter);

    // The decoder of a row for a stream whose parsed caps (profile, chroma format, bit depth,
    // size) are known, named owner + "_" + its factory, or the host's text of why none takes it.
    struct Choice {
        ov::GRefPtr<GstElement> decoder;
        // Its pictures go through kUploader.
        bool software { false };
        // When decoder is set, the log's line of what plays and why a Direct3D 11 decoder was
        // passed over; otherwise the host's error text.
        std::string text;
    };
    static Choice Choose(const Row& row, const GstCaps* parsed, std::optional<int64_t> rendererAdapter, const std::string& owner);

    // The software decoder's threads for pictures of that size: about one per million pixels,
    // one for 720p, two for 1080p, at most kMostSoftwareThreads and the machine's cores.
    static int SoftwareThreads(int width, int height);

    // A stream's profile as people write it: "main-444-10" is "Main 4:4:4 10".
    static std::string ProfileName(std::string_view profile);
};
