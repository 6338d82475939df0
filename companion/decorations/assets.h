// Where the overlay's data files are: relative asset paths of a layout resolve against the
// plug-in's data directory, never against the process's working directory.
#pragma once

#include <string>

namespace ov::decorations {

// $OV_DATA_DIR when set and not empty; else, for the plug-in in the build tree, the build
// tree's data directory; else the data directory of the install layout, found relative to the
// plug-in's own file as it was when the plug-in was loaded (so that a moved install still finds
// it); else, on Linux only, the data directory the plug-in was built for.
std::string DataDirectory();

// An absolute filename (g_path_is_absolute: on Windows a drive or UNC path too) as it is; a
// relative one (with or without a leading "./") inside DataDirectory().
std::string ResolveAssetPath(const std::string& filename);

} // namespace ov::decorations
