// BSTR allocation and the UTF-8 conversions of _bstr_t. A BSTR is the character array of a block
// that starts with its length in bytes (32 bits) and ends with a NUL character.
#include <comutil.h>
#include <oleauto.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

BSTR Allocate(UINT chars) {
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

void AppendUtf8(std::string& out, char32_t c) {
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

// Decodes UTF-8; each malformed sequence gives U+FFFD.
std::wstring DecodeUtf8(const char* s) {
  std::wstring out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    const unsigned char b = *p;
    int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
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
    out += wchar_t(c);
    p += extra + 1;
  }
  return out;
}

}  // namespace

extern "C" {

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz)
    return nullptr;
  return SysAllocStringLen(psz, UINT(std::wcslen(psz)));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  BSTR s = Allocate(ui);
  if (s && strIn)
    std::memcpy(s, strIn, size_t(ui) * sizeof(OLECHAR));
  return s;
}

void SysFreeString(BSTR bstrString) {
  if (bstrString)
    std::free(reinterpret_cast<char*>(bstrString) - sizeof(uint32_t));
}

UINT SysStringLen(BSTR pbstr) {
  if (!pbstr)
    return 0;
  uint32_t length;
  std::memcpy(&length, reinterpret_cast<char*>(pbstr) - sizeof(uint32_t), sizeof length);
  return length / sizeof(OLECHAR);
}

}  // extern "C"

namespace _com_util {

BSTR ConvertStringToBSTR(const char* pSrc) {
  if (!pSrc)
    return nullptr;
  const std::wstring wide = DecodeUtf8(pSrc);
  return SysAllocStringLen(wide.data(), UINT(wide.size()));
}

char* ConvertBSTRToString(BSTR pSrc) {
  if (!pSrc)
    return nullptr;
  std::string out;
  const UINT n = SysStringLen(pSrc);
  for (UINT i = 0; i < n; ++i)
    AppendUtf8(out, char32_t(pSrc[i]));
  char* result = new char[out.size() + 1];
  std::memcpy(result, out.c_str(), out.size() + 1);
  return result;
}

}  // namespace _com_util
