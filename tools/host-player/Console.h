// Whole lines to stdout and stderr from any thread (figures from the main thread, errors from the
// library's bus threads), never interleaved.
#pragma once

#include <cstdarg>

namespace ov::host {

void PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintErrorLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace ov::host
