// Build-time tool: writes the library's built-in decoration layout as a data file, which the
// overlay uses as its default "decoration-layout". One text, so file and library never differ.
//   ov-default-layout-generator OUTPUT.json
#include "DefaultDecorationLayout.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    size_t length = std::strlen(DefaultDecorationLayout);
    bool written = std::fwrite(DefaultDecorationLayout, 1, length, file) == length;
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
