// _bstr_t: a shared, reference-counted BSTR wrapper that converts to wide and 8-bit text.
// The 8-bit form is UTF-8. A BSTR holds UTF-16 code units, one per OLECHAR, as on Windows: a
// character outside the Basic Multilingual Plane takes two (a surrogate pair), and length()
// counts code units.
#pragma once

#include <memory>
#include <string>

#include "oleauto.h"

namespace _com_util {
// A new BSTR from UTF-8 text (null for null); free it with SysFreeString.
BSTR ConvertStringToBSTR(const char* pSrc);
// A new UTF-8 string from a BSTR (null for null); free it with delete[].
char* ConvertBSTRToString(BSTR pSrc);
} // namespace _com_util

class _bstr_t {
public:
    _bstr_t() noexcept = default;
    _bstr_t(const char* s)
        : data_(s ? std::make_shared<Data>(_com_util::ConvertStringToBSTR(s)) : nullptr)
    {
    }
    _bstr_t(const wchar_t* s)
        : data_(s ? std::make_shared<Data>(SysAllocString(s)) : nullptr)
    {
    }
    // With fCopy false the wrapper takes ownership of bstr.
    _bstr_t(BSTR bstr, bool fCopy)
        : data_(bstr ? std::make_shared<Data>(fCopy ? SysAllocString(bstr) : bstr) : nullptr)
    {
    }

    operator const wchar_t*() const noexcept { return data_ ? data_->wide : nullptr; }
    operator wchar_t*() const noexcept { return data_ ? data_->wide : nullptr; }
    operator const char*() const { return data_ ? data_->Narrow() : nullptr; }
    operator char*() const { return data_ ? data_->Narrow() : nullptr; }
    bool operator!() const noexcept { return !data_ || !data_->wide; }

    unsigned int length() const noexcept { return data_ ? SysStringLen(data_->wide) : 0; }
    BSTR copy(bool fCopy = true) const { return data_ ? (fCopy ? SysAllocString(data_->wide) : data_->wide) : nullptr; }
    BSTR* GetAddress()
    {
        data_ = std::make_shared<Data>(nullptr);
        return &data_->wide;
    }
    BSTR GetBSTR() const noexcept { return data_ ? data_->wide : nullptr; }
    void Attach(BSTR s) { data_ = std::make_shared<Data>(s); }
    BSTR Detach()
    {
        BSTR s = data_ ? data_->wide : nullptr;
        if (data_)
            data_->wide = nullptr;
        data_.reset();
        return s;
    }

private:
    struct Data {
        explicit Data(BSTR b)
            : wide(b)
        {
        }
        ~Data()
        {
            SysFreeString(wide);
            delete[] narrow;
        }
        Data(const Data&) = delete;
        Data& operator=(const Data&) = delete;
        char* Narrow()
        {
            if (!narrow && wide)
                narrow = _com_util::ConvertBSTRToString(wide);
            return narrow;
        }
        BSTR wide = nullptr;
        char* narrow = nullptr;
    };
    std::shared_ptr<Data> data_;
};
