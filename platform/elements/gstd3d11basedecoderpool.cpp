// The decoders' decoding straight into the output pool. libavcodec's get_buffer2 gets the planes
// of an I420 picture of the element's Direct3D 11 pool (textures padded to the coded size at
// libavcodec's alignment), mapped for the device's own writing (decoding is GPU work) for as long
// as libavcodec holds the picture; the output buffer wraps the same textures in memories of its
// own. Other chroma formats, system-memory output and
// pictures cropped at the top or left are decoded into libavcodec's memory and copied instead.
#include "gstd3d11basedecoder-private.h"

#include "gstd3d11deviceframe.h"
#include "gstd3d11pluginutils.h"

#include "GRefPtr.h"

extern "C" {
#include <libavutil/buffer.h>
}

#include <algorithm>
#include <memory>
#include <optional>

using namespace ov;
using namespace ov::elements;

#define GST_CAT_DEFAULT gst_d3d11_base_decoder_debug

namespace {

// A picture of the output pool that libavcodec decodes into. libavcodec's references to the
// picture own it: it writes the picture once, then reads it while later pictures refer to it.
struct DecodedPicture {
    GRefPtr<GstBuffer> buffer;
    // Mapped for writing; the map goes before the buffer.
    std::optional<DeviceFrame> frame;
};

struct AVBufferRefDeleter {
    void operator()(AVBufferRef* reference) const { av_buffer_unref(&reference); }
};
using AVBufferRefPtr = std::unique_ptr<AVBufferRef, AVBufferRefDeleter>;

// The last reference to the luma plane's buffer frees the picture.
void releaseDecodedPicture(void* opaque, uint8_t*)
{
    delete static_cast<DecodedPicture*>(opaque);
}

// Chroma planes hold a reference to the luma plane's buffer, which owns the picture.
void releasePlaneReference(void* opaque, uint8_t*)
{
    AVBufferRefPtr owner(static_cast<AVBufferRef*>(opaque));
}

void releasePoolBuffer(gpointer buffer)
{
    gst_buffer_unref(GST_BUFFER(buffer));
}

// libavcodec's motion compensation reads a little past the last macroblock row.
constexpr int kOverreadRows = 2;
constexpr size_t kOverreadBytes = 16;

} // namespace

bool gst_d3d11_base_decoder_allocate_picture(GstD3D11BaseDecoder* self, AVCodecContext* context, AVFrame* frame)
{
    if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P)
        return false;
    // The output size (libavcodec crops it from the coded size after decoding) and the size
    // libavcodec writes: whole macroblocks, aligned as it asks.
    const int width = context->width, height = context->height;
    int codedWidth = frame->width, codedHeight = frame->height;
    int linesizeAlign[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(context, &codedWidth, &codedHeight, linesizeAlign);
    if (width <= 0 || height <= 0 || codedWidth < width || codedHeight < height)
        return false;

    GstVideoDecoder* decoder = GST_VIDEO_DECODER(self);
    const bool sizeChanged = !self->output_state || self->output_state->info.width != width
        || self->output_state->info.height != height;
    const guint padRight = codedWidth - width, padBottom = codedHeight - height + kOverreadRows;
    const bool paddingChanged = self->padding.padding_right != padRight || self->padding.padding_bottom != padBottom;
    self->padding.padding_right = padRight;
    self->padding.padding_bottom = padBottom;
    if (sizeChanged) {
        if (!gst_d3d11_base_decoder_ensure_output_state(self, width, height, frame))
            return false;
    } else if (paddingChanged && !gst_video_decoder_negotiate(decoder)) {
        return false;
    }
    if (!capsHaveD3D11Memory(self->output_state->caps))
        return false;

    auto picture = std::make_unique<DecodedPicture>();
    picture->buffer = adoptGRef(gst_video_decoder_allocate_output_buffer(decoder));
    if (!picture->buffer)
        return false;
    {
        // The map is use of the device. libavcodec then writes the picture without the lock:
        // nothing else uses the texture until the picture is output.
        DeviceLocks lock(bufferDevice(picture->buffer.get()));
        picture->frame.emplace(picture->buffer.get(), self->output_state->info, GST_MAP_WRITE);
    }
    if (!*picture->frame)
        return false;

    // Each plane must hold the coded size at libavcodec's alignment, and the bytes it over-reads.
    uint8_t* data[3];
    int linesize[3];
    size_t size[3];
    for (int i = 0; i < 3; ++i) {
        const DeviceFrame& f = *picture->frame;
        data[i] = f.plane(i);
        linesize[i] = f.stride(i);
        const int planeWidth = i ? (codedWidth + 1) / 2 : codedWidth;
        const size_t rows = i ? (codedHeight + 1) / 2 : codedHeight;
        const size_t available = f.planeCapacity(i);
        size[i] = size_t(linesize[i]) * rows;
        const int align = std::max(linesizeAlign[i], 1);
        if (linesize[i] < planeWidth || linesize[i] % align || reinterpret_cast<uintptr_t>(data[i]) % align
            || size[i] + kOverreadBytes > available) {
            GST_DEBUG_OBJECT(self, "plane %d of the pool's pictures cannot take %dx%d at alignment %d", i, codedWidth,
                codedHeight, align);
            return false;
        }
    }

    // From here the luma plane's buffer owns the picture; every reference below holds it.
    AVBufferRefPtr planes[3];
    planes[0].reset(av_buffer_create(data[0], size[0], releaseDecodedPicture, picture.get(), 0));
    if (!planes[0])
        return false;
    picture.release();
    AVBufferRefPtr marker(av_buffer_ref(planes[0].get()));
    if (!marker)
        return false;
    for (int i = 1; i < 3; ++i) {
        AVBufferRefPtr owner(av_buffer_ref(planes[0].get()));
        if (!owner)
            return false;
        planes[i].reset(av_buffer_create(data[i], size[i], releasePlaneReference, owner.get(), 0));
        if (!planes[i])
            return false;
        (void)owner.release(); // now the chroma plane's
    }
    for (int i = 0; i < 3; ++i) {
        frame->data[i] = data[i];
        frame->linesize[i] = linesize[i];
        frame->buf[i] = planes[i].release();
    }
    frame->extended_data = frame->data;
    // Marks the picture as ours; the output finds the buffer through it.
    av_buffer_unref(&frame->opaque_ref);
    frame->opaque_ref = marker.release();
    return true;
}

// The same textures in memories of their own, which keep the pool's buffer from going back to the
// pool while downstream has them. (Pushing the pool's buffer itself would share it with
// libavcodec, and the base class would copy it to make it writable.)
GstBuffer* gst_d3d11_base_decoder_wrap_decoded_picture(GstD3D11BaseDecoder* self, const AVFrame* picture)
{
    if (!picture->opaque_ref)
        return nullptr;
    auto* decoded = static_cast<DecodedPicture*>(av_buffer_get_opaque(picture->opaque_ref));
    const GstVideoInfo& info = decoded->frame->get()->info;
    const GstVideoInfo& out = self->output_state->info;
    if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_INFO_FORMAT(&out) || info.width != out.width
        || info.height != out.height || info.width != picture->width || info.height != picture->height
        || !capsHaveD3D11Memory(self->output_state->caps))
        return nullptr;
    for (int i = 0; i < 3; ++i) {
        // Cropped at the top or left, the picture starts inside the planes: copied then.
        if (picture->data[i] != decoded->frame->plane(i))
            return nullptr;
    }

    GstBuffer* pool = decoded->buffer.get();
    GRefPtr<GstBuffer> output = adoptGRef(gst_buffer_new());
    for (guint i = 0; i < gst_buffer_n_memory(pool); ++i) {
        auto* memory = reinterpret_cast<GstD3D11Memory*>(gst_buffer_peek_memory(pool, i));
        auto* texture = static_cast<ID3D11Texture2D*>(gst_d3d11_memory_get_resource_handle(memory));
        // Dropped by the wrapped memory when it goes, or here when it cannot be made.
        GRefPtr<GstBuffer> poolReference(pool);
        GstMemory* wrapped = gst_d3d11_allocator_alloc_wrapped(nullptr, memory->device, texture,
            GST_MEMORY_CAST(memory)->size, poolReference.get(), releasePoolBuffer);
        if (!wrapped)
            return nullptr;
        (void)poolReference.leakRef();
        gst_buffer_append_memory(output.get(), wrapped);
    }
    GstVideoMeta* meta = gst_buffer_get_video_meta(pool);
    if (!meta)
        return nullptr;
    gst_buffer_add_video_meta_full(output.get(), meta->flags, meta->format, meta->width, meta->height, meta->n_planes,
        meta->offset, meta->stride);
    return output.leakRef();
}
