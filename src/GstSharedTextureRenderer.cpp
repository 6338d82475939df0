#include "GstSharedTextureRenderer.h"

#include "Logging.h"

#include <LockGuards.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

using Microsoft::WRL::ComPtr;

namespace {

// Where one axis of the picture goes: the source range [sourceBegin, sourceEnd) and the
// destination offset. A larger picture is cut equally on both sides, a smaller one centred; an
// odd extra pixel is cut, or left black, on the right (bottom).
struct AxisPlacement {
    UINT sourceBegin;
    UINT sourceEnd;
    UINT destination;
};

AxisPlacement PlaceAxis(UINT source, UINT destination)
{
    if (source > destination) {
        UINT begin = (source - destination) / 2;
        return { begin, begin + destination, 0 };
    }
    return { 0, source, (destination - source) / 2 };
}

// The width and height of a resource that is a 2D texture.
std::optional<D3D11_TEXTURE2D_DESC> TextureDescription(ID3D11Resource* resource)
{
    ComPtr<ID3D11Texture2D> texture;
    if (FAILED(resource->QueryInterface(IID_PPV_ARGS(texture.ReleaseAndGetAddressOf()))) || !texture)
        return std::nullopt;
    D3D11_TEXTURE2D_DESC description {};
    texture->GetDesc(&description);
    return description;
}

} // namespace

GstSharedTextureRenderer::GstSharedTextureRenderer(std::string rendererName, int64_t adapterLuid)
    : GstRenderer(std::move(rendererName))
{
    constexpr const char* function = "GstSharedTextureRenderer::GstSharedTextureRenderer";

    device = ov::adoptGRef(gst_d3d11_device_new_for_adapter_luid(adapterLuid, D3D11_CREATE_DEVICE_BGRA_SUPPORT));
    if (device) {
        context = ov::adoptGRef(gst_d3d11_context_new(device.get()));
        // Both handles are borrowed from the device.
        ID3D11Device* deviceHandle = gst_d3d11_device_get_device_handle(device.get());
        ID3D11DeviceContext* contextHandle = gst_d3d11_device_get_device_context_handle(device.get());
        if (deviceHandle)
            deviceHandle->QueryInterface(IID_PPV_ARGS(device1.ReleaseAndGetAddressOf()));
        if (contextHandle)
            contextHandle->QueryInterface(IID_PPV_ARGS(context1.ReleaseAndGetAddressOf()));
    }
    if (!device || !context || !device1 || !context1) {
        // Without all four no picture could ever reach the host's texture: the player is not
        // made, and CreatePlayer gives the host NULL.
        std::string reason = device
            ? "the Direct3D 11 device of adapter LUID " + std::to_string(adapterLuid) + " lacks ID3D11Device1 or ID3D11DeviceContext1"
            : "no Direct3D 11 device for adapter LUID " + std::to_string(adapterLuid);
        OV_LOG(GST_LEVEL_ERROR, function, "%s", reason.c_str());
        throw std::runtime_error(reason);
    }

    std::string elementName = name + "_appsink";
    GstElement* element = gst_element_factory_make("appsink", elementName.c_str());
    if (!element) {
        OV_LOG(GST_LEVEL_ERROR, function, "Cannot create the app sink: no element factory \"%s\"", "appsink");
        throw std::runtime_error("no element factory \"appsink\"");
    }
    // Sinks the floating reference: the renderer owns the element.
    sinkElement = ov::GRefPtr<GstElement>(element);

    GstAppSinkCallbacks callbacks {};
    callbacks.new_sample = OnNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(element), &callbacks, this, nullptr);

    // Keep no last sample and drop nothing for being late; "sync" is set by the player.
    g_object_set(element,
        "qos", FALSE,
        "max-lateness", gint64(-1),
        "processing-deadline", guint64(0),
        "enable-last-sample", FALSE,
        nullptr);

    auto sinkPad = ov::adoptGRef(gst_element_get_static_pad(element, "sink"));
    sinkQueryProbe = gst_pad_add_probe(sinkPad.get(), GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, OnSinkQuery, this, nullptr);
}

// The player has set the pipeline to NULL, so no streaming thread is inside, and holds
// renderMutex, so no RenderFrame runs: nothing here needs a lock.
GstSharedTextureRenderer::~GstSharedTextureRenderer()
{
    // The sink element outlives the renderer in the player's pipeline: nothing it does from
    // here on may reach this object.
    GstAppSinkCallbacks none {};
    gst_app_sink_set_callbacks(GST_APP_SINK(sinkElement.get()), &none, nullptr, nullptr);
    auto sinkPad = ov::adoptGRef(gst_element_get_static_pad(sinkElement.get(), "sink"));
    gst_pad_remove_probe(sinkPad.get(), sinkQueryProbe);

    latestBuffer = nullptr;
    device = nullptr;
    context = nullptr;
    context1.Reset();
    device1.Reset();
}

GstFlowReturn GstSharedTextureRenderer::OnNewSample(GstAppSink* appSink, gpointer userData)
{
    auto* self = static_cast<GstSharedTextureRenderer*>(userData);

    GstSample* pulled = gst_app_sink_pull_sample(appSink);
    if (!pulled)
        return GST_FLOW_OK;
    auto sample = ov::adoptGRef(pulled);

    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    if (!buffer)
        return GST_FLOW_OK;

    // A reference on the new picture; the same buffer again changes nothing. The previous one
    // is dropped after the lock is given back: that may return it to its pool, work that a
    // RenderFrame waiting for the lock need not wait for.
    ov::GRefPtr<GstBuffer> previous;
    {
        std::lock_guard lock(self->bufferMutex);
        if (self->latestBuffer.get() != buffer)
            previous = std::exchange(self->latestBuffer, ov::GRefPtr<GstBuffer>(buffer));
    }
    previous = nullptr;

    // Outside the lock, while the sample is still held.
    if (FrameNotifyCallback callback = self->frameCallback.load())
        callback();
    return GST_FLOW_OK;
}

GstPadProbeReturn GstSharedTextureRenderer::OnSinkQuery(GstPad*, GstPadProbeInfo* info, gpointer userData)
{
    auto* self = static_cast<GstSharedTextureRenderer*>(userData);

    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (!query || GST_QUERY_TYPE(query) != GST_QUERY_CONTEXT)
        return GST_PAD_PROBE_OK;

    const gchar* contextType = nullptr;
    if (!gst_query_parse_context_type(query, &contextType) || g_strcmp0(contextType, GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE))
        return GST_PAD_PROBE_OK;
    if (!self->context)
        return GST_PAD_PROBE_OK;

    // The query takes a reference of its own.
    gst_query_set_context(query, self->context.get());
    return GST_PAD_PROBE_HANDLED;
}

void GstSharedTextureRenderer::RenderFrame(void* sharedHandle)
{
    constexpr const char* function = "GstSharedTextureRenderer::RenderFrame";

    if (!sharedHandle || !device)
        return;

    ov::GRefPtr<GstBuffer> picture;
    {
        std::lock_guard lock(bufferMutex);
        if (!latestBuffer)
            return;
        // The picture stays in latestBuffer; this reference keeps it alive for the copy.
        picture = latestBuffer;
    }

    std::optional<RenderSurface> surface = CreateRenderSurface(sharedHandle);
    if (!surface) {
        // The frame is skipped: the keyed mutex was never taken, the texture is untouched. The
        // failing step and its HRESULT are in the result check's line before this one.
        OV_LOG(GST_LEVEL_ERROR, function, "Failed to create render surfaces from shared handles. ");
        return;
    }

    RenderBufferToTexture(picture.get(), *surface);
    // The surface goes first (declared last), then the picture reference.
}

HRESULT GstSharedTextureRenderer::OpenSharedTexture(void* sharedHandle, ComPtr<ID3D11Resource>& texture)
{
    constexpr const char* function = "GstSharedTextureRenderer::OpenSharedTexture";

    const HANDLE handle = static_cast<HANDLE>(sharedHandle);
    HRESULT result = device1->OpenSharedResource(handle, __uuidof(ID3D11Resource),
        reinterpret_cast<void**>(texture.ReleaseAndGetAddressOf()));
    if (SUCCEEDED(result))
        return result;
    // Not a handle of IDXGIResource::GetSharedHandle; an NT handle opens only this way.
    OV_LOG(GST_LEVEL_DEBUG, function, "OpenSharedResource refused handle %p (0x%08x): opening it as an NT handle",
        sharedHandle, static_cast<unsigned>(result));
    return device1->OpenSharedResource1(handle, __uuidof(ID3D11Resource),
        reinterpret_cast<void**>(texture.ReleaseAndGetAddressOf()));
}

std::optional<GstSharedTextureRenderer::RenderSurface> GstSharedTextureRenderer::CreateRenderSurface(void* sharedHandle)
{
    constexpr const char* function = "GstSharedTextureRenderer::CreateRenderSurface";

    // Declared before the lock: on every way out the device is unlocked first, then what was
    // opened is released. No partly made surface leaves this function.
    RenderSurface surface;
    surface.sharedHandle = sharedHandle;

    ov::D3D11DeviceLocker lock(device.get());

    // Each step's result goes through the result check, which logs a failure with its HRESULT
    // and the line of the step; the first failure ends the function.
    HRESULT result = OpenSharedTexture(sharedHandle, surface.texture);
    if (!_gst_d3d11_result(result, device.get(), GST_CAT_DEFAULT, __FILE__, function, __LINE__))
        return std::nullopt;

    result = surface.texture->QueryInterface(IID_PPV_ARGS(surface.keyedMutex.ReleaseAndGetAddressOf()));
    if (!_gst_d3d11_result(result, device.get(), GST_CAT_DEFAULT, __FILE__, function, __LINE__))
        return std::nullopt;

    D3D11_RENDER_TARGET_VIEW_DESC viewDescription {};
    viewDescription.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    viewDescription.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    viewDescription.Texture2D.MipSlice = 0;
    result = device1->CreateRenderTargetView(surface.texture.Get(), &viewDescription,
        surface.renderTargetView.ReleaseAndGetAddressOf());
    if (!_gst_d3d11_result(result, device.get(), GST_CAT_DEFAULT, __FILE__, function, __LINE__))
        return std::nullopt;

    return surface;
}

bool GstSharedTextureRenderer::RenderBufferToTexture(GstBuffer* picture, RenderSurface& surface)
{
    constexpr const char* function = "GstSharedTextureRenderer::RenderBufferToTexture";

    ov::D3D11DeviceLocker lock(device.get());

    // Acquired only inside the device lock, and released (key 0) before it on every way out.
    // The wait has no limit; which results count as acquired is the locker's rule.
    ov::KeyedMutexLocker keyedMutexLock(surface.keyedMutex.Get(), 0, INFINITE);
    if (!_gst_d3d11_result(keyedMutexLock.result(), device.get(), GST_CAT_DEFAULT, __FILE__, function, __LINE__)
        || !keyedMutexLock) {
        OV_LOG(GST_LEVEL_ERROR, function, "Failed to lock shared texture keyed mutex");
        return false;
    }

    // Mapped until the copy is issued, and unmapped before the keyed mutex is released.
    std::optional<PictureTexture> source = GetD3D11Resource(picture);
    if (!source)
        return false;

    CopyToSurface(source->Resource(), surface);
    return true;
}

GstSharedTextureRenderer::PictureTexture::PictureTexture(GstMemory* mappedMemory, const GstMapInfo& info)
    : memory(mappedMemory)
    , mapInfo(info)
{
}

GstSharedTextureRenderer::PictureTexture::PictureTexture(PictureTexture&& other) noexcept
    : memory(std::exchange(other.memory, nullptr))
    , mapInfo(other.mapInfo)
{
}

GstSharedTextureRenderer::PictureTexture::~PictureTexture()
{
    if (memory)
        gst_memory_unmap(memory, &mapInfo);
}

std::optional<GstSharedTextureRenderer::PictureTexture> GstSharedTextureRenderer::GetD3D11Resource(GstBuffer* picture)
{
    constexpr const char* function = "GstSharedTextureRenderer::GetD3D11Resource";

    if (gst_buffer_n_memory(picture) != 1) {
        OV_LOG(GST_LEVEL_WARNING, function, "Input buffer has more than one memory objects");
        return std::nullopt;
    }

    GstMemory* memory = gst_buffer_peek_memory(picture, 0);
    if (!gst_is_d3d11_memory(memory)) {
        OV_LOG(GST_LEVEL_ERROR, function, "Input memory was not allocated by D3D11 device");
        return std::nullopt;
    }

    auto* d3d11Memory = reinterpret_cast<GstD3D11Memory*>(memory);
    if (d3d11Memory->device != device.get()) {
        OV_LOG(GST_LEVEL_ERROR, function, "Input memory was allocated by a different D3D11 device");
        return std::nullopt;
    }

    // The texture itself (gst_d3d11_memory_get_resource_handle) would miss what was drawn on the
    // picture on the CPU: only a Direct3D 11 map brings that into it.
    GstMapInfo info GST_MAP_INFO_INIT;
    if (!gst_memory_map(memory, &info, GstMapFlags(GST_MAP_READ | GST_MAP_D3D11)))
        return std::nullopt;
    PictureTexture texture(memory, info);
    if (!texture.Resource())
        return std::nullopt;
    return texture;
}

void GstSharedTextureRenderer::CopyToSurface(ID3D11Resource* source, RenderSurface& surface)
{
    // Pictures in Direct3D 11 memory and textures that take a 2D render-target view are 2D
    // textures; anything else is not drawn.
    std::optional<D3D11_TEXTURE2D_DESC> sourceDescription = TextureDescription(source);
    std::optional<D3D11_TEXTURE2D_DESC> destinationDescription = TextureDescription(surface.texture.Get());
    if (!sourceDescription || !destinationDescription)
        return;

    AxisPlacement x = PlaceAxis(sourceDescription->Width, destinationDescription->Width);
    AxisPlacement y = PlaceAxis(sourceDescription->Height, destinationDescription->Height);
    D3D11_BOX sourceBox {};
    sourceBox.left = x.sourceBegin;
    sourceBox.right = x.sourceEnd;
    sourceBox.top = y.sourceBegin;
    sourceBox.bottom = y.sourceEnd;
    sourceBox.front = 0;
    sourceBox.back = 1;

    // Black first, so that it shows only where the picture does not reach.
    const FLOAT opaqueBlack[4] = { 0.0f, 0.0f, 0.0f, 1.0f };
    context1->ClearRenderTargetView(surface.renderTargetView.Get(), opaqueBlack);
    context1->CopySubresourceRegion(surface.texture.Get(), 0, x.destination, y.destination, 0, source, 0, &sourceBox);
}
