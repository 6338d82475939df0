#include "NtHandles.h"

#include <dxgi1_2.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "Log.h"
#include "Texture.h"

namespace ov_d3d11 {
namespace {

constexpr DWORD kReadRights = DWORD(DXGI_SHARED_RESOURCE_READ) | DWORD(GENERIC_READ) | DWORD(GENERIC_ALL);
constexpr DWORD kWriteRights = DWORD(DXGI_SHARED_RESOURCE_WRITE) | DWORD(GENERIC_WRITE) | DWORD(GENERIC_ALL);
constexpr DWORD kKnownRights = kReadRights | kWriteRights | DWORD(GENERIC_EXECUTE);

struct Entry {
    NtHandleTarget target;
    std::wstring name;
};

struct Table {
    std::mutex mutex;
    // Small values on a 4-byte step, as process handles are; legacy handles start at 0x40000000.
    uintptr_t next = 0x104;
    std::unordered_map<uintptr_t, Entry> handles;
    std::unordered_map<std::wstring, uintptr_t> names;
};

Table& Handles()
{
    static Table* table = new Table(); // outlives every handle a host leaves open
    return *table;
}

} // namespace

namespace NtHandles {

bool Reads(DWORD access) { return access & kReadRights; }
bool Writes(DWORD access) { return access & kWriteRights; }

HRESULT Create(std::shared_ptr<TextureStorage> storage, DWORD access, LPCWSTR name, HANDLE* handle)
{
    if (!access || (access & ~kKnownRights)) {
        Warn("IDXGIResource1::CreateSharedHandle: access 0x%08x is not DXGI_SHARED_RESOURCE_READ, _WRITE or generic "
             "rights",
            access);
        return DXGI_ERROR_INVALID_CALL;
    }
    // An empty name is no name.
    const bool named = name && *name;
    std::wstring text = named ? std::wstring(name) : std::wstring();
    if (text.size() > MAX_PATH) {
        Warn("IDXGIResource1::CreateSharedHandle: the name is longer than MAX_PATH characters");
        return DXGI_ERROR_INVALID_CALL;
    }
    Table& table = Handles();
    std::lock_guard lock(table.mutex);
    if (named && table.names.count(text))
        return DXGI_ERROR_NAME_ALREADY_EXISTS;
    const uintptr_t value = table.next;
    table.next += 4;
    table.handles.emplace(value, Entry { NtHandleTarget { std::move(storage), access }, text });
    if (named)
        table.names.emplace(std::move(text), value);
    *handle = reinterpret_cast<HANDLE>(value);
    return S_OK;
}

std::optional<NtHandleTarget> Find(HANDLE handle)
{
    Table& table = Handles();
    std::lock_guard lock(table.mutex);
    auto it = table.handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.handles.end())
        return std::nullopt;
    return it->second.target;
}

std::optional<NtHandleTarget> FindByName(LPCWSTR name)
{
    if (!name || !*name)
        return std::nullopt;
    Table& table = Handles();
    std::lock_guard lock(table.mutex);
    auto named = table.names.find(name);
    if (named == table.names.end())
        return std::nullopt;
    return table.handles.at(named->second).target;
}

bool Close(HANDLE handle)
{
    std::shared_ptr<TextureStorage> released;
    Table& table = Handles();
    {
        std::lock_guard lock(table.mutex);
        auto it = table.handles.find(reinterpret_cast<uintptr_t>(handle));
        if (it == table.handles.end())
            return false;
        if (!it->second.name.empty())
            table.names.erase(it->second.name);
        // The texture may go with its last handle: outside the table's lock.
        released = std::move(it->second.target.storage);
        table.handles.erase(it);
    }
    return true;
}

} // namespace NtHandles

} // namespace ov_d3d11

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject)
{
    if (ov_d3d11::NtHandles::Close(hObject))
        return TRUE;
    ov_d3d11::Warn("CloseHandle: %p is no open handle", hObject);
    return FALSE;
}
