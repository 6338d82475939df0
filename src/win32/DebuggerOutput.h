// Windows: the library's ERROR lines also go to the debugger output (OutputDebugStringA), where
// Visual Studio's Output window and DebugView show them, as Windows libraries report their
// failures. A GUI host has no console, so GStreamer's own log on stderr reaches nobody there.
#pragma once

namespace ov {

// At GStreamer's initialisation, once per process: adds the log function and, unless the host's
// GST_DEBUG already asks for them, turns on the ERROR lines of the library's category (they then
// also reach GStreamer's own log on stderr, as with GST_DEBUG=1).
void AddDebuggerOutput();

} // namespace ov
