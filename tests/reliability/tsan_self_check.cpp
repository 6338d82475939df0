// Proves that scripts/tsan.sh sees what it must and only that: run with "racy", two threads write
// one counter without a lock and the sanitizer must report it; run with "locked", the same writes
// under GST_OBJECT_LOCK (a GMutex inside GLib), a GstMiniObject's reference handed across threads
// and a bus watch's user data must produce no report.
#include <gst/gst.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

int counter = 0;

gboolean OnMessage(GstBus*, GstMessage*, gpointer data)
{
    ++*static_cast<int*>(data);
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv)
{
    const bool racy = argc > 1 && !std::strcmp(argv[1], "racy");
    gst_init(&argc, &argv);

    GstObject* object = GST_OBJECT(gst_object_ref_sink(gst_bin_new("lock")));
    auto writer = [&] {
        for (int i = 0; i < 1000; ++i) {
            if (!racy)
                GST_OBJECT_LOCK(object);
            ++counter;
            if (!racy)
                GST_OBJECT_UNLOCK(object);
        }
    };
    std::thread first(writer), second(writer);
    first.join();
    second.join();

    // A buffer read on one thread and freed on another, after the first dropped its reference.
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 64, nullptr);
    gst_buffer_memset(buffer, 0, 1, 64);
    gst_buffer_ref(buffer);
    std::thread user([buffer] {
        guint8 bytes[64];
        gst_buffer_extract(buffer, 0, bytes, sizeof bytes);
        gst_buffer_unref(buffer);
    });
    user.join();
    gst_buffer_unref(buffer);

    // A bus watch's data used by a dispatch on another thread, then freed by the remover.
    GstBus* bus = gst_bus_new();
    auto* seen = new int(0);
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    gst_bus_add_watch_full(bus, G_PRIORITY_DEFAULT, OnMessage, seen, [](gpointer data) { delete static_cast<int*>(data); });
    g_main_context_pop_thread_default(context);
    gst_bus_post(bus, gst_message_new_application(nullptr, gst_structure_new_empty("ping")));
    std::thread dispatcher([context] { g_main_context_iteration(context, TRUE); });
    dispatcher.join();
    gst_bus_remove_watch(bus);
    gst_object_unref(bus);
    g_main_context_unref(context);

    gst_object_unref(object);
    std::printf("tsan self-check (%s): counter %d\n", racy ? "racy" : "locked", counter);
    return 0;
}
