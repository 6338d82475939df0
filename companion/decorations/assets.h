// Where the overlay's data files are: relative asset paths of a layout resolve against the
// plug-in's data directory, never against the process's working directory.
#pragma once

#include <string>

namespace ov::decorations {

// $OV_DATA_DIR when set and not empty; else the data directory of the install layout, found
// relative to the plug-in's own file as it was when the plug-in was loaded (so that a moved
// install still finds it; the build tree has the same layout), on Windows also that of a flat
// application folder. A directory that is not there is an ERROR in GStreamer's log, once, naming
// where it was looked for; the install layout's is then returned, for the warnings of the files
// missing in it.
std::string DataDirectory();

// An absolute filename (g_path_is_absolute: on Windows a drive or UNC path too) as it is; a
// relative one (with or without a leading "./") inside DataDirectory().
std::string ResolveAssetPath(const std::string& filename);

} // namespace ov::decorations
