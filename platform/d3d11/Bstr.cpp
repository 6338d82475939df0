// BSTR allocation, the UTF-8 conversions of _bstr_t and the message texts of _com_error. A BSTR
// is the character array of a block that starts with its length in bytes (32 bits) and ends with
// a NUL character. Its characters are UTF-16 code units, as on Windows, also where wchar_t has
// 32 bits: a character outside the Basic Multilingual Plane is stored as a surrogate pair.
#include <comdef.h>
#include <comutil.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

BSTR Allocate(UINT chars)
{
    const size_t bytes = size_t(chars) * sizeof(OLECHAR);
    if (bytes > 0x7ffffff0)
        return nullptr;
    void* block = std::calloc(1, sizeof(uint32_t) + bytes + sizeof(OLECHAR));
    if (!block)
        return nullptr;
    const uint32_t length = uint32_t(bytes);
    std::memcpy(block, &length, sizeof length);
    return reinterpret_cast<BSTR>(static_cast<char*>(block) + sizeof(uint32_t));
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::wstring& out, char32_t c)
{
    if (c < 0x10000) {
        out += wchar_t(c);
        return;
    }
    c -= 0x10000;
    out += wchar_t(0xD800 + (c >> 10));
    out += wchar_t(0xDC00 + (c & 0x3FF));
}

// Decodes UTF-8 into UTF-16 code units; each malformed sequence gives U+FFFD.
std::wstring DecodeUtf8(const char* s)
{
    std::wstring out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        const unsigned char b = *p;
        int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1
            : (b >> 4) == 0xE                      ? 2
            : (b >> 3) == 0x1E                     ? 3
                                                   : -1;
        if (extra < 0) {
            out += wchar_t(0xFFFD);
            ++p;
            continue;
        }
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        int i = 1;
        for (; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                break;
            c = (c << 6) | (p[i] & 0x3F);
        }
        if (i <= extra) {
            out += wchar_t(0xFFFD);
            p += i;
            continue;
        }
        AppendUtf16(out, c);
        p += extra + 1;
    }
    return out;
}

} // namespace

extern "C" {

BSTR SysAllocString(const OLECHAR* psz)
{
    if (!psz)
        return nullptr;
    return SysAllocStringLen(psz, UINT(std::wcslen(psz)));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    BSTR s = Allocate(ui);
    if (s && strIn)
        std::memcpy(s, strIn, size_t(ui) * sizeof(OLECHAR));
    return s;
}

void SysFreeString(BSTR bstrString)
{
    if (bstrString)
        std::free(reinterpret_cast<char*>(bstrString) - sizeof(uint32_t));
}

UINT SysStringLen(BSTR pbstr)
{
    if (!pbstr)
        return 0;
    uint32_t length;
    std::memcpy(&length, reinterpret_cast<char*>(pbstr) - sizeof(uint32_t), sizeof length);
    return length / sizeof(OLECHAR);
}

} // extern "C"

namespace _com_util {

BSTR ConvertStringToBSTR(const char* pSrc)
{
    if (!pSrc)
        return nullptr;
    const std::wstring wide = DecodeUtf8(pSrc);
    return SysAllocStringLen(wide.data(), UINT(wide.size()));
}

char* ConvertBSTRToString(BSTR pSrc)
{
    if (!pSrc)
        return nullptr;
    std::string out;
    const UINT n = SysStringLen(pSrc);
    for (UINT i = 0; i < n; ++i) {
        char32_t c = char32_t(pSrc[i]);
        // A high surrogate followed by a low one is one character; a lone surrogate is U+FFFD.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && char32_t(pSrc[i + 1]) >= 0xDC00 && char32_t(pSrc[i + 1]) < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(pSrc[i + 1]) - 0xDC00);
            ++i;
        }
        AppendUtf8(out, c);
    }
    char* result = new char[out.size() + 1];
    std::memcpy(result, out.c_str(), out.size() + 1);
    return result;
}

} // namespace _com_util

// The system's texts for the results the stand-in and its users meet, as FormatMessage gives
// them on an English system; anything else gets _com_error's own fallback text.
std::string D3D11StandinErrorMessageText(HRESULT hr, WORD wCode)
{
    struct Text {
        HRESULT result;
        const char* text;
    };
    static const Text kTexts[] = {
        { S_OK, "The operation completed successfully." },
        { E_NOTIMPL, "Not implemented" },
        { E_NOINTERFACE, "No such interface supported" },
        { E_POINTER, "Invalid pointer" },
        { E_ABORT, "Operation aborted" },
        { E_FAIL, "Unspecified error" },
        { E_UNEXPECTED, "Catastrophic failure" },
        { E_ACCESSDENIED, "Access is denied." },
        { E_HANDLE, "The handle is invalid." },
        { E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation." },
        { E_INVALIDARG, "The parameter is incorrect." },
        { DXGI_ERROR_DEVICE_REMOVED,
            "The GPU device instance has been suspended. Use GetDeviceRemovedReason to determine the "
            "appropriate action." },
    };
    for (const Text& entry : kTexts)
        if (entry.result == hr)
            return entry.text;
    char buffer[32];
    if (wCode)
        std::snprintf(buffer, sizeof buffer, "IDispatch error #%d", int(wCode));
    else
        std::snprintf(buffer, sizeof buffer, "Unknown error 0x%0lX", static_cast<unsigned long>(uint32_t(hr)));
    return buffer;
}
