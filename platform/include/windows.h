// The subset of windows.h that the platform stand-in offers: basic types, HRESULTs, IUnknown,
// and the kernel handles that NT shared-texture handles are.
#pragma once

#include "windef.h"
#include "winerror.h"
#include "unknwn.h"

#define MAX_PATH 260

// Generic access rights, as handles take them.
#define GENERIC_READ (0x80000000L)
#define GENERIC_WRITE (0x40000000L)
#define GENERIC_EXECUTE (0x20000000L)
#define GENERIC_ALL (0x10000000L)

// The security attributes of a new handle; the stand-in keeps none (pass NULL).
typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

extern "C" {
// Closes a handle that IDXGIResource1::CreateSharedHandle made (the only kernel handles of the
// stand-in); FALSE for any other value, a handle closed already among them.
BOOL WINAPI CloseHandle(HANDLE hObject);
}
