#include "assets.h"

#include <cstdlib>
#include <string_view>

#ifndef OV_DECORATIONS_DATA_DIR
#error "OV_DECORATIONS_DATA_DIR: the installed data directory, set by the build"
#endif

namespace ov::decorations {

std::string DataDirectory()
{
    if (const char* fromEnvironment = std::getenv("OV_DATA_DIR"); fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    return OV_DECORATIONS_DATA_DIR;
}

std::string ResolveAssetPath(const std::string& filename)
{
    if (!filename.empty() && filename.front() == '/')
        return filename;
    std::string_view relative = filename;
    while (relative.substr(0, 2) == "./")
        relative.remove_prefix(2);
    std::string path = DataDirectory();
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += relative;
    return path;
}

} // namespace ov::decorations
