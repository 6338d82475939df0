// The private data that every Direct3D 11 and DXGI object carries (SetPrivateData and friends).
#pragma once

#include <unknwn.h>
#include <wrl/client.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace ov_d3d11 {

// A list of entries keyed by GUID, each holding either a copy of bytes or a counted COM reference,
// with one mutex around every public call. Both setters remove the old entry first, so a GUID
// occurs at most once.
class PrivateData {
public:
    PrivateData() = default;
    PrivateData(const PrivateData&) = delete;
    PrivateData& operator=(const PrivateData&) = delete;
    ~PrivateData() = default;

    HRESULT Get(REFGUID guid, UINT* pDataSize, void* pData)
    {
        if (!pDataSize)
            return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        Entry* e = Find(guid);
        if (!e) {
            *pDataSize = 0;
            return DXGI_ERROR_NOT_FOUND;
        }
        const UINT size = e->object ? UINT(sizeof(IUnknown*)) : UINT(e->bytes.size());
        if (!pData) {
            *pDataSize = size;
            return S_OK;
        }
        // Nothing is copied into a buffer that is too small; the needed size goes back instead. A
        // 16-byte entry read with *pDataSize 8 sets it to 16.
        if (*pDataSize < size) {
            *pDataSize = size;
            return DXGI_ERROR_MORE_DATA;
        }
        *pDataSize = size;
        if (e->object) {
            IUnknown* object = e->object.Get();
            object->AddRef(); // the caller owns the reference it reads
            std::memcpy(pData, &object, sizeof(IUnknown*));
        } else if (size) {
            std::memcpy(pData, e->bytes.data(), size);
        }
        return S_OK;
    }

    // DataSize 0 or pData null removes the entry.
    HRESULT Set(REFGUID guid, UINT dataSize, const void* pData)
    {
        std::lock_guard lock(mutex_);
        Remove(guid);
        if (!dataSize || !pData)
            return S_OK;
        Entry e { guid, {}, nullptr };
        e.bytes.assign(static_cast<const BYTE*>(pData), static_cast<const BYTE*>(pData) + dataSize);
        entries_.push_back(std::move(e));
        return S_OK;
    }

    HRESULT SetInterface(REFGUID guid, const IUnknown* object)
    {
        std::lock_guard lock(mutex_);
        Remove(guid);
        if (!object)
            return S_OK;
        // The ComPtr takes its own reference and drops it when the entry is removed or replaced.
        // The cast is needed because AddRef is not const.
        entries_.push_back(Entry { guid, {}, const_cast<IUnknown*>(object) });
        return S_OK;
    }

private:
    struct Entry {
        GUID guid;
        std::vector<BYTE> bytes;
        Microsoft::WRL::ComPtr<IUnknown> object;
    };
    // The caller holds mutex_. The pointer leads into entries_, so it is good only until the
    // vector next changes.
    Entry* Find(REFGUID guid)
    {
        for (Entry& e : entries_)
            if (IsEqualGUID(e.guid, guid))
                return &e;
        return nullptr;
    }
    void Remove(REFGUID guid)
    {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (IsEqualGUID(it->guid, guid)) {
                // erase invalidates the iterator, so the loop must end here; uniqueness of the
                // GUID means no second match is missed.
                entries_.erase(it);
                return;
            }
        }
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
};

} // namespace ov_d3d11
