#include "Texture.h"

#include <d3d11_standin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "Device.h"
#include "Log.h"
#include "NtHandles.h"

#include <libyuv/planar_functions.h>

namespace ov_d3d11 {
namespace {

// Rows start on this boundary, as GPU drivers align them; code that assumes a row pitch of
// width * bytes per pixel shows its fault on sizes that are not multiples of 64 pixels.
constexpr UINT kRowAlignment = 256;
// The shift is done in 64 bits, since 4 << 30 does not fit in 32.
constexpr uint64_t kMaxTextureBytes = uint64_t(4) << 30;

constexpr UINT kKnownBindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_DECODER | D3D11_BIND_VIDEO_ENCODER;
constexpr UINT kKnownCpuFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
constexpr UINT kKnownMiscFlags = D3D11_RESOURCE_MISC_GENERATE_MIPS | D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;

// Rounds up to a multiple of `a`: with 256, 400 becomes 512 and 7680 stays 7680.
uint64_t Align(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// Fills `rowBytes` of `row` with repeats of the element `pattern` by doubling, so that even the
// first row is a few memcpy calls, not one call per pixel.
void FillRow(BYTE* row, size_t rowBytes, const BYTE* pattern, size_t elementBytes)
{
    size_t filled = std::min(elementBytes, rowBytes);
    std::memcpy(row, pattern, filled);
    while (filled < rowBytes) {
        const size_t n = std::min(filled, rowBytes - filled);
        // The source is the part already filled, and n never exceeds it, so the ranges do not
        // overlap. A 28-byte row of 4-byte elements starts with 4 bytes and then copies 4, 8 and
        // 12.
        std::memcpy(row + filled, row, n);
        filled += n;
    }
}

// Four-byte elements (BGRA, RGBA, R32 and the like, the render targets a player clears): libyuv's
// row fill, which runs the rows above and below the kept box as one block when the rows are
// tight, as the string instructions behind memset do; a row-by-row copy of a pattern row costs
// half as much again on a 4K texture.
void FillFourByteElements(const Subresource& sub, const D3D11_BOX& keep, const BYTE* element)
{
    uint32_t value;
    std::memcpy(&value, element, sizeof value);
    const int stride = int(sub.rowPitch);
    const int width = int(sub.width);
    // A box of no width keeps nothing: top and bottom both become 0, and the second ARGBRect call
    // then covers the full height.
    const int top = keep.left == keep.right ? 0 : int(keep.top);
    const int bottom = keep.left == keep.right ? 0 : int(keep.bottom);
    libyuv::ARGBRect(sub.data, stride, 0, 0, width, top, value);
    libyuv::ARGBRect(sub.data, stride, 0, bottom, width, int(sub.height) - bottom, value);
    // The kept rows need only their two sides. For a 100x100 surface and a box of columns 10 to
    // 30, rows 20 to 60, these calls fill columns 0-9 and 30-99 of rows 20-59.
    if (bottom > top) {
        libyuv::ARGBRect(sub.data, stride, 0, top, int(keep.left), bottom - top, value);
        libyuv::ARGBRect(sub.data, stride, int(keep.right), top, width - int(keep.right), bottom - top, value);
    }
}

// Counts halvings of the longer side down to 1: 1920x1080 gives 1920, 960, 480, 240, 120, 60, 30,
// 15, 7, 3, 1, so 11 levels.
UINT FullMipChain(UINT width, UINT height)
{
    UINT levels = 1;
    for (UINT m = std::max(width, height); m > 1; m >>= 1)
        ++levels;
    return levels;
}

// Shared handles: values never reused, mapped to the storage as long as it exists.
struct HandleRegistry {
    std::mutex mutex;
    uintptr_t next = 0x40000000;
    // Weak references, so that the table does not keep a texture alive.
    std::unordered_map<uintptr_t, std::weak_ptr<TextureStorage>> textures;
};
HandleRegistry& Handles()
{
    static HandleRegistry* registry = new HandleRegistry(); // outlives every texture
    return *registry;
}

} // namespace

HRESULT TextureStorage::Validate(const D3D11_TEXTURE2D_DESC& d, bool hasInitialData, D3D11_TEXTURE2D_DESC* resolved)
{
    const FormatInfo* f = GetFormatInfo(d.Format);
    if (!f) {
        Warn("CreateTexture2D: format %d is not supported", int(d.Format));
        return E_INVALIDARG;
    }
    if (d.Width == 0 || d.Height == 0 || d.Width > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION || d.Height > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION || d.ArraySize == 0 || d.ArraySize > D3D11_REQ_TEXTURE2D_ARRAY_AXIS_DIMENSION) {
        Warn("CreateTexture2D: size %ux%u x %u is out of range", d.Width, d.Height, d.ArraySize);
        return E_INVALIDARG;
    }
    if (d.Width % f->alignX || d.Height % f->alignY) {
        Warn("CreateTexture2D: format %d needs a size that is a multiple of %ux%u, not %ux%u", int(d.Format), f->alignX,
            f->alignY, d.Width, d.Height);
        return E_INVALIDARG;
    }
    if (d.SampleDesc.Count != 1 || d.SampleDesc.Quality != 0) {
        Warn("CreateTexture2D: only single-sampled textures are supported");
        return E_INVALIDARG;
    }
    const UINT fullChain = FullMipChain(d.Width, d.Height);
    const UINT mips = d.MipLevels == 0 ? fullChain : d.MipLevels;
    if (mips > fullChain || (f->planeCount > 1 && mips != 1)) {
        Warn("CreateTexture2D: %u mip levels for %ux%u", d.MipLevels, d.Width, d.Height);
        return E_INVALIDARG;
    }
    if ((d.BindFlags & ~kKnownBindFlags) || (d.CPUAccessFlags & ~kKnownCpuFlags) || (d.MiscFlags & ~kKnownMiscFlags)) {
        Warn("CreateTexture2D: unsupported flags (bind 0x%x, CPU 0x%x, misc 0x%x)", d.BindFlags, d.CPUAccessFlags,
            d.MiscFlags);
        return E_INVALIDARG;
    }
    const bool shared = d.MiscFlags & (D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX);
    if ((d.MiscFlags & D3D11_RESOURCE_MISC_SHARED) && (d.MiscFlags & D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX)) {
        Warn("CreateTexture2D: MISC_SHARED and MISC_SHARED_KEYEDMUTEX exclude each other");
        return E_INVALIDARG;
    }
    // NT handles are a way of sharing: MISC_SHARED_NTHANDLE goes with one of the two.
    if ((d.MiscFlags & D3D11_RESOURCE_MISC_SHARED_NTHANDLE) && !shared) {
        Warn("CreateTexture2D: MISC_SHARED_NTHANDLE needs MISC_SHARED or MISC_SHARED_KEYEDMUTEX");
        return E_INVALIDARG;
    }
    if ((d.MiscFlags & D3D11_RESOURCE_MISC_GENERATE_MIPS) && (d.BindFlags & (D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET)) != (D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET)) {
        Warn("CreateTexture2D: MISC_GENERATE_MIPS needs the shader-resource and render-target bind flags");
        return E_INVALIDARG;
    }
    bool usageOk = false;
    switch (d.Usage) {
    case D3D11_USAGE_DEFAULT:
        usageOk = d.CPUAccessFlags == 0;
        break;
    case D3D11_USAGE_IMMUTABLE:
        usageOk = d.CPUAccessFlags == 0 && hasInitialData && !shared && !(d.BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS));
        break;
    case D3D11_USAGE_DYNAMIC:
        usageOk = d.CPUAccessFlags == D3D11_CPU_ACCESS_WRITE && mips == 1 && d.ArraySize == 1 && !shared && !(d.BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS));
        break;
    case D3D11_USAGE_STAGING:
        usageOk = d.CPUAccessFlags != 0 && d.BindFlags == 0 && !shared;
        break;
    }
    if (!usageOk) {
        Warn("CreateTexture2D: usage %d does not go with bind 0x%x, CPU access 0x%x, misc 0x%x%s", int(d.Usage),
            d.BindFlags, d.CPUAccessFlags, d.MiscFlags, hasInitialData ? "" : ", no initial data");
        return E_INVALIDARG;
    }
    *resolved = d;
    resolved->MipLevels = mips;
    return S_OK;
}

HRESULT TextureStorage::Create(const D3D11_TEXTURE2D_DESC& desc, UINT adapter,
    const D3D11_SUBRESOURCE_DATA* initialData, std::shared_ptr<TextureStorage>* out)
{
    std::shared_ptr<TextureStorage> s(new (std::nothrow) TextureStorage());
    if (!s)
        return E_OUTOFMEMORY;
    s->desc_ = desc;
    s->format_ = GetFormatInfo(desc.Format);
    s->adapter_ = adapter;
    const FormatInfo& f = *s->format_;

    // Lay the sub-resources out in one block, each on the row alignment.
    struct Layout {
        uint64_t offset, rowPitch, size;
        UINT width, height;
    };
    std::vector<Layout> layout;
    uint64_t total = 0;
    for (UINT slice = 0; slice < desc.ArraySize; ++slice) {
        for (UINT mip = 0; mip < desc.MipLevels; ++mip) {
            const UINT w = std::max(1u, desc.Width >> mip), h = std::max(1u, desc.Height >> mip);
            uint64_t rowBytes = 0;
            uint64_t rows = 0;
            for (UINT p = 0; p < f.planeCount; ++p) {
                rowBytes = std::max<uint64_t>(rowBytes, uint64_t(PlaneElements(f, p, w)) * f.planes[p].bytesPerElement);
                rows += PlaneRows(f, p, h);
            }
            const uint64_t pitch = Align(rowBytes, kRowAlignment);
            layout.push_back(Layout { total, pitch, pitch * rows, w, h });
            total += Align(pitch * rows, kRowAlignment);
        }
    }
    if (total > kMaxTextureBytes) {
        Warn("CreateTexture2D: %llu bytes is more than the stand-in gives one texture",
            static_cast<unsigned long long>(total));
        return E_OUTOFMEMORY;
    }
    void* memory = nullptr;
    if (posix_memalign(&memory, kRowAlignment, total) != 0 || !memory)
        return E_OUTOFMEMORY;
    std::memset(memory, 0, total);
    s->memory_ = static_cast<BYTE*>(memory);
    for (const Layout& l : layout)
        s->subresources_.push_back(
            Subresource { s->memory_ + l.offset, UINT(l.rowPitch), UINT(l.size), l.width, l.height });
    s->mapped_.assign(s->subresources_.size(), false);
    s->clears_.resize(s->subresources_.size());

    if (initialData) {
        for (UINT i = 0; i < s->subresources_.size(); ++i) {
            const Subresource& sub = s->subresources_[i];
            const D3D11_SUBRESOURCE_DATA& src = initialData[i];
            const BYTE* in = static_cast<const BYTE*>(src.pSysMem);
            UINT planeRowOffset = 0;
            for (UINT p = 0; p < f.planeCount; ++p) {
                const size_t rowBytes = size_t(PlaneElements(f, p, sub.width)) * f.planes[p].bytesPerElement;
                const UINT rows = PlaneRows(f, p, sub.height);
                for (UINT y = 0; y < rows; ++y)
                    std::memcpy(sub.data + size_t(planeRowOffset + y) * sub.rowPitch,
                        in + size_t(planeRowOffset + y) * src.SysMemPitch, rowBytes);
                planeRowOffset += rows;
            }
        }
    }

    // A texture shared by NT handles has none of the legacy kind; CreateSharedHandle makes its handles.
    if (s->IsShared() && !s->UsesNtHandles()) {
        HandleRegistry& registry = Handles();
        std::lock_guard lock(registry.mutex);
        const uintptr_t value = registry.next;
        registry.next += 4;
        s->sharedHandle_ = reinterpret_cast<HANDLE>(value);
        registry.textures.emplace(value, s);
    }
    *out = std::move(s);
    return S_OK;
}

// Gives null for an unknown handle, and also for a storage whose last owner has gone but whose
// destructor has not yet erased the entry, because lock() cannot revive it. Otherwise the result
// keeps the storage alive.
std::shared_ptr<TextureStorage> TextureStorage::FromHandle(HANDLE handle)
{
    HandleRegistry& registry = Handles();
    std::lock_guard lock(registry.mutex);
    auto it = registry.textures.find(reinterpret_cast<uintptr_t>(handle));
    return it == registry.textures.end() ? nullptr : it->second.lock();
}

TextureStorage::~TextureStorage()
{
    // The handle is null for unshared textures and when Create stopped early; there is no table
    // entry then.
    if (sharedHandle_) {
        HandleRegistry& registry = Handles();
        std::lock_guard lock(registry.mutex);
        registry.textures.erase(reinterpret_cast<uintptr_t>(sharedHandle_));
    }
    std::free(memory_);
}

bool TextureStorage::BeginMap(UINT index)
{
    // Test and set happen under one lock, so of two devices mapping the same index one gets false.
    // vector<bool> packs its flags into shared words, so even different indices need the lock.
    std::lock_guard lock(mapMutex_);
    if (index >= mapped_.size() || mapped_[index])
        return false;
    mapped_[index] = true;
    return true;
}

bool TextureStorage::EndMap(UINT index)
{
    std::lock_guard lock(mapMutex_);
    if (index >= mapped_.size() || !mapped_[index])
        return false;
    mapped_[index] = false;
    return true;
}

// A clear covers the whole sub-resource, so a newer one simply replaces a pending one, which is
// then never written. An element of 0 bytes or more than the 16 that fit is ignored.
void TextureStorage::Clear(UINT index, const BYTE* element, size_t elementBytes)
{
    std::lock_guard lock(clearMutex_);
    if (index >= clears_.size() || !elementBytes || elementBytes > sizeof(PendingClear::element))
        return;
    PendingClear& clear = clears_[index];
    clear.pending = true;
    std::memcpy(clear.element, element, elementBytes);
    clear.elementBytes = elementBytes;
    if (exposed_)
        ResolveClearLocked(index, nullptr);
}

void TextureStorage::ResolveClear(UINT index, const D3D11_BOX* keep)
{
    // The lock is held during the fill as well, so a second thread resolving the same index waits
    // for the finished pixels instead of finding the flag already reset.
    std::lock_guard lock(clearMutex_);
    ResolveClearLocked(index, keep);
}

void TextureStorage::ExposePixels()
{
    std::lock_guard lock(clearMutex_);
    // Flag and loop share one lock hold: a concurrent Clear either comes first and is resolved by
    // the loop, or comes later and sees the flag.
    exposed_ = true;
    for (UINT i = 0; i < clears_.size(); ++i)
        ResolveClearLocked(i, nullptr);
}

// The caller holds clearMutex_. It is not recursive, so Clear and ExposePixels must use this and
// not ResolveClear.
void TextureStorage::ResolveClearLocked(UINT index, const D3D11_BOX* keep)
{
    if (index >= clears_.size() || !clears_[index].pending)
        return;
    PendingClear& clear = clears_[index];
    // Reset before the early return below; a dropped clear left pending would later overwrite the
    // pixels the caller copied in.
    clear.pending = false;
    const Subresource& sub = subresources_[index];
    // With no `keep` the box stays empty and the whole sub-resource is filled.
    D3D11_BOX box { 0, 0, 0, 0, 0, 1 };
    if (keep) {
        box.left = std::min(keep->left, sub.width);
        // Using box.left as the lower bound turns a reversed or outside box into an empty one. At
        // width 100, 80..150 becomes 80..100, and 120..150 becomes 100..100, which keeps nothing.
        box.right = std::clamp(keep->right, box.left, sub.width);
        box.top = std::min(keep->top, sub.height);
        box.bottom = std::clamp(keep->bottom, box.top, sub.height);
    }
    // The caller overwrites every pixel (a whole-frame copy): the clear is only dropped.
    if (box.left == 0 && box.top == 0 && box.right == sub.width && box.bottom == sub.height)
        return;
    // Clears reach render targets only, which have one plane.
    if (clear.elementBytes == 4) {
        FillFourByteElements(sub, box, clear.element);
        return;
    }
    // One full pattern row serves every line. With 8-byte elements, width 100 and columns 10 to 30
    // kept, each kept line gets bytes 0-79 and 240-799.
    std::vector<BYTE> pattern(size_t(sub.width) * clear.elementBytes);
    FillRow(pattern.data(), pattern.size(), clear.element, clear.elementBytes);
    const size_t left = size_t(box.left) * clear.elementBytes;
    const size_t right = size_t(box.right) * clear.elementBytes;
    for (UINT y = 0; y < sub.height; ++y) {
        BYTE* row = sub.data + size_t(y) * sub.rowPitch;
        if (y < box.top || y >= box.bottom || box.left == box.right) {
            std::memcpy(row, pattern.data(), pattern.size());
            continue;
        }
        std::memcpy(row, pattern.data(), left);
        std::memcpy(row + right, pattern.data() + right, pattern.size() - right);
    }
}

// ---- Texture2D ---------------------------------------------------------------------------------

Texture2D::Texture2D(Device* device, std::shared_ptr<TextureStorage> storage, bool creator, bool writable)
    : device_(device)
    , storage_(std::move(storage))
    , creator_(creator)
    , writable_(writable)
{
    device_->Track(this);
}

Texture2D::~Texture2D()
{
    device_->Untrack(this);
    // The storage may live on through other devices' objects, so a mutex this object still holds
    // must be given up here. `this` is the same owner pointer that AcquireSync passes.
    if (storage_->HasKeyedMutex())
        storage_->KeyedMutex().Abandon(this);
}

// dynamic_cast gives null for a null pointer as well as for another class.
Texture2D* Texture2D::From(ID3D11Resource* resource) { return dynamic_cast<Texture2D*>(resource); }

HRESULT Texture2D::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ID3D11DeviceChild) || IsEqualIID(riid, IID_ID3D11Resource) || IsEqualIID(riid, IID_ID3D11Texture2D)) {
        *ppv = static_cast<ID3D11Texture2D*>(this);
    } else if (IsEqualIID(riid, IID_IDXGIObject) || IsEqualIID(riid, IID_IDXGIDeviceSubObject) || IsEqualIID(riid, IID_IDXGIResource) || IsEqualIID(riid, IID_IDXGIResource1)) {
        *ppv = static_cast<IDXGIResource1*>(&face_);
    } else if (IsEqualIID(riid, IID_IDXGIKeyedMutex) && storage_->HasKeyedMutex()) {
        *ppv = static_cast<IDXGIKeyedMutex*>(&face_);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

void Texture2D::GetDevice(ID3D11Device** ppDevice)
{
    if (!ppDevice)
        return;
    device_->AddRef();
    *ppDevice = static_cast<ID3D11Device1*>(device_.Get());
}

void Texture2D::GetType(D3D11_RESOURCE_DIMENSION* pResourceDimension)
{
    if (pResourceDimension)
        *pResourceDimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
}

void Texture2D::SetEvictionPriority(UINT EvictionPriority) { evictionPriority_ = EvictionPriority; }
UINT Texture2D::GetEvictionPriority() { return evictionPriority_; }

void Texture2D::GetDesc(D3D11_TEXTURE2D_DESC* pDesc)
{
    if (pDesc)
        *pDesc = storage_->Desc();
}

// ---- DXGI side ---------------------------------------------------------------------------------

HRESULT Texture2D::DxgiFace::QueryInterface(REFIID riid, void** ppv) { return texture_.QueryInterface(riid, ppv); }

// Forwarding gives the DXGI and D3D11 interfaces one common set of private data.
HRESULT Texture2D::DxgiFace::SetPrivateData(REFGUID name, UINT size, const void* data)
{
    return texture_.SetPrivateData(name, size, data);
}
HRESULT Texture2D::DxgiFace::SetPrivateDataInterface(REFGUID name, const IUnknown* unknown)
{
    return texture_.SetPrivateDataInterface(name, unknown);
}
HRESULT Texture2D::DxgiFace::GetPrivateData(REFGUID name, UINT* size, void* data)
{
    return texture_.GetPrivateData(name, size, data);
}

// The device acts as the parent of the texture.
HRESULT Texture2D::DxgiFace::GetParent(REFIID riid, void** ppParent) { return GetDevice(riid, ppParent); }

HRESULT Texture2D::DxgiFace::GetDevice(REFIID riid, void** ppDevice)
{
    if (!ppDevice)
        return E_POINTER;
    return static_cast<ID3D11Device1*>(texture_.device_.Get())->QueryInterface(riid, ppDevice);
}

HRESULT Texture2D::DxgiFace::GetSharedHandle(HANDLE* pSharedHandle)
{
    if (!pSharedHandle)
        return E_INVALIDARG;
    *pSharedHandle = texture_.storage_->SharedHandle();
    if (!*pSharedHandle) {
        Warn("IDXGIResource::GetSharedHandle: %s", texture_.storage_->UsesNtHandles() ? "the texture shares by NT handles (IDXGIResource1::CreateSharedHandle)" : "the texture was not made shareable");
        return DXGI_ERROR_INVALID_CALL;
    }
    return S_OK;
}

HRESULT Texture2D::DxgiFace::CreateSharedHandle(const SECURITY_ATTRIBUTES*, DWORD dwAccess, LPCWSTR lpName,
    HANDLE* pHandle)
{
    if (!pHandle)
        return DXGI_ERROR_INVALID_CALL;
    *pHandle = nullptr;
    if (!texture_.storage_->UsesNtHandles()) {
        Warn("IDXGIResource1::CreateSharedHandle: the texture was not made with MISC_SHARED_NTHANDLE");
        return DXGI_ERROR_INVALID_CALL;
    }
    if (texture_.device_->IsRemoved())
        return DXGI_ERROR_DEVICE_REMOVED;
    // The security attributes have nothing to act on here: every handle is the process's own.
    return NtHandles::Create(texture_.storage_, dwAccess, lpName, pHandle);
}

HRESULT Texture2D::DxgiFace::GetUsage(DXGI_USAGE* pUsage)
{
    if (!pUsage)
        return E_INVALIDARG;
    const D3D11_TEXTURE2D_DESC& d = texture_.storage_->Desc();
    // Rebuilt from the description on each call; decoder and video-encoder bindings add no bit
    // here.
    DXGI_USAGE usage = 0;
    if (d.BindFlags & D3D11_BIND_SHADER_RESOURCE)
        usage |= DXGI_USAGE_SHADER_INPUT;
    if (d.BindFlags & D3D11_BIND_RENDER_TARGET)
        usage |= DXGI_USAGE_RENDER_TARGET_OUTPUT;
    if (d.BindFlags & D3D11_BIND_UNORDERED_ACCESS)
        usage |= DXGI_USAGE_UNORDERED_ACCESS;
    if (texture_.storage_->IsShared())
        usage |= DXGI_USAGE_SHARED;
    *pUsage = usage;
    return S_OK;
}

HRESULT Texture2D::DxgiFace::SetEvictionPriority(UINT EvictionPriority)
{
    texture_.SetEvictionPriority(EvictionPriority);
    return S_OK;
}

HRESULT Texture2D::DxgiFace::GetEvictionPriority(UINT* pEvictionPriority)
{
    if (!pEvictionPriority)
        return E_INVALIDARG;
    *pEvictionPriority = texture_.GetEvictionPriority();
    return S_OK;
}

HRESULT Texture2D::DxgiFace::AcquireSync(UINT64 Key, DWORD dwMilliseconds)
{
    // The owner is the per-device texture object, so two devices on one storage compete, while all
    // interfaces of one texture count as the same owner. The removal state goes in by reference so
    // that a blocked wait can notice a change.
    return texture_.storage_->KeyedMutex().Acquire(&texture_, Key, dwMilliseconds, texture_.device_->RemovalState());
}

HRESULT Texture2D::DxgiFace::ReleaseSync(UINT64 Key)
{
    // The removal abandoned whatever this side held; nothing is left to release.
    if (texture_.device_->IsRemoved())
        return DXGI_ERROR_DEVICE_REMOVED;
    return texture_.storage_->KeyedMutex().Release(&texture_, Key);
}

} // namespace ov_d3d11

extern "C" {

namespace {

// Sizes and planes of a sub-resource; pData stays null.
HRESULT DescribeSubresource(ov_d3d11::Texture2D* texture, UINT index, D3D11_STANDIN_SUBRESOURCE_LAYOUT* pLayout)
{
    using namespace ov_d3d11;
    const ov_d3d11::Subresource* sub = texture->Storage().Sub(index);
    if (!sub)
        return E_INVALIDARG;
    const FormatInfo& f = texture->Storage().Format();
    pLayout->RowPitch = sub->rowPitch;
    pLayout->DepthPitch = sub->size;
    pLayout->Width = sub->width;
    pLayout->Height = sub->height;
    pLayout->Format = texture->Storage().Desc().Format;
    pLayout->PlaneCount = f.planeCount;
    UINT row = 0;
    for (UINT p = 0; p < f.planeCount; ++p) {
        pLayout->PlaneOffset[p] = row * sub->rowPitch;
        pLayout->PlaneWidth[p] = PlaneElements(f, p, sub->width);
        pLayout->PlaneHeight[p] = PlaneRows(f, p, sub->height);
        pLayout->PlaneBytesPerElement[p] = f.planes[p].bytesPerElement;
        row += pLayout->PlaneHeight[p];
    }
    return S_OK;
}

} // namespace

HRESULT D3D11StandinGetSubresourceLayout(ID3D11Resource* pResource, UINT Subresource,
    D3D11_STANDIN_SUBRESOURCE_LAYOUT* pLayout)
{
    using namespace ov_d3d11;
    if (!pLayout)
        return E_INVALIDARG;
    *pLayout = D3D11_STANDIN_SUBRESOURCE_LAYOUT {};
    Texture2D* texture = Texture2D::From(pResource);
    if (!texture)
        return E_INVALIDARG;
    // The memory of a removed device is out of reach, as Map of its staging copy fails on Windows.
    if (texture->Owner()->IsRemoved())
        return DXGI_ERROR_DEVICE_REMOVED;
    const HRESULT hr = DescribeSubresource(texture, Subresource, pLayout);
    if (FAILED(hr))
        return hr;
    // The caller may read and write the pixels from now on without telling us.
    texture->Storage().ExposePixels();
    pLayout->pData = texture->Storage().Sub(Subresource)->data;
    return S_OK;
}

HRESULT D3D11StandinGetSubresourceFootprint(ID3D11Resource* pResource, UINT Subresource,
    D3D11_STANDIN_SUBRESOURCE_LAYOUT* pLayout)
{
    using namespace ov_d3d11;
    if (!pLayout)
        return E_INVALIDARG;
    *pLayout = D3D11_STANDIN_SUBRESOURCE_LAYOUT {};
    Texture2D* texture = Texture2D::From(pResource);
    return texture ? DescribeSubresource(texture, Subresource, pLayout) : E_INVALIDARG;
}

BOOL D3D11StandinIsSameTexture(ID3D11Resource* a, ID3D11Resource* b)
{
    using namespace ov_d3d11;
    Texture2D* ta = Texture2D::From(a);
    Texture2D* tb = Texture2D::From(b);
    // Compares storages, not objects, so a texture and its opened counterpart on another device
    // count as the same; null or a foreign resource gives FALSE.
    return ta && tb && &ta->Storage() == &tb->Storage() ? TRUE : FALSE;
}

} // extern "C"
