// The IUnknown and private-data plumbing that the stand-in's COM classes share. Each class
// still answers QueryInterface itself, as only it knows its interfaces.
#pragma once

#include <atomic>

#include "PrivateData.h"

namespace ov_d3d11 {

// GetPrivateData, SetPrivateData and SetPrivateDataInterface of every interface in
// `Interfaces` (Direct3D 11 device children and DXGI objects declare them alike), on one store.
template <class... Interfaces>
class WithPrivateData : public Interfaces... {
public:
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) override
    {
        return privateData_.Get(guid, pDataSize, pData);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) override
    {
        return privateData_.Set(guid, DataSize, pData);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) override
    {
        return privateData_.SetInterface(guid, pData);
    }

private:
    PrivateData privateData_;
};

// A COM object with a reference count of its own (1 when made) that deletes itself when the
// count reaches 0.
template <class... Interfaces>
class ComObject : public WithPrivateData<Interfaces...> {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

protected:
    ComObject() = default;
    // Virtual so that Release runs the class's own (private) destructor.
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> refs_ { 1 };
};

} // namespace ov_d3d11
