// Skipping a test whose elements are not built: the first missing factory names the reason.
#pragma once

#include <GRefPtr.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace ov::test {

// The first of the factories that GStreamer does not know, or "" when all are there.
inline std::string MissingFactory(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (!adoptGRef(gst_element_factory_find(name)))
            return name;
    }
    return {};
}

inline bool HaveFactories(std::initializer_list<const char*> names)
{
    return MissingFactory(names).empty();
}

} // namespace ov::test

#define OV_REQUIRE_FACTORIES(...)                                                                \
    do {                                                                                         \
        if (std::string missing = ::ov::test::MissingFactory({ __VA_ARGS__ }); !missing.empty()) \
            GTEST_SKIP() << "the element factory \"" << missing << "\" is not built";            \
    } while (0)
