// ov-load-probe DIRECTORY LIBRARY [WORKING_DIRECTORY]: a host that loads the library by a relative
// name from DIRECTORY ("./LIBRARY"), then moves to WORKING_DIRECTORY, if given, and creates and
// disposes one window player. Prints "player" or "null". With OV_LOAD_PROBE_ADDRESS set, the
// player loads that address before it is disposed (and so makes the source's elements; nothing is
// played).
#include "orvaneplayer.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
    auto load = reinterpret_cast<decltype(&Load)>(dlsym(library, "Load"));
    if (!createPlayer || !disposePlayer || !load)
        return 2;
    PlayerHandle player = createPlayer(VideoSink, 0);
    std::printf("%s\n", player ? "player" : "null");
    if (const char* address = std::getenv("OV_LOAD_PROBE_ADDRESS"); player && address)
        load(player, address);
    disposePlayer(player);
    return 0;
}
