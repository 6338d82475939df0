/*
 * crash-host: a host that hands the library a player handle naming no player, so that the library
 * crashes inside its own code. The check (wine.crash_backtrace) runs it under Wine beside the
 * library's debug file and reads the backtrace that Wine's debugger prints: it must name the
 * library's functions with their source files and lines.
 */
#include "orvaneplayer.h"

#include <stdint.h>
#include <stdio.h>

int main(void)
{
    /* Not NULL, which every export ignores; an address in the first, never mapped page. */
    PlayerHandle bogus = (PlayerHandle)(uintptr_t)0x40;
    printf("crash-host: Play on a handle that names no player\n");
    fflush(stdout);
    Play(bogus);
    printf("crash-host: Play returned\n");
    return 0;
}
