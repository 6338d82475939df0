/*
 * Formats printf-style messages into a fixed buffer and writes them to stderr; a process-wide
 * atomic counter cuts off warnings past a limit, while critical lines bypass it.
 */
#include "Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace ov_d3d11 {
namespace {
constexpr unsigned kMaxWarnings = 200;
std::atomic<unsigned> warnings { 0 };

void Print(const char* level, const char* format, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    fprintf(stderr, "d3d11-standin %s: %s\n", level, text);
}
} // namespace

void Warn(const char* format, ...)
{
    // fetch_add returns the old count, so calls 0 to 199 print, call 200 prints the closing notice
    // once, and later ones return.
    const unsigned n = warnings.fetch_add(1, std::memory_order_relaxed);
    if (n > kMaxWarnings)
        return;
    if (n == kMaxWarnings) {
        fprintf(stderr, "d3d11-standin WARNING: too many warnings, no more are printed\n");
        return;
    }
    va_list args;
    va_start(args, format);
    Print("WARNING", format, args);
    va_end(args);
}

void Critical(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Print("CRITICAL", format, args);
    va_end(args);
}

} // namespace ov_d3d11
