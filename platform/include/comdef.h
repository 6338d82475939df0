// _com_error: the COM error exception, with its HRESULT and optional IErrorInfo.
#pragma once

#include "comutil.h"
#include "oaidl.h"
#include "unknwn.h"
#include "winerror.h"

#include <string>

// Stand-in only (Windows' _com_error asks FormatMessage instead): the text, plain ASCII, that
// _com_error::ErrorMessage() gives for an HRESULT and its dispatch code (0 when it is none).
std::string D3D11StandinErrorMessageText(HRESULT hr, WORD wCode);

class _com_error {
public:
    // Takes the caller's reference to perrinfo unless fAddRef is true, as on Windows.
    _com_error(HRESULT hr, IErrorInfo* perrinfo = nullptr, bool fAddRef = false) noexcept
        : hresult_(hr)
        , errorInfo_(perrinfo)
    {
        if (errorInfo_ && fAddRef)
            errorInfo_->AddRef();
    }
    _com_error(const _com_error& that) noexcept
        : hresult_(that.hresult_)
        , errorInfo_(that.errorInfo_)
    {
        if (errorInfo_)
            errorInfo_->AddRef();
    }
    _com_error& operator=(const _com_error& that) noexcept
    {
        if (this != &that) {
            if (that.errorInfo_)
                that.errorInfo_->AddRef();
            if (errorInfo_)
                errorInfo_->Release();
            hresult_ = that.hresult_;
            errorInfo_ = that.errorInfo_;
            message_.clear();
        }
        return *this;
    }
    virtual ~_com_error()
    {
        if (errorInfo_)
            errorInfo_->Release();
    }

    HRESULT Error() const noexcept { return hresult_; }
    WORD WCode() const noexcept { return (hresult_ & 0xFFFF0000) == 0x80040000 ? WORD(hresult_ - 0x80040200) : 0; }
    // A new reference to the error information, or null.
    IErrorInfo* ErrorInfo() const noexcept
    {
        if (errorInfo_)
            errorInfo_->AddRef();
        return errorInfo_;
    }
    // The error information's description; empty without error information.
    _bstr_t Description() const
    {
        BSTR text = nullptr;
        if (errorInfo_ && FAILED(errorInfo_->GetDescription(&text)))
            text = nullptr;
        return _bstr_t(text, false);
    }
    _bstr_t Source() const
    {
        BSTR text = nullptr;
        if (errorInfo_ && FAILED(errorInfo_->GetSource(&text)))
            text = nullptr;
        return _bstr_t(text, false);
    }
    // The system's message text for the HRESULT, as FormatMessage gives it (without the line
    // break at its end); "IDispatch error #N" for a dispatch code, "Unknown error 0x%0lX" for a
    // code the system has no text for. TCHAR: char unless UNICODE, as on Windows.
    const TCHAR* ErrorMessage() const noexcept
    {
        if (message_.empty()) {
            const std::string text = D3D11StandinErrorMessageText(hresult_, WCode());
            message_.assign(text.begin(), text.end());
        }
        return message_.c_str();
    }

private:
    HRESULT hresult_;
    IErrorInfo* errorInfo_;
    mutable std::basic_string<TCHAR> message_;
};

[[noreturn]] inline void _com_raise_error(HRESULT hr, IErrorInfo* perrinfo = nullptr)
{
    throw _com_error(hr, perrinfo);
}
[[noreturn]] inline void _com_issue_error(HRESULT hr) { _com_raise_error(hr); }
[[noreturn]] inline void _com_issue_errorex(HRESULT hr, IUnknown*, REFIID) { _com_raise_error(hr); }
