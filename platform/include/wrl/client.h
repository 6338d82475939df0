// Microsoft::WRL::ComPtr: the owning COM pointer of the platform stand-in.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "../unknwn.h"

namespace Microsoft {
namespace WRL {

// Keeps one COM reference per non-null pointer held and gives it back through Release when the
// holder is destroyed, reassigned or reset. Copies add a reference, while moves, Attach and Detach
// transfer one without touching the count. Most assignments build a temporary and swap with it, so
// the temporary's destructor drops the old reference. Taking the address with & yields a small
// proxy, whose conversions decide whether the held pointer is released before an out-parameter is
// filled.
template <class T>
class ComPtr;

namespace Details {
// What &comPtr gives: converts to T** (releasing what the pointer held first, so that an
// out-parameter never leaks) and to void**, as IID_PPV_ARGS needs.
template <class TComPtr>
class ComPtrRef {
public:
    using InterfaceType = typename TComPtr::InterfaceType;

    // Building the proxy releases nothing; the held reference goes only when a conversion to T**
    // or void** runs.
    explicit ComPtrRef(TComPtr* ptr) noexcept
        : ptr_(ptr)
    {
    }

    operator InterfaceType**() noexcept { return ptr_->ReleaseAndGetAddressOf(); }
    operator void**() const noexcept { return reinterpret_cast<void**>(ptr_->ReleaseAndGetAddressOf()); }
    // Leaves the held reference alone, so the As overload that takes a proxy can pass the ComPtr
    // on and let the other As release it.
    operator TComPtr*() noexcept { return ptr_; }
    // Lets the expression **(&p) in IID_PPV_ARGS name the interface type. It stands inside
    // __typeof__, so it is not evaluated and nothing is dereferenced, even for an empty p.
    InterfaceType* operator*() noexcept { return ptr_->Get(); }
    InterfaceType* const* GetAddressOf() const noexcept { return ptr_->GetAddressOf(); }
    InterfaceType** ReleaseAndGetAddressOf() noexcept { return ptr_->ReleaseAndGetAddressOf(); }

private:
    TComPtr* ptr_;
};
} // namespace Details

template <class T>
class ComPtr {
public:
    using InterfaceType = T;

    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept { }
    // Accepts only pointers that convert implicitly to T*, such as derived to base; other
    // interfaces need As. The caller keeps its own reference, since this adds another.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(U* other) noexcept
        : ptr_(other)
    {
        InternalAddRef();
    }
    ComPtr(const ComPtr& other) noexcept
        : ptr_(other.ptr_)
    {
        InternalAddRef();
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& other) noexcept
        : ptr_(other.Get())
    {
        InternalAddRef();
    }
    ComPtr(ComPtr&& other) noexcept
        : ptr_(other.ptr_)
    {
        other.ptr_ = nullptr;
    }
    // ComPtr<U> is a separate class with its own private members, hence Detach here instead of
    // direct access to ptr_.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(ComPtr<U>&& other) noexcept
        : ptr_(other.Detach())
    {
    }
    ~ComPtr() { InternalRelease(); }

    ComPtr& operator=(std::nullptr_t) noexcept
    {
        InternalRelease();
        return *this;
    }
    ComPtr& operator=(T* other) noexcept
    {
        // The temporary adds a reference to the new object before its destructor releases the old
        // one. With the old object at count 1 and the new one at 1, they end at 0 and 2.
        if (ptr_ != other)
            ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(const ComPtr& other) noexcept
    {
        if (ptr_ != other.ptr_)
            ComPtr(other).Swap(*this);
        return *this;
    }
    template <class U>
    ComPtr& operator=(const ComPtr<U>& other) noexcept
    {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        // Self-move keeps the pointer: the temporary empties this object, then the swap puts the
        // pointer back.
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    template <class U>
    ComPtr& operator=(ComPtr<U>&& other) noexcept
    {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }

    void Swap(ComPtr& other) noexcept { std::swap(ptr_, other.ptr_); }
    void Swap(ComPtr&& other) noexcept { std::swap(ptr_, other.ptr_); }

    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    T* Get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    Details::ComPtrRef<ComPtr<T>> operator&() noexcept { return Details::ComPtrRef<ComPtr<T>>(this); }

    T* const* GetAddressOf() const noexcept { return &ptr_; }
    // Exposes the slot without releasing it, which suits calls that read an array of one pointer.
    // For an out-parameter on a filled ComPtr, use ReleaseAndGetAddressOf, or the old reference is
    // lost.
    T** GetAddressOf() noexcept { return &ptr_; }
    T** ReleaseAndGetAddressOf() noexcept
    {
        InternalRelease();
        return &ptr_;
    }

    // Gives up ownership without releasing.
    T* Detach() noexcept
    {
        T* p = ptr_;
        ptr_ = nullptr;
        return p;
    }
    // Takes ownership of other's reference (no AddRef).
    void Attach(T* other) noexcept
    {
        if (ptr_ && ptr_ != other)
            ptr_->Release();
        ptr_ = other;
    }
    // Releases and clears; returns the count that Release returned (0 when empty).
    unsigned long Reset() noexcept
    {
        T* p = ptr_;
        ptr_ = nullptr;
        return p ? p->Release() : 0;
    }

    HRESULT CopyTo(T** ptr) const noexcept
    {
        if (!ptr)
            return E_POINTER;
        // An empty ComPtr is not an error here: the caller gets null and S_OK, unlike the overload
        // that takes an IID. Otherwise the caller owns the added reference.
        InternalAddRef();
        *ptr = ptr_;
        return S_OK;
    }
    HRESULT CopyTo(REFIID riid, void** ptr) const noexcept
    {
        if (!ptr)
            return E_POINTER;
        if (!ptr_) {
            *ptr = nullptr;
            return E_POINTER;
        }
        return ptr_->QueryInterface(riid, ptr);
    }
    template <class U>
    HRESULT CopyTo(U** ptr) const noexcept
    {
        return CopyTo(__uuidof(U), reinterpret_cast<void**>(ptr));
    }

    // QueryInterface into another ComPtr (which releases what it held first).
    template <class U>
    HRESULT As(ComPtr<U>* p) const noexcept
    {
        if (!p)
            return E_POINTER;
        if (!ptr_) {
            p->Reset();
            return E_POINTER;
        }
        return ptr_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(p->ReleaseAndGetAddressOf()));
    }
    template <class U>
    HRESULT As(Details::ComPtrRef<ComPtr<U>> p) const noexcept
    {
        return As(static_cast<ComPtr<U>*>(p));
    }
    HRESULT AsIID(REFIID riid, ComPtr<IUnknown>* p) const noexcept
    {
        if (!p)
            return E_POINTER;
        if (!ptr_) {
            p->Reset();
            return E_POINTER;
        }
        return ptr_->QueryInterface(riid, reinterpret_cast<void**>(p->ReleaseAndGetAddressOf()));
    }

private:
    void InternalAddRef() const noexcept
    {
        if (ptr_)
            ptr_->AddRef();
    }
    void InternalRelease() noexcept
    {
        T* p = ptr_;
        if (p) {
            // Cleared before Release, so code that runs during the object's destruction and
            // reaches this ComPtr finds it empty and cannot release twice.
            ptr_ = nullptr;
            p->Release();
        }
    }

    T* ptr_ = nullptr;
};

// Compares addresses, without asking for IUnknown, so pointers to different interfaces of one
// object may compare unequal.
template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) noexcept
{
    return a.Get() == b.Get();
}
template <class T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) noexcept
{
    return a.Get() == nullptr;
}
template <class T, class U>
bool operator==(const ComPtr<T>& a, U* b) noexcept
{
    return a.Get() == b;
}

} // namespace WRL
} // namespace Microsoft

// Overload for &comPtr; the raw-pointer version cannot deduce T from a proxy. Returning pp runs
// its void** conversion, which releases the old reference before the callee writes.
template <class T>
void** IID_PPV_ARGS_Helper(Microsoft::WRL::Details::ComPtrRef<T> pp)
{
    static_assert(std::is_base_of_v<IUnknown, typename T::InterfaceType>, "IID_PPV_ARGS needs a COM interface");
    return pp;
}
