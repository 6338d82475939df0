/*
 * log-routing-host: the host guide's recipe for routing GStreamer's log into a host's own log,
 * built against dist/ alone (its GStreamer headers, import libraries and pkg-config files) by the
 * check dist.development and run under Wine by wine.log_routing.
 *
 * It initialises GStreamer itself, sends WARNING and ERROR lines to its own log (here stdout,
 * "host log: LEVEL file:line function: message") instead of stderr, and asks for a player on an
 * adapter LUID that no adapter has. Exit status 0 when CreatePlayer returned NULL and its ERROR
 * line reached the host's log.
 */
#include "orvaneplayer.h"

#include <gst/gst.h>
#include <stdio.h>

static int errorLines;

static void to_host_log(GstDebugCategory* category, GstDebugLevel level, const gchar* file, const gchar* function, gint line,
    GObject* object, GstDebugMessage* message, gpointer user_data)
{
    (void)category;
    (void)object;
    (void)user_data;
    if (level > GST_LEVEL_WARNING)
        return;
    if (level == GST_LEVEL_ERROR)
        ++errorLines;
    printf("host log: %s %s:%d %s: %s\n", gst_debug_level_get_name(level), file, line, function, gst_debug_message_get(message));
    fflush(stdout);
}

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    gst_debug_add_log_function(to_host_log, NULL, NULL);
    gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_set_default_threshold(GST_LEVEL_WARNING);

    PlayerHandle player = CreatePlayer(SharedTexture, -1);
    if (player) {
        DisposePlayer(player);
        printf("CreatePlayer made a player for LUID -1\n");
        return 1;
    }
    printf("CreatePlayer returned NULL; %d ERROR line%s in the host's log\n", errorLines, errorLines == 1 ? "" : "s");
    return errorLines > 0 ? 0 : 1;
}
