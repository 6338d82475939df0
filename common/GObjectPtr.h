// Owner of one reference of a plain GObject (sockets, addresses, cancellables, servers) that is
// not a GstObject: GRefPtr covers the GStreamer types, this covers the rest with g_object_unref.
#pragma once

#include <glib-object.h>

#include <memory>

namespace ov {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Takes over a reference the caller owns (transfer full).
template<typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

} // namespace ov
