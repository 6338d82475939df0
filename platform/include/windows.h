// The subset of windows.h that the platform stand-in offers: basic types, HRESULTs, IUnknown.
#pragma once

#include "windef.h"
#include "winerror.h"
#include "unknwn.h"
