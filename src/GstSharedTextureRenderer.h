// The renderer of hosts that compose the video into their own Direct3D 11 scene. The pipeline
// ends in an app sink that keeps only the newest picture (a buffer in Direct3D 11 memory of the
// renderer's own device) and announces it through the frame callback; RenderFrame copies that
// picture, centred on opaque black, into the texture that the host shares by handle, under the
// texture's keyed mutex (key 0).
//
// The renderer makes its Direct3D 11 device on the host's adapter and hands it to the elements
// upstream by answering their "gst.d3d11.device.handle" context queries at the app sink, so that
// pictures are decoded and converted on the device that copies them.
#pragma once

#include "GstRenderer.h"

#include <GRefPtr.h>
#include <d3d11_1.h>
#include <dxgi.h>
#include <gst/app/gstappsink.h>
#include <gst/d3d11/gstd3d11.h>
#include <wrl/client.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class GstSharedTextureRenderer final : public GstRenderer {
public:
    // Throws std::runtime_error, after an ERROR line with the reason, when no device can be made
    // on the adapter, when it lacks the Direct3D 11.1 interfaces or when there is no "appsink":
    // such a renderer could never draw a picture.
    GstSharedTextureRenderer(std::string name, int64_t adapterLuid);
    ~GstSharedTextureRenderer() override;

    void RenderFrame(void* sharedHandle) override;

    // Set together by the constructor; fixed until the destructor, read without lock.
    ov::GRefPtr<GstD3D11Device> device;
    ov::GRefPtr<GstContext> context;
    Microsoft::WRL::ComPtr<ID3D11Device1> device1;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext1> context1;
    // The newest picture; only replaced, never cleared, while the renderer lives.
    ov::GRefPtr<GstBuffer> latestBuffer;
    // Guards latestBuffer alone, held only to swap or take a reference.
    std::mutex bufferMutex;
    // The sink pad's probe that answers the device queries with this renderer's context.
    gulong sinkQueryProbe { 0 };

private:
    // The host's texture as opened for one RenderFrame call. Moved, never copied; its
    // interfaces are released in the order keyedMutex, renderTargetView, texture.
    struct RenderSurface {
        RenderSurface() = default;
        RenderSurface(RenderSurface&&) = default;
        RenderSurface& operator=(RenderSurface&&) = default;
        RenderSurface(const RenderSurface&) = delete;
        RenderSurface& operator=(const RenderSurface&) = delete;

        // The host's; never closed here (an NT handle is closed by the host, with CloseHandle).
        void* sharedHandle { nullptr };
        Microsoft::WRL::ComPtr<ID3D11Resource> texture;
        Microsoft::WRL::ComPtr<ID3D11RenderTargetView> renderTargetView;
        Microsoft::WRL::ComPtr<IDXGIKeyedMutex> keyedMutex;
    };

    // The picture's memory mapped for Direct3D 11 reading (GST_MAP_READ | GST_MAP_D3D11) for as
    // long as it lives. The map first writes into the texture what a CPU writer (the decoration
    // overlay) left in the memory's staging copy, so the copy reads the whole picture. Moved,
    // never copied.
    class PictureTexture {
    public:
        PictureTexture(GstMemory*, const GstMapInfo&);
        PictureTexture(PictureTexture&&) noexcept;
        PictureTexture& operator=(PictureTexture&&) = delete;
        PictureTexture(const PictureTexture&) = delete;
        PictureTexture& operator=(const PictureTexture&) = delete;
        ~PictureTexture();

        // Borrowed from the memory, valid while this lives.
        ID3D11Resource* Resource() const { return reinterpret_cast<ID3D11Resource*>(mapInfo.data); }

    private:
        GstMemory* memory;
        GstMapInfo mapInfo;
    };

    static GstFlowReturn OnNewSample(GstAppSink* appSink, gpointer userData);
    static GstPadProbeReturn OnSinkQuery(GstPad* pad, GstPadProbeInfo* info, gpointer userData);

    // Opens the host's texture on the renderer's device, asks for its keyed mutex and makes the
    // BGRA render-target view. Nothing, after the result check's line of the failing step, when
    // one of them fails.
    std::optional<RenderSurface> CreateRenderSurface(void* sharedHandle);
    // The host's texture: a handle of IDXGIResource::GetSharedHandle opens with
    // OpenSharedResource; one that it refuses, with OpenSharedResource1 (an NT handle of
    // IDXGIResource1::CreateSharedHandle). The result of the last call made.
    HRESULT OpenSharedTexture(void* sharedHandle, Microsoft::WRL::ComPtr<ID3D11Resource>& texture);
    bool RenderBufferToTexture(GstBuffer* picture, RenderSurface& surface);
    // The picture's texture, mapped for the copy; nothing when the picture cannot be used.
    std::optional<PictureTexture> GetD3D11Resource(GstBuffer* picture);
    void CopyToSurface(ID3D11Resource* source, RenderSurface& surface);
};
