/**
 * SECTION:gstd3d11basedecoder
 *
 * The base of d3d11h264dec and d3d11h265dec: decodes one access unit per buffer (as "h264parse"
 * and "h265parse" give them) with the libavcodec decoder of its codec, into I420 pictures in
 * Direct3D 11 memory of the element's device. Each class is bound to one adapter, as GStreamer's
 * decoders are: its device is the one of that adapter found through the "gst.d3d11.device.handle"
 * context (the sink's device when the sink shares one on that adapter), or one it makes on its
 * adapter when the context offered belongs to another. 4:2:0 streams are decoded straight into
 * the textures of the output pool; other chroma formats, and system-memory output, are decoded by
 * libavcodec and copied.
 *
 * Decoding adds no frame of delay: slice threads only, and AV_CODEC_FLAG_LOW_DELAY for live
 * input. A stream error is a GST_VIDEO_DECODER_ERROR: a warning while no more than "max-errors"
 * (the base class's default -1: always) come in a row, then an error on the bus; decoding resumes
 * at the next key frame.
 */
#include "gstd3d11basedecoder.h"

#include "gstd3d11basedecoder-private.h"
#include "gstd3d11deviceframe.h"
#include "gstd3d11pluginutils.h"
#include "libavdecoder.h"

#include "GstMapped.h"
#include "LockGuards.h"

#include <libyuv.h>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/pixdesc.h>
}

#include <memory>

using namespace ov;
using namespace ov::elements;

// The pool's file logs to this category too, through the extern in the private header. It is
// initialised when the type is registered, so it works before the first instance exists.
GST_DEBUG_CATEGORY(gst_d3d11_base_decoder_debug);
#define GST_CAT_DEFAULT gst_d3d11_base_decoder_debug

// Both decoders give I420; GStreamer's give NV12, which the converter takes as well.
static GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(OV_D3D11_CAPS_STR("I420") "; " GST_VIDEO_CAPS_MAKE("I420")));

// GObject reserves property id 0, so the real ids start at 1.
enum {
    PROP_0,
    PROP_ADAPTER_LUID,
    PROP_DEVICE_ID,
    PROP_VENDOR_ID,
};

#define gst_d3d11_base_decoder_parent_class parent_class
// Abstract: only a subclass that has named its codec can be instantiated, so codec_id and
// codec_name can be read without a check.
G_DEFINE_ABSTRACT_TYPE_WITH_CODE(GstD3D11BaseDecoder, gst_d3d11_base_decoder, GST_TYPE_VIDEO_DECODER,
    GST_DEBUG_CATEGORY_INIT(gst_d3d11_base_decoder_debug, "d3d11decoder", 0, "d3d11h264dec and d3d11h265dec"));

static void gst_d3d11_base_decoder_get_property(GObject*, guint, GValue*, GParamSpec*);
static void gst_d3d11_base_decoder_finalize(GObject*);
static void gst_d3d11_base_decoder_set_context(GstElement*, GstContext*);
static gboolean gst_d3d11_base_decoder_open(GstVideoDecoder*);
static gboolean gst_d3d11_base_decoder_close(GstVideoDecoder*);
static gboolean gst_d3d11_base_decoder_stop(GstVideoDecoder*);
static gboolean gst_d3d11_base_decoder_set_format(GstVideoDecoder*, GstVideoCodecState*);
static GstFlowReturn gst_d3d11_base_decoder_handle_frame(GstVideoDecoder*, GstVideoCodecFrame*);
static GstFlowReturn gst_d3d11_base_decoder_drain(GstVideoDecoder*);
static gboolean gst_d3d11_base_decoder_flush(GstVideoDecoder*);
static gboolean gst_d3d11_base_decoder_decide_allocation(GstVideoDecoder*, GstQuery*);
static gboolean gst_d3d11_base_decoder_src_query(GstVideoDecoder*, GstQuery*);
static gboolean gst_d3d11_base_decoder_sink_query(GstVideoDecoder*, GstQuery*);

static void gst_d3d11_base_decoder_class_init(GstD3D11BaseDecoderClass* klass)
{
    GObjectClass* gobjectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstVideoDecoderClass* decoderClass = GST_VIDEO_DECODER_CLASS(klass);

    gobjectClass->get_property = gst_d3d11_base_decoder_get_property;
    gobjectClass->finalize = gst_d3d11_base_decoder_finalize;

    // As GStreamer's decoders have them: the adapter the element decodes on.
    const auto flags = GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(gobjectClass, PROP_ADAPTER_LUID,
        g_param_spec_int64("adapter-luid", "Adapter LUID",
            "DXGI adapter LUID (locally unique identifier) of the adapter this element decodes on", G_MININT64, G_MAXINT64,
            0, flags));
    g_object_class_install_property(gobjectClass, PROP_DEVICE_ID,
        g_param_spec_uint("device-id", "Device Id", "DXGI device ID of the adapter", 0, G_MAXUINT32, 0, flags));
    g_object_class_install_property(gobjectClass, PROP_VENDOR_ID,
        g_param_spec_uint("vendor-id", "Vendor Id", "DXGI vendor ID of the adapter", 0, G_MAXUINT32, 0, flags));

    // Inherited by both subclasses, which add their own "sink" template.
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    elementClass->set_context = GST_DEBUG_FUNCPTR(gst_d3d11_base_decoder_set_context);

    decoderClass->open = GST_DEBUG_FUNCPTR(gst_d3d11_base_decoder_open);
    decoderClass->close = GST_DEBUG_FUNCPTR(gst_d3d11_base_decoder_close);
    decoderClass->stop = GST_DEBUG_FUNCPTR(gst_d3d11_base_decoder_stop);
    decoderClass->set_format = GST_DEBUG_FUNCPTR(gst_d3d11_base_decoder_set_format);
    decoderClass->handle_frame = GST_DEBUG_FUNCPTR(gst_d3d11_base_decoder_handle_frame);
    decoderClass->drain = GST_DEBUG_FUNCPTR(gst_d3d11_base_decoder_drain);
    // At the end of the stream as before new caps: every picture still held goes out.
    decoderClass->finish = GST_DEBUG_FUNCPTR(gst_d3d11_base_decoder_drain);
    decoderClass->flush = GST_DEBUG_FUNCPTR(gst_d3d11_base_decoder_flush);
    decoderClass->decide_allocation = GST_DEBUG_FUNCPTR(gst_d3d11_base_decoder_decide_allocation);
    decoderClass->src_query = GST_DEBUG_FUNCPTR(gst_d3d11_base_decoder_src_query);
    decoderClass->sink_query = GST_DEBUG_FUNCPTR(gst_d3d11_base_decoder_sink_query);

    gst_type_mark_as_plugin_api(GST_TYPE_D3D11_BASE_DECODER, GstPluginAPIFlags(0));
}

namespace {

// What a registered class is bound to, handed to its class_init.
struct ClassData {
    const GstD3D11DecoderCodec* codec;
    guint adapter;
    gint64 adapterLuid;
    guint deviceId;
    guint vendorId;
    std::string description;
};

} // namespace

static void gst_d3d11_base_decoder_subclass_init(gpointer klass, gpointer data)
{
    auto* decoderClass = static_cast<GstD3D11BaseDecoderClass*>(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    // Lives as long as the class, i.e. the process.
    const auto* cdata = static_cast<const ClassData*>(data);
    const GstD3D11DecoderCodec* codec = cdata->codec;

    auto sinkCaps = adoptGRef(gst_caps_from_string(codec->sink_caps));
    gst_element_class_add_pad_template(elementClass, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sinkCaps.get()));
    GUniqueString longName(g_strdup_printf("Direct3D 11 %s video decoder on %s", codec->name, cdata->description.c_str()));
    GUniqueString description(g_strdup_printf("Decodes %s video into Direct3D 11 memory of %s", codec->name, cdata->description.c_str()));
    gst_element_class_set_metadata(elementClass, longName.get(), "Codec/Decoder/Video/Hardware", description.get(),
        "Orvane player developers");
    decoderClass->codec = codec;
    decoderClass->adapter = cdata->adapter;
    decoderClass->adapter_luid = cdata->adapterLuid;
    decoderClass->device_id = cdata->deviceId;
    decoderClass->vendor_id = cdata->vendorId;
}

gboolean gst_d3d11_base_decoder_register(GstPlugin* plugin, const GstD3D11DecoderCodec* codec, guint adapter, guint rank)
{
    // The adapter's identity, from a device of it as GStreamer's plug-in reads it.
    auto device = adoptGRef(gst_d3d11_device_new(adapter, D3D11_CREATE_DEVICE_BGRA_SUPPORT));
    if (!device)
        return FALSE;
    auto* data = new ClassData { codec, adapter, 0, 0, 0, {} };
    gchar* description = nullptr;
    g_object_get(device.get(), "adapter-luid", &data->adapterLuid, "device-id", &data->deviceId, "vendor-id", &data->vendorId,
        "description", &description, nullptr);
    data->description = description ? description : "";
    g_free(description);

    // The first adapter of the codec takes the plain name, every later one the next free index.
    std::string typeName = std::string("GstD3D11") + codec->type + "Dec";
    std::string featureName = std::string("d3d11") + codec->feature + "dec";
    for (guint index = 1; g_type_from_name(typeName.c_str()); ++index) {
        typeName = std::string("GstD3D11") + codec->type + "Device" + std::to_string(index) + "Dec";
        featureName = std::string("d3d11") + codec->feature + "device" + std::to_string(index) + "dec";
    }
    GTypeInfo info {};
    info.class_size = sizeof(GstD3D11BaseDecoderClass);
    info.class_init = gst_d3d11_base_decoder_subclass_init;
    info.class_data = data;
    info.instance_size = sizeof(GstD3D11BaseDecoder);
    const GType type = g_type_register_static(GST_TYPE_D3D11_BASE_DECODER, typeName.c_str(), &info, GTypeFlags(0));
    GST_DEBUG("%s decodes %s on adapter %u (LUID %" G_GINT64_FORMAT ")", featureName.c_str(), codec->name, adapter, data->adapterLuid);
    return gst_element_register(plugin, featureName.c_str(), rank, type);
}

static void gst_d3d11_base_decoder_init(GstD3D11BaseDecoder* self)
{
    // "max-errors" keeps GstVideoDecoder's default (-1), as GStreamer's own Direct3D 11 decoders
    // do: a broken access unit is a warning, never the end of the stream.
    gst_video_decoder_set_packetized(GST_VIDEO_DECODER(self), TRUE);
    // The base class then refuses buffers that arrive before caps, so handle_frame can rely on
    // set_format having opened the decoder.
    gst_video_decoder_set_needs_format(GST_VIDEO_DECODER(self), TRUE);
    self->wait_keyframe = TRUE;
    // No room around the picture until allocate_picture learns the coded size from libavcodec and
    // sets the right and bottom padding.
    gst_video_alignment_reset(&self->padding);
}

static void gst_d3d11_base_decoder_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    // The class's adapter: known from the element's creation on, as on GStreamer's decoders.
    GstD3D11BaseDecoderClass* klass = GST_D3D11_BASE_DECODER_GET_CLASS(object);
    switch (id) {
    case PROP_ADAPTER_LUID:
        g_value_set_int64(value, klass->adapter_luid);
        break;
    case PROP_DEVICE_ID:
        g_value_set_uint(value, klass->device_id);
        break;
    case PROP_VENDOR_ID:
        g_value_set_uint(value, klass->vendor_id);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
}

// After a normal shutdown close() has already cleared both pointers; deleting null and clearing
// null do nothing. The parent's finalize comes last because it frees the instance.
static void gst_d3d11_base_decoder_finalize(GObject* object)
{
    GstD3D11BaseDecoder* self = GST_D3D11_BASE_DECODER(object);
    delete self->decoder;
    gst_clear_object(&self->device);
    G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void gst_d3d11_base_decoder_set_context(GstElement* element, GstContext* context)
{
    GstD3D11BaseDecoder* self = GST_D3D11_BASE_DECODER(element);
    // A device of another adapter is refused.
    gst_d3d11_handle_set_context_for_adapter_luid(element, context, GST_D3D11_BASE_DECODER_GET_CLASS(self)->adapter_luid,
        &self->device);
    GST_ELEMENT_CLASS(parent_class)->set_context(element, context);
}

static gboolean gst_d3d11_base_decoder_open(GstVideoDecoder* decoder)
{
    GstD3D11BaseDecoder* self = GST_D3D11_BASE_DECODER(decoder);
    GstD3D11BaseDecoderClass* klass = GST_D3D11_BASE_DECODER_GET_CLASS(self);
    // The pipeline's device when it is on this adapter; else one of this adapter's own.
    if (!gst_d3d11_ensure_element_data_for_adapter_luid(GST_ELEMENT(self), klass->adapter_luid, &self->device)) {
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("Could not get a Direct3D 11 device"),
            ("no device for adapter LUID %" G_GINT64_FORMAT, klass->adapter_luid));
        return FALSE;
    }
    self->decoder = new LibavDecoder(klass->codec->codec_id);
    self->decoder->setPictureAllocator([self](AVCodecContext* context, AVFrame* frame) {
        return gst_d3d11_base_decoder_allocate_picture(self, context, frame);
    });
    return TRUE;
}

static const char* codecName(GstD3D11BaseDecoder* self)
{
    return GST_D3D11_BASE_DECODER_GET_CLASS(self)->codec->name;
}

static gboolean gst_d3d11_base_decoder_close(GstVideoDecoder* decoder)
{
    GstD3D11BaseDecoder* self = GST_D3D11_BASE_DECODER(decoder);
    // The decoder goes before the device: pictures it still holds may be mapped textures of that
    // device.
    delete self->decoder;
    self->decoder = nullptr;
    gst_clear_object(&self->device);
    return TRUE;
}

// Ends one stream but keeps the decoder object with its picture allocator, so a later start only
// needs set_format to open it again. Clearing the codec data, states and padding keeps the next
// stream from being compared with this one.
static gboolean gst_d3d11_base_decoder_stop(GstVideoDecoder* decoder)
{
    GstD3D11BaseDecoder* self = GST_D3D11_BASE_DECODER(decoder);
    if (self->decoder)
        self->decoder->close();
    g_clear_pointer(&self->input_state, gst_video_codec_state_unref);
    g_clear_pointer(&self->output_state, gst_video_codec_state_unref);
    gst_clear_buffer(&self->codec_data);
    self->wait_keyframe = TRUE;
    gst_video_alignment_reset(&self->padding);
    return TRUE;
}

// Tells whether two sets of codec data are the same bytes. Two nulls are equal and one null is a
// difference. A failed map counts as a difference too, which costs no more than opening the
// decoder again.
static gboolean sameCodecData(GstBuffer* a, GstBuffer* b)
{
    if (!a || !b)
        return a == b;
    const gsize size = gst_buffer_get_size(a);
    // The sizes must be compared first, because the comparison below looks at the first `size`
    // bytes of b only: 30 bytes of a would match a 34-byte b that starts with the same 30.
    if (size != gst_buffer_get_size(b))
        return false;
    GstMappedBuffer map(a, GST_MAP_READ);
    return map && !gst_buffer_memcmp(b, 0, map.data(), size);
}

static gboolean gst_d3d11_base_decoder_set_format(GstVideoDecoder* decoder, GstVideoCodecState* state)
{
    GstD3D11BaseDecoder* self = GST_D3D11_BASE_DECODER(decoder);
    GST_DEBUG_OBJECT(self, "input caps %" GST_PTR_FORMAT, state->caps);

    // Replaced even when the decoder is kept below: the next output state takes its frame rate,
    // pixel aspect ratio and colorimetry from these caps.
    g_clear_pointer(&self->input_state, gst_video_codec_state_unref);
    self->input_state = gst_video_codec_state_ref(state);

    // Live input must not wait for reordering; a file may.
    auto latency = adoptGRef(gst_query_new_latency());
    gboolean live = FALSE;
    // When upstream does not answer, live stays FALSE and the input is decoded as a file.
    if (gst_pad_peer_query(GST_VIDEO_DECODER_SINK_PAD(self), latency.get()))
        gst_query_parse_latency(latency.get(), &live, nullptr, nullptr);

    // New caps with the same parameter sets (the parsers resend them) keep the decoder, unless
    // the new size wants another number of threads.
    const int width = GST_VIDEO_INFO_WIDTH(&state->info), height = GST_VIDEO_INFO_HEIGHT(&state->info);
    // All four must hold. Returning here leaves libavcodec's reference pictures and wait_keyframe
    // alone, so decoding goes on without waiting for a key frame. A changed size alone does not
    // reopen the decoder while the thread count stays the same; the output caps follow the decoded
    // pictures anyway.
    if (self->decoder->isOpen() && sameCodecData(self->codec_data, state->codec_data) && live == self->live
        && self->decoder->threadCount() == LibavDecoder::threadsFor(width, height))
        return TRUE;

    // Pictures still held belong to the old stream and must go out before the decoder is opened
    // for the new one.
    if (self->decoder->isOpen())
        gst_d3d11_base_decoder_drain(decoder);
    // Takes a reference of its own and drops the old one; null is allowed. It is what the next
    // set_format compares with.
    gst_buffer_replace(&self->codec_data, state->codec_data);
    self->live = live;

    std::string error;
    bool opened;
    // Without codec data, as with byte-stream input, the parameter sets come inside the access
    // units and libavcodec picks them up there.
    if (state->codec_data) {
        GstMappedBuffer map(state->codec_data, GST_MAP_READ);
        opened = map && self->decoder->open(map.data(), map.size(), live, width, height, error);
    } else {
        opened = self->decoder->open(nullptr, 0, live, width, height, error);
    }
    if (!opened) {
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Could not open the %s decoder", codecName(self)), ("%s", error.c_str()));
        return FALSE;
    }
    GST_INFO_OBJECT(self, "decoder opened (%s input, %d thread(s) for %dx%d)", live ? "live, low-delay" : "non-live",
        self->decoder->threadCount(), width, height);
    // The newly opened decoder has no reference pictures, so delta units are dropped until a key
    // frame comes.
    self->wait_keyframe = TRUE;
    return TRUE;
}

// Overlays what the picture states on colorimetry that already holds the input caps' values.
// Primaries and transfer are left alone, and so is the matrix when the picture names none of those
// below: with BT.709 in the caps and an unspecified picture, BT.709 stays.
static void setColorimetry(GstVideoColorimetry* colorimetry, const AVFrame* picture)
{
    // Only the JPEG range is full range; an unspecified range counts as 16-235.
    colorimetry->range = picture->color_range == AVCOL_RANGE_JPEG ? GST_VIDEO_COLOR_RANGE_0_255 : GST_VIDEO_COLOR_RANGE_16_235;
    switch (picture->colorspace) {
    case AVCOL_SPC_BT709:
        colorimetry->matrix = GST_VIDEO_COLOR_MATRIX_BT709;
        break;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        colorimetry->matrix = GST_VIDEO_COLOR_MATRIX_BT601;
        break;
    default:
        break;
    }
}

// Sets the output caps for a picture of width x height with the colour description of
// `picture` (Direct3D 11 memory when downstream takes it).
bool gst_d3d11_base_decoder_ensure_output_state(GstD3D11BaseDecoder* self, int width, int height, const AVFrame* picture)
{
    GstVideoDecoder* decoder = GST_VIDEO_DECODER(self);
    // The usual path, since this is asked for each output picture: same size and same colours need
    // no new caps. On the first picture there is no output state yet.
    if (self->output_state && self->output_state->info.width == width && self->output_state->info.height == height) {
        // Unchanged unless this picture's colour description changes the output's (which also
        // holds what the input caps gave).
        GstVideoColorimetry colorimetry = self->output_state->info.colorimetry;
        // Applied to a copy, so that the comparison shows whether this picture would change
        // anything.
        setColorimetry(&colorimetry, picture);
        if (gst_video_colorimetry_is_equal(&colorimetry, &self->output_state->info.colorimetry))
            return true; // a reconfigure from downstream is the base class's to handle
    }

    // The returned reference is the element's own, but to the same object that the base class
    // negotiates with, so the changes to info and caps below reach it.
    GstVideoCodecState* state = gst_video_decoder_set_output_state(decoder, GST_VIDEO_FORMAT_I420,
        width, height, self->input_state);
    setColorimetry(&state->info.colorimetry, picture);
    // The container's aspect ratio wins: the stream's is used only when the caps give 1:1. With
    // 1:1 in the caps and 4:3 in the picture the output says 4:3; with 16:11 in the caps it stays
    // 16:11. Zero in either part means unknown in libavcodec and is ignored.
    if (picture->sample_aspect_ratio.num > 0 && picture->sample_aspect_ratio.den > 0
        && GST_VIDEO_INFO_PAR_N(&state->info) == 1 && GST_VIDEO_INFO_PAR_D(&state->info) == 1) {
        state->info.par_n = picture->sample_aspect_ratio.num;
        state->info.par_d = picture->sample_aspect_ratio.den;
    }
    auto caps = adoptGRef(gst_video_info_to_caps(&state->info));
    // Direct3D 11 memory is offered first, and the peer is asked about these exact caps, size and
    // colours included.
    gst_caps_set_features(caps.get(), 0, gst_caps_features_new(GST_CAPS_FEATURE_MEMORY_D3D11_MEMORY, nullptr));
    if (!gst_pad_peer_query_accept_caps(GST_VIDEO_DECODER_SRC_PAD(self), caps.get())) {
        // Downstream works on the CPU: system memory then.
        gst_caps_set_features(caps.get(), 0, gst_caps_features_new_empty());
    }
    // Negotiation uses caps that are already on the state. Without them the base class would make
    // its own from the info, which name system memory.
    gst_caps_replace(&state->caps, caps.get());

    g_clear_pointer(&self->output_state, gst_video_codec_state_unref);
    self->output_state = state;
    GST_DEBUG_OBJECT(self, "output caps %" GST_PTR_FORMAT, state->caps);
    // This calls decide_allocation, which sizes the pool with self->padding. That is why
    // allocate_picture sets the padding before it comes here.
    return gst_video_decoder_negotiate(decoder);
}

// One copy of the decoded planes into the output picture, as I420.
static bool copyPicture(const AVFrame* p, GstVideoFrame* dst)
{
    auto plane = [dst](int i) { return static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(dst, i)); };
    auto stride = [dst](int i) { return GST_VIDEO_FRAME_PLANE_STRIDE(dst, i); };
    // The visible size after libavcodec's cropping; the plane pointers already start at its first
    // pixel.
    const int w = p->width, h = p->height;
    // The J formats have the same layout as the plain ones and differ in range, which the caps
    // carry, so they share a case. libyuv returns 0 on success, hence the negations.
    switch (p->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        return !libyuv::I420Copy(p->data[0], p->linesize[0], p->data[1], p->linesize[1], p->data[2], p->linesize[2],
            plane(0), stride(0), plane(1), stride(1), plane(2), stride(2), w, h);
    // Chroma is already half as wide; the conversion halves its height as well.
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        return !libyuv::I422ToI420(p->data[0], p->linesize[0], p->data[1], p->linesize[1], p->data[2], p->linesize[2],
            plane(0), stride(0), plane(1), stride(1), plane(2), stride(2), w, h);
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
        return !libyuv::I444ToI420(p->data[0], p->linesize[0], p->data[1], p->linesize[1], p->data[2], p->linesize[2],
            plane(0), stride(0), plane(1), stride(1), plane(2), stride(2), w, h);
    // Monochrome has no chroma planes, so both are filled with 128, which is no colour. Odd sizes
    // round up: a 5x5 picture gets 3x3 chroma.
    case AV_PIX_FMT_GRAY8:
        libyuv::CopyPlane(p->data[0], p->linesize[0], plane(0), stride(0), w, h);
        libyuv::SetPlane(plane(1), stride(1), (w + 1) / 2, (h + 1) / 2, 128);
        libyuv::SetPlane(plane(2), stride(2), (w + 1) / 2, (h + 1) / 2, 128);
        return true;
    // Deeper formats, such as 10-bit, end here; outputPictures turns the false into an error on
    // the bus.
    default:
        return false;
    }
}

static GstFlowReturn outputPictures(GstD3D11BaseDecoder* self)
{
    GstVideoDecoder* decoder = GST_VIDEO_DECODER(self);
    // One AVFrame for all pictures: receive() drops the previous picture's references first.
    AVFramePtr picture;
    while (true) {
        const int ret = self->decoder->receive(picture);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return GST_FLOW_OK;
        if (ret < 0) {
            GstFlowReturn flow = GST_FLOW_OK;
            GST_VIDEO_DECODER_ERROR(self, 1, STREAM, DECODE, ("Could not decode the %s stream", codecName(self)),
                ("avcodec_receive_frame: %s", LibavDecoder::errorText(ret).c_str()), flow);
            return flow;
        }

        GstVideoCodecFrame* frame = gst_video_decoder_get_frame(decoder, static_cast<int>(picture->pts));
        if (!frame) {
            GST_DEBUG_OBJECT(self, "no pending frame %" G_GINT64_FORMAT " for a picture, dropped", picture->pts);
            continue;
        }
        if (!gst_d3d11_base_decoder_ensure_output_state(self, picture->width, picture->height, picture.get())) {
            gst_video_decoder_release_frame(decoder, frame);
            return GST_FLOW_NOT_NEGOTIATED;
        }
        GstFlowReturn flow = GST_FLOW_OK;
        bool copied = true;
        if (GstBuffer* decoded = gst_d3d11_base_decoder_wrap_decoded_picture(self, picture.get())) {
            GST_LOG_OBJECT(self, "picture %u was decoded into the output pool", frame->system_frame_number);
            frame->output_buffer = decoded;
        } else {
            flow = gst_video_decoder_allocate_output_frame(decoder, frame);
            if (flow != GST_FLOW_OK) {
                gst_video_decoder_release_frame(decoder, frame);
                postIfDeviceRemoved(GST_ELEMENT(self), self->device);
                return flow;
            }
            // The decoder's output, as the device writes it (system-memory output: as the CPU).
            DeviceLocks lock(bufferDevice(frame->output_buffer));
            DeviceFrame dst(frame->output_buffer, self->output_state->info, GST_MAP_WRITE);
            copied = dst && copyPicture(picture.get(), dst.get());
        }
        if (!copied && postIfDeviceRemoved(GST_ELEMENT(self), bufferDevice(frame->output_buffer))) {
            gst_video_decoder_release_frame(decoder, frame);
            return GST_FLOW_ERROR;
        }
        if (!copied) {
            const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture->format));
            GST_ELEMENT_ERROR(self, STREAM, NOT_IMPLEMENTED, ("Unsupported %s picture format %s", codecName(self), name ? name : "unknown"),
                ("Only 8-bit 4:2:0, 4:2:2, 4:4:4 and monochrome streams are decoded"));
            gst_video_decoder_release_frame(decoder, frame);
            return GST_FLOW_NOT_NEGOTIATED;
        }
        if (picture->key_frame)
            GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
        flow = gst_video_decoder_finish_frame(decoder, frame);
        if (flow != GST_FLOW_OK)
            return flow;
    }
}

// Owns one reference to the frame, and each path gives it up: by releasing it when no picture will
// come, or by a plain unref once the packet is accepted.
static GstFlowReturn gst_d3d11_base_decoder_handle_frame(GstVideoDecoder* decoder, GstVideoCodecFrame* frame)
{
    GstD3D11BaseDecoder* self = GST_D3D11_BASE_DECODER(decoder);
    GstBuffer* input = frame->input_buffer;
    // Pictures go into textures of the device: once it is removed, no picture can be had.
    if (postIfDeviceRemoved(GST_ELEMENT(self), self->device)) {
        gst_video_decoder_release_frame(decoder, frame);
        return GST_FLOW_ERROR;
    }

    if (self->wait_keyframe) {
        // Delta units predict from pictures the decoder does not have. Dropping them is no error,
        // so upstream is told OK and keeps sending.
        if (GST_BUFFER_FLAG_IS_SET(input, GST_BUFFER_FLAG_DELTA_UNIT)) {
            GST_DEBUG_OBJECT(self, "waiting for a key frame, frame %u dropped", frame->system_frame_number);
            gst_video_decoder_release_frame(decoder, frame);
            return GST_FLOW_OK;
        }
        self->wait_keyframe = FALSE;
    }

    int ret;
    {
        // The mapping spans both sends, since EAGAIN means that the packet was not taken and the
        // same bytes are sent again.
        GstMappedBuffer map(input, GST_MAP_READ);
        if (!map) {
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Could not map the input buffer"), (nullptr));
            gst_video_decoder_release_frame(decoder, frame);
            return GST_FLOW_ERROR;
        }
        ret = self->decoder->send(map.data(), map.size(), frame->system_frame_number);
        if (ret == AVERROR(EAGAIN)) {
            // The decoder holds pictures we have not taken yet: take them, then send again.
            const GstFlowReturn flow = outputPictures(self);
            if (flow != GST_FLOW_OK) {
                gst_video_decoder_release_frame(decoder, frame);
                return flow;
            }
            // If this send fails too, even with EAGAIN, it is handled as a stream error below.
            ret = self->decoder->send(map.data(), map.size(), frame->system_frame_number);
        }
    }

    if (ret < 0) {
        GstFlowReturn flow = GST_FLOW_OK;
        GST_VIDEO_DECODER_ERROR(self, 1, STREAM, DECODE, ("Could not decode the %s stream", codecName(self)),
            ("avcodec_send_packet: %s; resuming at the next key frame", LibavDecoder::errorText(ret).c_str()), flow);
        // Drops the pictures and references that the broken access unit may have spoilt; together
        // with wait_keyframe this makes a clean start.
        self->decoder->flush();
        self->wait_keyframe = TRUE;
        gst_video_decoder_release_frame(decoder, frame);
        return flow;
    }
    // The call stands first in the condition, so it is made for key frames too. For them a change
    // of memory does not matter, since they predict from no earlier picture.
    if (self->decoder->takeLinesizeChange() && GST_BUFFER_FLAG_IS_SET(input, GST_BUFFER_FLAG_DELTA_UNIT)) {
        // This picture's memory came from elsewhere than its references' (the output changed
        // to or from Direct3D 11 memory), so it predicts from them wrongly: start again.
        GST_INFO_OBJECT(self, "picture memory changed mid-stream; resuming at the next key frame");
        // The picture just sent is thrown away with the rest, so its frame is released and not
        // left pending.
        self->decoder->flush();
        self->wait_keyframe = TRUE;
        gst_video_decoder_release_frame(decoder, frame);
        return GST_FLOW_OK;
    }
    // The base class keeps the frame in its list; the picture finds it by number.
    gst_video_codec_frame_unref(frame);
    // Reordering can make this give no picture for this packet, or several from earlier ones.
    return outputPictures(self);
}

// Sends out what libavcodec still holds back for reordering. set_format calls it before opening
// the decoder anew, and the base class calls it as drain and finish, possibly before any caps have
// opened the decoder.
static GstFlowReturn gst_d3d11_base_decoder_drain(GstVideoDecoder* decoder)
{
    GstD3D11BaseDecoder* self = GST_D3D11_BASE_DECODER(decoder);
    if (!self->decoder || !self->decoder->isOpen())
        return GST_FLOW_OK;
    self->decoder->sendEndOfStream();
    // The result is kept and returned after the flush, so that the decoder is reset even when
    // downstream refused a picture. Once told of the end of the stream, libavcodec takes no packet
    // until it is flushed.
    const GstFlowReturn flow = outputPictures(self);
    // Ready for more input after the drain.
    self->decoder->flush();
    return flow;
}

// For seeks: unlike drain, it throws the held pictures away. The data that follows comes from
// another position, so decoding waits for a key frame.
static gboolean gst_d3d11_base_decoder_flush(GstVideoDecoder* decoder)
{
    GstD3D11BaseDecoder* self = GST_D3D11_BASE_DECODER(decoder);
    if (self->decoder)
        self->decoder->flush();
    self->wait_keyframe = TRUE;
    return TRUE;
}

// Runs inside negotiation, including the one that allocate_picture starts when only the padding
// has changed. With Direct3D 11 caps the pool is made for the element's own device with the
// current padding; otherwise the base class chooses.
static gboolean gst_d3d11_base_decoder_decide_allocation(GstVideoDecoder* decoder, GstQuery* query)
{
    GstD3D11BaseDecoder* self = GST_D3D11_BASE_DECODER(decoder);
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    if (capsHaveD3D11Memory(caps))
        return decideD3D11Pool(GST_ELEMENT(self), self->device, query, 0, &self->padding);
    return GST_VIDEO_DECODER_CLASS(parent_class)->decide_allocation(decoder, query);
}

static gboolean gst_d3d11_base_decoder_src_query(GstVideoDecoder* decoder, GstQuery* query)
{
    GstD3D11BaseDecoder* self = GST_D3D11_BASE_DECODER(decoder);
    // Offers the element's device to downstream elements that look for one, so that they can share
    // its textures without a copy. Other queries, and contexts not answered here, go to the base
    // class.
    if (GST_QUERY_TYPE(query) == GST_QUERY_CONTEXT && gst_d3d11_handle_context_query(GST_ELEMENT(self), query, self->device))
        return TRUE;
    return GST_VIDEO_DECODER_CLASS(parent_class)->src_query(decoder, query);
}

// The same answer for upstream elements.
static gboolean gst_d3d11_base_decoder_sink_query(GstVideoDecoder* decoder, GstQuery* query)
{
    GstD3D11BaseDecoder* self = GST_D3D11_BASE_DECODER(decoder);
    if (GST_QUERY_TYPE(query) == GST_QUERY_CONTEXT && gst_d3d11_handle_context_query(GST_ELEMENT(self), query, self->device))
        return TRUE;
    return GST_VIDEO_DECODER_CLASS(parent_class)->sink_query(decoder, query);
}
