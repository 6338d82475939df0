// Registers "d3d11decorationsoverlay" with a plug-in: called from the companion plug-in's init.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

gboolean ov_decorations_overlay_register(GstPlugin* plugin);

G_END_DECLS
