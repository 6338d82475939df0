// ov-load-probe DIRECTORY LIBRARY [WORKING_DIRECTORY]: a host that loads the library by a relative
// name from DIRECTORY ("./LIBRARY"), then moves to WORKING_DIRECTORY, if given, and creates and
// disposes one window player. Prints "player" or "null".
#include "orvaneplayer.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3 || chdir(argv[1]) != 0)
        return 2;
    std::string name = std::string("./") + argv[2];
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    if (argc > 3 && chdir(argv[3]) != 0)
        return 2;
    auto createPlayer = reinterpret_cast<decltype(&CreatePlayer)>(dlsym(library, "CreatePlayer"));
    auto disposePlayer = reinterpret_cast<decltype(&DisposePlayer)>(dlsym(library, "DisposePlayer"));
    if (!createPlayer || !disposePlayer)
        return 2;
    PlayerHandle player = createPlayer(VideoSink, 0);
    std::printf("%s\n", player ? "player" : "null");
    disposePlayer(player);
    return 0;
}
