#include "Console.h"

#include <cstdio>
#include <mutex>

namespace ov::host {

namespace {

std::mutex& ConsoleMutex()
{
    static std::mutex mutex;
    return mutex;
}

void PrintTo(FILE* stream, const char* format, va_list arguments)
{
    std::lock_guard<std::mutex> lock(ConsoleMutex());
    std::vfprintf(stream, format, arguments);
    std::fputc('\n', stream);
    // Line by line even into a pipe: scripts and tests read the figures as they come.
    std::fflush(stream);
}

} // namespace

void PrintLine(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    PrintTo(stdout, format, arguments);
    va_end(arguments);
}

void PrintErrorLine(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    PrintTo(stderr, format, arguments);
    va_end(arguments);
}

} // namespace ov::host
