// NT handles of shared textures (IDXGIResource1::CreateSharedHandle): kernel handles that the
// host owns and closes with CloseHandle. Each one keeps its texture alive until it is closed, and
// carries the access it was made with; a name makes the texture openable by name while the
// handle is open. Values are never reused and never meet those of legacy shared handles.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>

namespace ov_d3d11 {

class TextureStorage;

struct NtHandleTarget {
    std::shared_ptr<TextureStorage> storage;
    DWORD access;
};

namespace NtHandles {

// DXGI_ERROR_INVALID_CALL for no or unknown access rights or a name longer than MAX_PATH;
// DXGI_ERROR_NAME_ALREADY_EXISTS when an open handle has that name.
HRESULT Create(std::shared_ptr<TextureStorage> storage, DWORD access, LPCWSTR name, HANDLE* handle);
// What an open handle names; nothing for any other value.
std::optional<NtHandleTarget> Find(HANDLE handle);
// The texture of the open handle with that name (its access is the handle's).
std::optional<NtHandleTarget> FindByName(LPCWSTR name);
// False for a value that is no open NT handle.
bool Close(HANDLE handle);

// Whether an access mask (DXGI_SHARED_RESOURCE_* and generic rights) allows reading, writing.
bool Reads(DWORD access);
bool Writes(DWORD access);

} // namespace NtHandles

} // namespace ov_d3d11
