// BSTR strings of the platform stand-in: length-prefixed wide strings owned by the
// Sys*String functions.
#pragma once

#include "windef.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* BSTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* LPOLESTR;

extern "C" {
// Returns a new BSTR holding a copy of psz (null for a null psz or when out of memory).
BSTR SysAllocString(const OLECHAR* psz);
// Returns a new BSTR of ui characters copied from strIn, or zeroed when strIn is null.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// Frees a BSTR made by SysAllocString*; null is allowed.
void SysFreeString(BSTR bstrString);
// Length in characters, without the terminating NUL; 0 for null.
UINT SysStringLen(BSTR pbstr);
}
