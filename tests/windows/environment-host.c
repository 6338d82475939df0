/*
 * environment-host: a host that sets OV_DATA_DIR with SetEnvironmentVariableW once it runs (after
 * its C runtime took its copy of the environment, before its first player), then plays a sensor
 * with decorations on for a few seconds in the player's own window. The check
 * wine.data_folder_from_host runs it from a flat folder whose data folder was moved elsewhere and
 * reads GStreamer's log: the companion must find the data through the variable.
 *
 *   environment-host.exe ADDRESS DATA-FOLDER|-
 */
#include "orvaneplayer.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

static void on_error(const char* message)
{
    printf("error: %s\n", message);
    fflush(stdout);
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: environment-host.exe ADDRESS DATA-FOLDER|-\n");
        return 2;
    }
    if (strcmp(argv[2], "-") != 0) {
        wchar_t folder[MAX_PATH];
        if (!MultiByteToWideChar(CP_UTF8, 0, argv[2], -1, folder, MAX_PATH)
            || !SetEnvironmentVariableW(L"OV_DATA_DIR", folder)) {
            fprintf(stderr, "environment-host: cannot set OV_DATA_DIR\n");
            return 1;
        }
        /* The C runtime's copy of the environment does not have it. */
        printf("OV_DATA_DIR set with SetEnvironmentVariableW; the C runtime's getenv sees %s\n",
            getenv("OV_DATA_DIR") ? getenv("OV_DATA_DIR") : "nothing");
    }
    PlayerHandle player = CreatePlayer(VideoSink, 0);
    if (!player) {
        fprintf(stderr, "environment-host: CreatePlayer failed\n");
        return 1;
    }
    SetErrorNotify(player, on_error);
    SetFrameSize(player, 320, 240);
    Load(player, argv[1]);
    EnableDecorations(player, 1);
    Play(player);
    Sleep(4000);
    Stop(player);
    DisposePlayer(player);
    printf("environment-host: played %s\n", argv[1]);
    return 0;
}
