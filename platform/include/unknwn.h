// IUnknown, interface identifiers, __uuidof and IID_PPV_ARGS of the platform stand-in.
//
// Every interface names its identifier with OV_STANDIN_DEFINE_IID after its declaration; that
// defines the IID_<name> constant and what __uuidof(<name>) returns. __uuidof takes a type or an
// expression, as it does on Windows.
#pragma once

#include <type_traits>

#include "windef.h"
#include "winerror.h"

namespace ov_standin {
template <class T>
struct UuidTraits; // specialised by OV_STANDIN_DEFINE_IID for every interface

template <class T>
constexpr const IID& UuidOf()
{
    return UuidTraits<std::remove_cv_t<std::remove_reference_t<T>>>::value;
}
} // namespace ov_standin

#define __uuidof(x) (::ov_standin::UuidOf<__typeof__(x)>())

#define OV_STANDIN_DEFINE_IID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)           \
    inline constexpr IID IID_##name = { l, w1, w2, { b1, b2, b3, b4, b5, b6, b7, b8 } }; \
    template <>                                                                          \
    struct ov_standin::UuidTraits<name> {                                                \
        static constexpr const IID& value = IID_##name;                                  \
    };

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

    template <class Q>
    HRESULT STDMETHODCALLTYPE QueryInterface(Q** pp)
    {
        return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
    }

protected:
    ~IUnknown() = default; // objects are destroyed through Release only
};
OV_STANDIN_DEFINE_IID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

template <class T>
void** IID_PPV_ARGS_Helper(T** pp)
{
    static_assert(std::is_base_of_v<IUnknown, T>, "IID_PPV_ARGS needs a COM interface");
    return reinterpret_cast<void**>(pp);
}

#define IID_PPV_ARGS(ppType) __uuidof(**(ppType)), IID_PPV_ARGS_Helper(ppType)
