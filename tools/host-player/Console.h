// Whole lines to stdout and stderr from any thread (figures from the main thread, errors from the
// library's bus threads), never interleaved.
#pragma once

#include <cstdarg>

namespace ov::host {

// MinGW-w64's C++ runtime prints through its own C99 printf (%zu, %lld), not msvcrt's, whose
// format rules GCC's "printf" would check there.
#ifdef __MINGW32__
#define OV_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define OV_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#endif

void PrintLine(const char* format, ...) OV_PRINTF_FORMAT(1, 2);
void PrintErrorLine(const char* format, ...) OV_PRINTF_FORMAT(1, 2);

} // namespace ov::host
