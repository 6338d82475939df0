#include "DeviceContext.h"

#include <d3d11_standin.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "Device.h"
#include "Log.h"
#include "Texture.h"
#include "Views.h"

namespace ov_d3d11 {
namespace {

std::atomic<UINT64> overlapCount { 0 };
std::atomic<UINT64> keyedMutexMisuseCount { 0 };
// How long an Entry sleeps after marking the context; 0 means no sleep.
std::atomic<UINT> dwellMicroseconds { 0 };

// A per-thread address: a token that no two living threads share.
thread_local char threadToken;
// Not 0 for any thread, so 0 is free to mean that nobody is inside.
uintptr_t ThisThread() { return reinterpret_cast<uintptr_t>(&threadToken); }

// The element of plane `p` that covers luma pixel (x, y) of sub-resource `s`; x and y are
// multiples of the format's alignment.
BYTE* PlaneAt(const FormatInfo& f, const Subresource& s, UINT p, UINT x, UINT y)
{
    // The planes lie one below the other in one block with a common row pitch, so the rows of the
    // planes before `p` are skipped first.
    UINT firstRow = 0;
    for (UINT q = 0; q < p; ++q)
        firstRow += PlaneRows(f, q, s.height);
    const PlaneInfo& plane = f.planes[p];
    // For example, let plane 0 have 8 rows and plane 1 one two-byte element for 2x2 pixels. Pixel
    // (4, 2) in plane 1 is then in row 8 + 2 / 2 = 9, at byte 4 / 2 * 2 = 4.
    return s.data + size_t(firstRow + y / plane.rowsPerRowY) * s.rowPitch + size_t(x / plane.pixelsPerElementX) * plane.bytesPerElement;
}

// Used for sizes as well as positions: both must be multiples of the format's step, or the
// divisions in PlaneAt and the copy loops would cut an element.
bool Aligned(const FormatInfo& f, UINT x, UINT y) { return x % f.alignX == 0 && y % f.alignY == 0; }

} // namespace

// Marks the context as entered by this thread for one call. A second thread that finds
// another one inside reports the overlap; it does not wait, so the fault shows where it is.
class DeviceContext::Entry {
public:
    Entry(DeviceContext& context, const char* method)
        : context_(context)
    {
        const uintptr_t me = ThisThread();
        uintptr_t inside = 0;
        // On failure `inside` receives the thread found there. If that is this thread, the call is
        // nested: it reports nothing and leaves owner_ false, so the outer Entry keeps the mark.
        if (context_.inside_.compare_exchange_strong(inside, me, std::memory_order_acq_rel)) {
            owner_ = true;
            context_.insideMethod_.store(method, std::memory_order_relaxed);
        } else if (inside != me) {
            overlapCount.fetch_add(1, std::memory_order_relaxed);
            // The name is stored after the mark and cleared before it, so it can be null here for
            // a moment; the message then shows "?".
            const char* other = context_.insideMethod_.load(std::memory_order_relaxed);
            Critical(
                "two threads inside the immediate context of device %p at once: ID3D11DeviceContext::%s was called "
                "while another thread is inside ID3D11DeviceContext::%s (the device lock is not taken)",
                static_cast<void*>(&context_.device_), method, other ? other : "?");
        }
        // Sleeping while the context is marked widens the window in which a second thread is
        // caught.
        if (const UINT us = dwellMicroseconds.load(std::memory_order_relaxed))
            std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
    ~Entry()
    {
        // Only the Entry that set the mark clears it; an overlapping or nested one must leave it
        // for its owner. The name goes first, so it cannot wipe that of the next thread to enter.
        if (owner_) {
            context_.insideMethod_.store(nullptr, std::memory_order_relaxed);
            context_.inside_.store(0, std::memory_order_release);
        }
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

private:
    DeviceContext& context_;
    bool owner_ = false;
};

HRESULT DeviceContext::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ID3D11DeviceChild) || IsEqualIID(riid, IID_ID3D11DeviceContext) || IsEqualIID(riid, IID_ID3D11DeviceContext1)) {
        AddRef();
        *ppv = static_cast<ID3D11DeviceContext1*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// The context is a member of the device and has no count of its own: references on it are
// references on the device.
ULONG DeviceContext::AddRef() { return device_.AddRef(); }
// The last release destroys the device and this context with it, so nothing here may be touched
// afterwards.
ULONG DeviceContext::Release() { return device_.Release(); }

void DeviceContext::GetDevice(ID3D11Device** ppDevice)
{
    if (!ppDevice)
        return;
    device_.AddRef();
    *ppDevice = static_cast<ID3D11Device1*>(&device_);
}

// Gives the texture behind `resource` if it belongs to this device, otherwise warns and returns
// null, on which callers stop. A missing keyed mutex is reported too, but does not stop the call.
Texture2D* DeviceContext::OwnTexture(ID3D11Resource* resource, const char* method)
{
    Texture2D* texture = Texture2D::From(resource);
    if (!texture) {
        Warn("ID3D11DeviceContext::%s: %s; the call is dropped", method, resource ? "not a texture" : "null resource");
        return nullptr;
    }
    if (texture->Owner() != &device_) {
        Warn("ID3D11DeviceContext::%s: the texture belongs to another device; the call is dropped", method);
        return nullptr;
    }
    CheckKeyedMutexHeld(texture, method);
    return texture;
}

void DeviceContext::CheckKeyedMutexHeld(Texture2D* texture, const char* method)
{
    TextureStorage& storage = texture->Storage();
    // The mutex is asked about this texture object, not about the storage, which several devices
    // may share.
    if (!storage.HasKeyedMutex() || storage.KeyedMutex().IsHeldBy(texture))
        return;
    // Counts failed checks, not calls: a copy between two textures whose mutexes are not held adds
    // 2.
    keyedMutexMisuseCount.fetch_add(1, std::memory_order_relaxed);
    Warn("ID3D11DeviceContext::%s: a keyed-mutex texture is used without holding its keyed mutex (AcquireSync "
         "through this device's texture first)",
        method);
}

bool DeviceContext::MayWrite(Texture2D* texture, const char* method)
{
    if (texture->Writable())
        return true;
    Warn("ID3D11DeviceContext::%s: the texture was opened through an NT handle without write access; nothing written",
        method);
    return false;
}

void DeviceContext::ClearRenderTargetView(ID3D11RenderTargetView* pRenderTargetView, const FLOAT ColorRGBA[4])
{
    Entry entry(*this, "ClearRenderTargetView");
    if (device_.IsRemoved())
        return; // a removed device does nothing, silently
    RenderTargetView* view = RenderTargetView::From(pRenderTargetView);
    if (!view || !ColorRGBA) {
        Warn("ID3D11DeviceContext::ClearRenderTargetView: null view or colour; the call is dropped");
        return;
    }
    Texture2D* texture = view->Texture();
    if (texture->Owner() != &device_) {
        Warn("ID3D11DeviceContext::ClearRenderTargetView: the view belongs to another device; the call is dropped");
        return;
    }
    CheckKeyedMutexHeld(texture, "ClearRenderTargetView");
    if (!MayWrite(texture, "ClearRenderTargetView"))
        return;
    const D3D11_RENDER_TARGET_VIEW_DESC& desc = view->Desc();
    BYTE element[16];
    const size_t elementBytes = PackClearColor(desc.Format, ColorRGBA, element);
    if (!elementBytes)
        return;
    TextureStorage& storage = texture->Storage();
    const UINT mips = storage.Desc().MipLevels;
    UINT mip = desc.Texture2D.MipSlice, first = 0, count = 1;
    if (desc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DARRAY) {
        mip = desc.Texture2DArray.MipSlice;
        first = desc.Texture2DArray.FirstArraySlice;
        count = desc.Texture2DArray.ArraySize;
    }
    for (UINT slice = first; slice < first + count; ++slice)
        storage.Clear(D3D11CalcSubresource(mip, slice, mips), element, elementBytes);
}

void DeviceContext::CopyRegion(ID3D11Resource* pDst, UINT dstSub, UINT dstX, UINT dstY, UINT dstZ,
    ID3D11Resource* pSrc, UINT srcSub, const D3D11_BOX* pBox, const char* method)
{
    if (device_.IsRemoved())
        return; // a removed device does nothing, silently
    Texture2D* dst = OwnTexture(pDst, method);
    Texture2D* src = dst ? OwnTexture(pSrc, method) : nullptr;
    if (!dst || !src || !MayWrite(dst, method))
        return;
    TextureStorage& ds = dst->Storage();
    TextureStorage& ss = src->Storage();
    const Subresource* d = ds.Sub(dstSub);
    const Subresource* s = ss.Sub(srcSub);
    if (!d || !s) {
        Warn("ID3D11DeviceContext::%s: sub-resource %u or %u out of range; nothing copied", method, dstSub, srcSub);
        return;
    }
    if (ds.Desc().Usage == D3D11_USAGE_IMMUTABLE) {
        Warn("ID3D11DeviceContext::%s: the destination is immutable; nothing copied", method);
        return;
    }
    const FormatInfo& f = ss.Format();
    if (ds.Format().family != f.family) {
        Warn("ID3D11DeviceContext::%s: formats %d and %d do not match; nothing copied", method, int(ds.Desc().Format),
            int(ss.Desc().Format));
        return;
    }
    const D3D11_BOX box = pBox ? *pBox : D3D11_BOX { 0, 0, 0, s->width, s->height, 1 };
    if (box.left >= box.right || box.top >= box.bottom || box.front >= box.back)
        return; // an empty box copies nothing, as on Windows
    if (box.right > s->width || box.bottom > s->height || box.back > 1) {
        Warn("ID3D11DeviceContext::%s: box (%u,%u)-(%u,%u) reaches outside the %ux%u source; nothing copied", method,
            box.left, box.top, box.right, box.bottom, s->width, s->height);
        return;
    }
    const UINT w = box.right - box.left, h = box.bottom - box.top;
    if (dstZ != 0 || dstX > d->width || w > d->width - dstX || dstY > d->height || h > d->height - dstY) {
        Warn("ID3D11DeviceContext::%s: %ux%u at (%u,%u,%u) reaches outside the %ux%u destination; nothing copied", method,
            w, h, dstX, dstY, dstZ, d->width, d->height);
        return;
    }
    if (!Aligned(f, box.left, box.top) || !Aligned(f, w, h) || !Aligned(f, dstX, dstY)) {
        Warn("ID3D11DeviceContext::%s: format %d copies only in steps of %ux%u; nothing copied", method,
            int(ss.Desc().Format), f.alignX, f.alignY);
        return;
    }
    // Pending clears: the source's are written, the destination's only around the box.
    ss.ResolveClear(srcSub);
    if (!(&ds == &ss && dstSub == srcSub)) {
        const D3D11_BOX keep { dstX, dstY, 0, dstX + w, dstY + h, 1 };
        ds.ResolveClear(dstSub, &keep);
    }
    const bool sameMemory = d->data == s->data;
    for (UINT p = 0; p < f.planeCount; ++p) {
        const PlaneInfo& plane = f.planes[p];
        const size_t bytes = size_t(w / plane.pixelsPerElementX) * plane.bytesPerElement;
        const UINT rows = h / plane.rowsPerRowY;
        const BYTE* from = PlaneAt(f, *s, p, box.left, box.top);
        BYTE* to = PlaneAt(f, *d, p, dstX, dstY);
        if (!sameMemory) {
            for (UINT y = 0; y < rows; ++y)
                std::memcpy(to + size_t(y) * d->rowPitch, from + size_t(y) * s->rowPitch, bytes);
        } else if (to < from) {
            // Within one sub-resource the regions may overlap: copy in the order that reads each row
            // before it is overwritten.
            for (UINT y = 0; y < rows; ++y)
                std::memmove(to + size_t(y) * d->rowPitch, from + size_t(y) * s->rowPitch, bytes);
        } else {
            for (UINT y = rows; y-- > 0;)
                std::memmove(to + size_t(y) * d->rowPitch, from + size_t(y) * s->rowPitch, bytes);
        }
    }
}

void DeviceContext::CopySubresourceRegion(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX, UINT DstY,
    UINT DstZ, ID3D11Resource* pSrcResource, UINT SrcSubresource,
    const D3D11_BOX* pSrcBox)
{
    Entry entry(*this, "CopySubresourceRegion");
    CopyRegion(pDstResource, DstSubresource, DstX, DstY, DstZ, pSrcResource, SrcSubresource, pSrcBox,
        "CopySubresourceRegion");
}

// The unnamed last parameter holds the copy flags, which are ignored: overlapping regions are
// handled without a hint.
void DeviceContext::CopySubresourceRegion1(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX, UINT DstY,
    UINT DstZ, ID3D11Resource* pSrcResource, UINT SrcSubresource,
    const D3D11_BOX* pSrcBox, UINT)
{
    Entry entry(*this, "CopySubresourceRegion1");
    CopyRegion(pDstResource, DstSubresource, DstX, DstY, DstZ, pSrcResource, SrcSubresource, pSrcBox,
        "CopySubresourceRegion1");
}

void DeviceContext::CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource)
{
    Entry entry(*this, "CopyResource");
    if (device_.IsRemoved())
        return; // a removed device does nothing, silently
    Texture2D* dst = OwnTexture(pDstResource, "CopyResource");
    Texture2D* src = dst ? OwnTexture(pSrcResource, "CopyResource") : nullptr;
    if (!dst || !src || !MayWrite(dst, "CopyResource"))
        return;
    TextureStorage& ds = dst->Storage();
    TextureStorage& ss = src->Storage();
    const D3D11_TEXTURE2D_DESC& a = ds.Desc();
    const D3D11_TEXTURE2D_DESC& b = ss.Desc();
    if (&ds == &ss || a.Usage == D3D11_USAGE_IMMUTABLE || a.Width != b.Width || a.Height != b.Height || a.MipLevels != b.MipLevels || a.ArraySize != b.ArraySize || ds.Format().family != ss.Format().family) {
        Warn("ID3D11DeviceContext::CopyResource: the resources are the same, immutable, or differ in size, layout or "
             "format; nothing copied");
        return;
    }
    // Same size and element size: the layouts are identical, so each sub-resource is one block.
    for (UINT i = 0; i < ss.SubresourceCount(); ++i) {
        const Subresource& from = *ss.Sub(i);
        const Subresource& to = *ds.Sub(i);
        ss.ResolveClear(i);
        const D3D11_BOX all { 0, 0, 0, to.width, to.height, 1 };
        ds.ResolveClear(i, &all); // overwritten whole: the pending clear is dropped
        std::memcpy(to.data, from.data, from.size);
    }
}

HRESULT DeviceContext::Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
    D3D11_MAPPED_SUBRESOURCE* pMappedResource)
{
    Entry entry(*this, "Map");
    // The result is zeroed right after this test, so the later failures leave a null pData.
    if (!pMappedResource)
        return E_INVALIDARG;
    *pMappedResource = D3D11_MAPPED_SUBRESOURCE {};
    if (device_.IsRemoved())
        return DXGI_ERROR_DEVICE_REMOVED;
    Texture2D* texture = OwnTexture(pResource, "Map");
    if (!texture)
        return E_INVALIDARG;
    TextureStorage& storage = texture->Storage();
    // Qualified because the parameter Subresource hides the type of that name.
    const ov_d3d11::Subresource* sub = storage.Sub(Subresource);
    // DO_NOT_WAIT is accepted but has no effect, as no queued work could make the call wait.
    if (!sub || (MapFlags & ~UINT(D3D11_MAP_FLAG_DO_NOT_WAIT)))
        return E_INVALIDARG;
    const D3D11_TEXTURE2D_DESC& desc = storage.Desc();
    const bool read = desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ;
    const bool write = desc.CPUAccessFlags & D3D11_CPU_ACCESS_WRITE;
    bool allowed = false;
    if (desc.Usage == D3D11_USAGE_STAGING) {
        // The map type must match the CPU access the texture was made with; READ_WRITE needs both
        // flags.
        allowed = (MapType == D3D11_MAP_READ && read) || (MapType == D3D11_MAP_WRITE && write) || (MapType == D3D11_MAP_READ_WRITE && read && write);
    } else if (desc.Usage == D3D11_USAGE_DYNAMIC) {
        // WRITE_DISCARD is the one map type accepted on a dynamic texture; WRITE_NO_OVERWRITE is
        // refused as well.
        allowed = MapType == D3D11_MAP_WRITE_DISCARD;
    }
    if (!allowed) {
        Warn("ID3D11DeviceContext::Map: map type %d is not allowed on a texture of usage %d with CPU access 0x%x",
            int(MapType), int(desc.Usage), desc.CPUAccessFlags);
        return E_INVALIDARG;
    }
    // Comes after the other checks, so a refused call leaves no map behind. A sub-resource can be
    // mapped once at a time, until Unmap ends it.
    if (!storage.BeginMap(Subresource)) {
        Warn("ID3D11DeviceContext::Map: sub-resource %u is already mapped", Subresource);
        return E_INVALIDARG;
    }
    // The caller gets a bare pointer, so a pending clear has to be written now; written later, it
    // would destroy what the caller stored.
    storage.ResolveClear(Subresource);
    pMappedResource->pData = sub->data;
    pMappedResource->RowPitch = sub->rowPitch;
    // A 2D texture has one depth slice, so the depth pitch is the size of the sub-resource.
    pMappedResource->DepthPitch = sub->size;
    return S_OK;
}

// Also on a removed device: a map made before the removal ends, so that other devices of a
// shared texture can map it again.
void DeviceContext::Unmap(ID3D11Resource* pResource, UINT Subresource)
{
    Entry entry(*this, "Unmap");
    Texture2D* texture = OwnTexture(pResource, "Unmap");
    if (texture && !texture->Storage().EndMap(Subresource))
        Warn("ID3D11DeviceContext::Unmap: sub-resource %u is not mapped", Subresource);
}

void DeviceContext::Update(ID3D11Resource* pDst, UINT dstSub, const D3D11_BOX* pBox, const void* pSrcData,
    UINT rowPitch, const char* method)
{
    if (device_.IsRemoved())
        return; // a removed device does nothing, silently
    Texture2D* texture = OwnTexture(pDst, method);
    if (!texture || !MayWrite(texture, method))
        return;
    TextureStorage& storage = texture->Storage();
    const Subresource* d = storage.Sub(dstSub);
    const D3D11_USAGE usage = storage.Desc().Usage;
    if (!d || !pSrcData || usage == D3D11_USAGE_DYNAMIC || usage == D3D11_USAGE_IMMUTABLE) {
        Warn("ID3D11DeviceContext::%s: no data, sub-resource %u out of range, or a dynamic or immutable texture; "
             "nothing written",
            method, dstSub);
        return;
    }
    const D3D11_BOX box = pBox ? *pBox : D3D11_BOX { 0, 0, 0, d->width, d->height, 1 };
    if (box.left >= box.right || box.top >= box.bottom || box.front >= box.back)
        return;
    const FormatInfo& f = storage.Format();
    const UINT w = box.right - box.left, h = box.bottom - box.top;
    if (box.right > d->width || box.bottom > d->height || box.back > 1 || !Aligned(f, box.left, box.top) || !Aligned(f, w, h)) {
        Warn("ID3D11DeviceContext::%s: box (%u,%u)-(%u,%u) does not fit the %ux%u sub-resource; nothing written", method,
            box.left, box.top, box.right, box.bottom, d->width, d->height);
        return;
    }
    storage.ResolveClear(dstSub);
    // The source holds the box's planes one after the other, each row rowPitch apart.
    const BYTE* from = static_cast<const BYTE*>(pSrcData);
    for (UINT p = 0; p < f.planeCount; ++p) {
        const PlaneInfo& plane = f.planes[p];
        const size_t bytes = size_t(w / plane.pixelsPerElementX) * plane.bytesPerElement;
        const UINT rows = h / plane.rowsPerRowY;
        BYTE* to = PlaneAt(f, *d, p, box.left, box.top);
        for (UINT y = 0; y < rows; ++y)
            std::memcpy(to + size_t(y) * d->rowPitch, from + size_t(y) * rowPitch, bytes);
        from += size_t(rows) * rowPitch;
    }
}

// The unnamed last parameter is the depth pitch, which has no meaning for 2D textures.
void DeviceContext::UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource, const D3D11_BOX* pDstBox,
    const void* pSrcData, UINT SrcRowPitch, UINT)
{
    Entry entry(*this, "UpdateSubresource");
    Update(pDstResource, DstSubresource, pDstBox, pSrcData, SrcRowPitch, "UpdateSubresource");
}

// The two unnamed parameters, depth pitch and copy flags, are ignored.
void DeviceContext::UpdateSubresource1(ID3D11Resource* pDstResource, UINT DstSubresource, const D3D11_BOX* pDstBox,
    const void* pSrcData, UINT SrcRowPitch, UINT, UINT)
{
    Entry entry(*this, "UpdateSubresource1");
    Update(pDstResource, DstSubresource, pDstBox, pSrcData, SrcRowPitch, "UpdateSubresource1");
}

// Work is done when each call returns: nothing is queued, so there is nothing to flush.
void DeviceContext::Flush() { Entry entry(*this, "Flush"); }

// The stand-in keeps no pipeline state (no shaders, no bound targets).
void DeviceContext::ClearState() { Entry entry(*this, "ClearState"); }

D3D11_DEVICE_CONTEXT_TYPE DeviceContext::GetType()
{
    // Even a call that gives back a constant makes an Entry, so that its use from a second thread
    // is noticed.
    Entry entry(*this, "GetType");
    return D3D11_DEVICE_CONTEXT_IMMEDIATE;
}

UINT DeviceContext::GetContextFlags()
{
    Entry entry(*this, "GetContextFlags");
    return 0;
}

// Discarding makes the content undefined; keeping it is one of the allowed outcomes.
void DeviceContext::DiscardResource(ID3D11Resource*) { Entry entry(*this, "DiscardResource"); }
// Keeps the content, like DiscardResource; the call is there for the overlap check.
void DeviceContext::DiscardView(ID3D11View*) { Entry entry(*this, "DiscardView"); }

} // namespace ov_d3d11

extern "C" {

// Counts the overlaps on all devices since the start of the process or the last reset.
UINT64 D3D11StandinGetContextOverlapCount(void) { return ov_d3d11::overlapCount.load(); }
void D3D11StandinResetContextOverlapCount(void) { ov_d3d11::overlapCount.store(0); }
// Applies to later entries on all contexts and stays until it is set again; 0 turns the sleep off.
void D3D11StandinSetContextDwell(UINT microseconds) { ov_d3d11::dwellMicroseconds.store(microseconds); }
// Goes up once for each texture used without its keyed mutex, also where the call then went ahead.
UINT64 D3D11StandinGetKeyedMutexMisuseCount(void) { return ov_d3d11::keyedMutexMisuseCount.load(); }
void D3D11StandinResetKeyedMutexMisuseCount(void) { ov_d3d11::keyedMutexMisuseCount.store(0); }

} // extern "C"
