// The player library, loaded at run time with GModule (dlopen, or LoadLibrary on Windows) and its
// ten exports looked up by name, the way a Windows host uses LoadLibrary and GetProcAddress.
#pragma once

#include "orvaneplayer.h"

#include <gmodule.h>

#include <string>

namespace ov::host {

class PlayerLibrary {
public:
    // Loads `path`, or with an empty path the first of: the library of this program's own install
    // (the install layout's library directory, relative to the program; the build tree has the
    // same layout); the library beside this program; the library through the loader's own search. The library is liborvaneplayer.so.MAJOR, on
    // Windows orvaneplayer.dll. On failure `error` says why and the result is not loaded.
    static PlayerLibrary Open(const std::string& path, std::string& error);

    // The library is never unloaded: it initialised GStreamer, which stays initialised (and
    // may keep threads of its own) until the process ends.

    bool IsLoaded() const { return m_module; }
    const std::string& Path() const { return m_path; }
    // GStreamer's version string as the loaded library's GStreamer gives it; empty if unknown.
    std::string GStreamerVersion() const;

    decltype(&::CreatePlayer) CreatePlayer { nullptr };
    decltype(&::DisposePlayer) DisposePlayer { nullptr };
    decltype(&::Load) Load { nullptr };
    decltype(&::Play) Play { nullptr };
    decltype(&::Stop) Stop { nullptr };
    decltype(&::SetFrameSize) SetFrameSize { nullptr };
    decltype(&::SetFrameNotify) SetFrameNotify { nullptr };
    decltype(&::SetErrorNotify) SetErrorNotify { nullptr };
    decltype(&::RenderFrame) RenderFrame { nullptr };
    decltype(&::EnableDecorations) EnableDecorations { nullptr };

private:
    bool Resolve(std::string& error);

    GModule* m_module { nullptr };
    std::string m_path;
};

} // namespace ov::host
