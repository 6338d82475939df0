// The host and port of a "tcp://" address.
#include "GstOvTcpPipeline.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view url(reinterpret_cast<const char*>(data), size);
    if (auto address = GstOvTcpPipeline::ParseAddress(url)) {
        // The host is a part of the address after the prefix, never more.
        if (address->host.size() + 6 > url.size())
            __builtin_trap();
    }
    return 0;
}
