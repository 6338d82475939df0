// _com_error: the COM error exception, with its HRESULT and optional IErrorInfo.
#pragma once

#include "comutil.h"
#include "oaidl.h"
#include "unknwn.h"

class _com_error {
 public:
  // Takes the caller's reference to perrinfo unless fAddRef is true, as on Windows.
  _com_error(HRESULT hr, IErrorInfo* perrinfo = nullptr, bool fAddRef = false) noexcept
      : hresult_(hr), errorInfo_(perrinfo) {
    if (errorInfo_ && fAddRef)
      errorInfo_->AddRef();
  }
  _com_error(const _com_error& that) noexcept : hresult_(that.hresult_), errorInfo_(that.errorInfo_) {
    if (errorInfo_)
      errorInfo_->AddRef();
  }
  _com_error& operator=(const _com_error& that) noexcept {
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
  virtual ~_com_error() {
    if (errorInfo_)
      errorInfo_->Release();
  }

  HRESULT Error() const noexcept { return hresult_; }
  WORD WCode() const noexcept { return (hresult_ & 0xFFFF0000) == 0x80040000 ? WORD(hresult_ - 0x80040200) : 0; }
  // A new reference to the error information, or null.
  IErrorInfo* ErrorInfo() const noexcept {
    if (errorInfo_)
      errorInfo_->AddRef();
    return errorInfo_;
  }
  // The error information's description; empty without error information.
  _bstr_t Description() const {
    BSTR text = nullptr;
    if (errorInfo_ && FAILED(errorInfo_->GetDescription(&text)))
      text = nullptr;
    return _bstr_t(text, false);
  }
  _bstr_t Source() const {
    BSTR text = nullptr;
    if (errorInfo_ && FAILED(errorInfo_->GetSource(&text)))
      text = nullptr;
    return _bstr_t(text, false);
  }
  // A text for the HRESULT, such as "Unknown error 0x80004005".
  const wchar_t* ErrorMessage() const {
    if (message_.empty()) {
      wchar_t buf[64];
      swprintf(buf, 64, L"Unknown error 0x%08X", static_cast<unsigned>(hresult_));
      message_ = buf;
    }
    return message_.c_str();
  }

 private:
  HRESULT hresult_;
  IErrorInfo* errorInfo_;
  mutable std::wstring message_;
};

[[noreturn]] inline void _com_raise_error(HRESULT hr, IErrorInfo* perrinfo = nullptr) {
  throw _com_error(hr, perrinfo);
}
[[noreturn]] inline void _com_issue_error(HRESULT hr) { _com_raise_error(hr); }
[[noreturn]] inline void _com_issue_errorex(HRESULT hr, IUnknown*, REFIID) { _com_raise_error(hr); }
