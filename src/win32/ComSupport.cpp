// The two conversions that comutil.h's _bstr_t calls and that MSVC's comsupp library provides;
// mingw-w64 declares them but ships no implementation. Built only for mingw-w64.
//
// As comsupp does: the ANSI code page, a null argument gives a null result, and the string is
// allocated with new[] because _bstr_t releases it with delete[].
#include <comutil.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <new>

namespace _com_util {

BSTR WINAPI ConvertStringToBSTR(const char* source)
{
    if (!source)
        return nullptr;
    size_t length = std::strlen(source);
    if (!length)
        return SysAllocStringLen(nullptr, 0);
    if (length > INT_MAX)
        _com_issue_error(E_INVALIDARG);

    int wideLength = MultiByteToWideChar(CP_ACP, 0, source, static_cast<int>(length), nullptr, 0);
    if (wideLength <= 0)
        _com_issue_error(HRESULT_FROM_WIN32(GetLastError()));
    BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(wideLength));
    if (!result)
        _com_issue_error(E_OUTOFMEMORY);
    MultiByteToWideChar(CP_ACP, 0, source, static_cast<int>(length), result, wideLength);
    return result;
}

char* WINAPI ConvertBSTRToString(BSTR source)
{
    if (!source)
        return nullptr;
    // A BSTR carries its length (in UTF-16 code units) and may hold embedded nulls; the result
    // is a C string, so the conversion keeps the terminator.
    int wideLength = static_cast<int>(SysStringLen(source)) + 1;
    int length = WideCharToMultiByte(CP_ACP, 0, source, wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        _com_issue_error(HRESULT_FROM_WIN32(GetLastError()));
    char* result = new (std::nothrow) char[length];
    if (!result)
        _com_issue_error(E_OUTOFMEMORY);
    WideCharToMultiByte(CP_ACP, 0, source, wideLength, result, length, nullptr, nullptr);
    return result;
}

} // namespace _com_util
