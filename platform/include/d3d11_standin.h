// Stand-in-only additions to the Direct3D 11 / DXGI stand-in. Nothing here exists on Windows:
// only tests and the stand-in's own layers (the GStreamer Direct3D 11 library stand-in and its
// elements) include this header; the library in src/ never does.
#pragma once

// Angle brackets: where this header is used with Windows' own headers (the syntax check of the
// stand-in's tests), d3d11.h is theirs.
#include <d3d11.h>

extern "C" {

// ---- Emulated adapters ----------------------------------------------------------------------
// The stand-in emulates 1 to D3D11_STANDIN_MAX_ADAPTERS adapters. The count is read once, at
// first use, from the environment variable D3D11_STANDIN_ADAPTERS (default 1), and can be changed
// later with D3D11StandinSetAdapterCount. Adapter i always has the same LUID and description
// ("Stand-in CPU Adapter i"), so a changed count keeps the LUIDs of the adapters that remain.
// Adapter 0 has HighPart 0; adapter 1 and later have a non-zero HighPart, so that code which
// drops the upper 32 bits of a LUID is caught.
#define D3D11_STANDIN_MAX_ADAPTERS 8

UINT D3D11StandinGetAdapterCount(void);
// count 1..D3D11_STANDIN_MAX_ADAPTERS; E_INVALIDARG otherwise. Factories made before see the
// new set through EnumAdapters as well (IsCurrent turns FALSE); devices already made keep
// working.
HRESULT D3D11StandinSetAdapterCount(UINT count);
// The LUID of adapter `index` (valid for every index below D3D11_STANDIN_MAX_ADAPTERS, whether
// or not it is enumerated now). E_INVALIDARG for a bad index or a null pointer.
HRESULT D3D11StandinGetAdapterLuid(UINT index, LUID* pLuid);

// ---- Video decoding ---------------------------------------------------------------------------
// Which adapters decode which video on the GPU, as GPUs and drivers differ (most virtual machines
// and the Basic Render Driver decode none, some GPUs H.264 but not H.265). The stand-in's GStreamer
// plug-in registers a Direct3D 11 decoder for each adapter and codec that decodes, as GStreamer's
// plug-in does for each device that offers the decoder; it reads this once, when it is loaded.
//
// The setting is read once, at first use, from the environment variable
// D3D11_STANDIN_VIDEO_DECODING, and can be replaced later with D3D11StandinSetVideoDecoding. Its
// text is "all" (every adapter decodes H.264 and H.265; also the default, for an unset or empty
// variable), "none", or a comma-separated list of adapter indices, each optionally followed by
// ":" and the codecs it decodes joined by "+" ("h264", "h265"), e.g. "0:h264,1": adapter 0
// decodes H.264 only, adapter 1 both, the others none. An index is any adapter index, enumerated
// now or not.
#define D3D11_STANDIN_VIDEO_H264 0x1u
#define D3D11_STANDIN_VIDEO_H265 0x2u

// The codecs (D3D11_STANDIN_VIDEO_* flags) that adapter `index` decodes; 0 for an index out of
// range.
UINT D3D11StandinGetAdapterVideoDecoding(UINT index);
// Replaces the setting with `setting` (the variable's syntax; NULL is the default). E_INVALIDARG,
// and the setting unchanged, for a text that does not parse.
HRESULT D3D11StandinSetVideoDecoding(const char* setting);

// ---- Immediate-context overlap detector -----------------------------------------------------
// Every ID3D11DeviceContext method marks the context as entered by the calling thread for its
// duration. A second thread that enters while another is inside logs a CRITICAL line on stderr
// and counts one overlap (process-wide, all contexts). Tests fail when the count is not 0.
UINT64 D3D11StandinGetContextOverlapCount(void);
void D3D11StandinResetContextOverlapCount(void);
// Test hook: every context method stays inside the context for at least `microseconds` more,
// so that an unsynchronised use by two threads overlaps reliably. 0 (the default) turns it off.
void D3D11StandinSetContextDwell(UINT microseconds);

// ---- Keyed-mutex discipline --------------------------------------------------------------
// A context call (clear, copy, update) that uses a D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX texture
// whose keyed mutex is not held through that very texture object (the one of this device) logs a
// WARNING on stderr and counts one misuse. The call still runs. On Windows such access has
// undefined results.
UINT64 D3D11StandinGetKeyedMutexMisuseCount(void);
void D3D11StandinResetKeyedMutexMisuseCount(void);

// ---- Device removal -------------------------------------------------------------------------
// Removes one device as a driver fault would (TDR, driver update): from now on every call that
// reports removal returns DXGI_ERROR_DEVICE_REMOVED, GetDeviceRemovedReason returns `reason`.
// E_INVALIDARG for a null device or a reason that is not a failure code.
// A removed device never comes back (a second removal keeps the first reason). Create* methods,
// OpenSharedResource, Map, AcquireSync/ReleaseSync through its textures and
// D3D11StandinGetSubresourceLayout of its textures fail with DXGI_ERROR_DEVICE_REMOVED; the void
// context calls do nothing. Shared handles of textures it made no longer open on any device; a
// keyed mutex held through one of its textures is abandoned (the next AcquireSync elsewhere gets
// WAIT_ABANDONED), and its own waiters return DXGI_ERROR_DEVICE_REMOVED.
HRESULT D3D11StandinRemoveDevice(ID3D11Device* pDevice, HRESULT reason);
// Removes every device that exists now on the adapter with that LUID (each with `reason`), as
// when the adapter is reset; devices created on it afterwards work. E_INVALIDARG for an unknown LUID.
HRESULT D3D11StandinRemoveAdapterDevices(LUID adapterLuid, HRESULT reason);

// ---- The device's own access to texture memory ----------------------------------------------
// What the stand-in's GPU does (the GStreamer Direct3D 11 library stand-in and the d3d11*
// elements decode, convert and draw into textures this way, after a GST_MAP_D3D11 map). A CPU
// reader or writer of GStreamer's Direct3D 11 memory goes through a staging copy instead.
// Layout of one sub-resource in memory. Planes follow each other in one block: for NV12 (P010,
// P016) the interleaved chroma plane starts at RowPitch * Height after the luma plane, with the
// same RowPitch and (Height + 1) / 2 rows, as a mapped NV12 texture is laid out on Windows.
typedef struct D3D11_STANDIN_SUBRESOURCE_LAYOUT {
    BYTE* pData; // first byte of plane 0; valid while the texture exists
    UINT RowPitch; // bytes from one row to the next, in every plane
    UINT DepthPitch; // bytes of the whole sub-resource (all planes)
    UINT Width; // in pixels (of plane 0)
    UINT Height; // in rows (of plane 0)
    DXGI_FORMAT Format;
    UINT PlaneCount; // 1, or 2 for NV12, P010, P016
    UINT PlaneOffset[2]; // byte offset of each plane from pData
    UINT PlaneWidth[2]; // in plane elements (chroma: a U,V pair is one element)
    UINT PlaneHeight[2]; // in rows
    UINT PlaneBytesPerElement[2];
} D3D11_STANDIN_SUBRESOURCE_LAYOUT;

// Fills *pLayout with the memory of a texture's sub-resource, for every usage (DEFAULT too).
// This is the stand-in's view of GPU memory: the caller serialises access the way it would
// serialise use of the immediate context (the GStreamer device lock). E_INVALIDARG for a null or
// foreign resource or a sub-resource out of range.
HRESULT D3D11StandinGetSubresourceLayout(ID3D11Resource* pResource, UINT Subresource,
    D3D11_STANDIN_SUBRESOURCE_LAYOUT* pLayout);
// The same description without the pixels (pData stays null), also for a removed device: the
// sizes of a texture's memory, which the staging copy that Map shows on Windows has too. It
// hands out nothing, so the texture's clears stay deferred.
HRESULT D3D11StandinGetSubresourceFootprint(ID3D11Resource* pResource, UINT Subresource,
    D3D11_STANDIN_SUBRESOURCE_LAYOUT* pLayout);

// True when two resources (on the same or on different devices) share one texture's memory,
// as a shared texture and what OpenSharedResource made of it do.
BOOL D3D11StandinIsSameTexture(ID3D11Resource* a, ID3D11Resource* b);

} // extern "C"
