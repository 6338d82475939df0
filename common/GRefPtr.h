// Owning smart pointers for GStreamer and GLib references.
//
// GRefPtr<T> holds one reference of a reference-counted GStreamer/GLib type. The one ownership
// rule: construction from a raw pointer always takes a reference of its own (and sinks a
// floating object: that is how an element from gst_element_factory_make becomes ours);
// adoptGRef() is the one way to take over a reference the caller already owns ("transfer
// full"). Adopting a floating object is refused in every build: a critical log line in the
// OV_OWNERSHIP_LOG_DOMAIN domain (a test failure in the test suites), and the object is sunk
// instead, so that ownership stays right.
//
// Plain GObjects that are not GstObjects (sockets, addresses, servers) are covered too: a unit
// that uses one names its type once with OV_DEFINE_GOBJECT_REF(Type) after including its header.
//
// GUniquePtr<T> owns a boxed value that is not reference counted (structures, strings,
// errors) and frees it with the type's own free function.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <utility>

// The log domain of ownership errors; the test suites turn each such line into a test failure.
#define OV_OWNERSHIP_LOG_DOMAIN "OvOwnership"

// GStreamer's Direct3D 11 library types, declared as its gstd3d11_fwd.h declares them: a pointer is
// all GRefPtr needs, so this header includes none of the platform's.
typedef struct _GstD3D11Device GstD3D11Device;
typedef struct _GstD3D11BufferPool GstD3D11BufferPool;
typedef struct _GstD3D11Allocator GstD3D11Allocator;

namespace ov {

template <typename T>
struct GRefTraits;

#define OV_DEFINE_GST_OBJECT_REF(Type)                                                   \
    template <>                                                                          \
    struct GRefTraits<Type> {                                                            \
        static Type* ref(Type* p) { return static_cast<Type*>(gst_object_ref_sink(p)); } \
        static void unref(Type* p) { gst_object_unref(p); }                              \
        static bool isFloating(Type* p) { return g_object_is_floating(p); }              \
    };

#define OV_DEFINE_MINI_OBJECT_REF(Type)                                                                             \
    template <>                                                                                                     \
    struct GRefTraits<Type> {                                                                                       \
        static Type* ref(Type* p) { return reinterpret_cast<Type*>(gst_mini_object_ref(GST_MINI_OBJECT_CAST(p))); } \
        static void unref(Type* p) { gst_mini_object_unref(GST_MINI_OBJECT_CAST(p)); }                              \
        static bool isFloating(Type*) { return false; }                                                             \
    };

OV_DEFINE_GST_OBJECT_REF(GstObject)
OV_DEFINE_GST_OBJECT_REF(GstElement)
OV_DEFINE_GST_OBJECT_REF(GstBin)
OV_DEFINE_GST_OBJECT_REF(GstPipeline)
OV_DEFINE_GST_OBJECT_REF(GstPad)
OV_DEFINE_GST_OBJECT_REF(GstBus)
OV_DEFINE_GST_OBJECT_REF(GstClock)
OV_DEFINE_GST_OBJECT_REF(GstAllocator)
OV_DEFINE_GST_OBJECT_REF(GstBufferPool)
OV_DEFINE_GST_OBJECT_REF(GstElementFactory)
OV_DEFINE_GST_OBJECT_REF(GstPluginFeature)
OV_DEFINE_GST_OBJECT_REF(GstD3D11Device)
OV_DEFINE_GST_OBJECT_REF(GstD3D11BufferPool)
OV_DEFINE_GST_OBJECT_REF(GstD3D11Allocator)

OV_DEFINE_MINI_OBJECT_REF(GstCaps)
OV_DEFINE_MINI_OBJECT_REF(GstBuffer)
OV_DEFINE_MINI_OBJECT_REF(GstBufferList)
OV_DEFINE_MINI_OBJECT_REF(GstSample)
OV_DEFINE_MINI_OBJECT_REF(GstMessage)
OV_DEFINE_MINI_OBJECT_REF(GstQuery)
OV_DEFINE_MINI_OBJECT_REF(GstEvent)
OV_DEFINE_MINI_OBJECT_REF(GstContext)
OV_DEFINE_MINI_OBJECT_REF(GstMemory)

template <>
struct GRefTraits<GMainLoop> {
    static GMainLoop* ref(GMainLoop* p) { return g_main_loop_ref(p); }
    static void unref(GMainLoop* p) { g_main_loop_unref(p); }
    static bool isFloating(GMainLoop*) { return false; }
};

template <>
struct GRefTraits<GMainContext> {
    static GMainContext* ref(GMainContext* p) { return g_main_context_ref(p); }
    static void unref(GMainContext* p) { g_main_context_unref(p); }
    static bool isFloating(GMainContext*) { return false; }
};

template <>
struct GRefTraits<GSource> {
    static GSource* ref(GSource* p) { return g_source_ref(p); }
    static void unref(GSource* p) { g_source_unref(p); }
    static bool isFloating(GSource*) { return false; }
};

#undef OV_DEFINE_GST_OBJECT_REF
#undef OV_DEFINE_MINI_OBJECT_REF

// For plain GObject types, in the unit that uses them (at namespace scope, outside ov).
#define OV_DEFINE_GOBJECT_REF(Type)                                                    \
    template <>                                                                        \
    struct ov::GRefTraits<Type> {                                                      \
        static Type* ref(Type* p) { return static_cast<Type*>(g_object_ref_sink(p)); } \
        static void unref(Type* p) { g_object_unref(p); }                              \
        static bool isFloating(Type* p) { return g_object_is_floating(p); }            \
    };

enum class AdoptTag {
    Adopt
};

template <typename T>
class GRefPtr {
public:
    GRefPtr() = default;
    GRefPtr(std::nullptr_t) { }
    // Takes a reference of its own; a floating GstObject is sunk.
    explicit GRefPtr(T* p)
        : m_ptr(p ? GRefTraits<T>::ref(p) : nullptr)
    {
    }
    GRefPtr(T* p, AdoptTag)
        : m_ptr(p)
    {
        if (G_UNLIKELY(p && GRefTraits<T>::isFloating(p))) {
            g_log(OV_OWNERSHIP_LOG_DOMAIN, G_LOG_LEVEL_CRITICAL,
                "ov::adoptGRef: refusing to adopt a floating reference; it is sunk instead (take it with GRefPtr(p))");
            // On a floating object ref_sink only clears the flag: the reference becomes ours.
            GRefTraits<T>::ref(p);
        }
    }
    GRefPtr(const GRefPtr& other)
        : GRefPtr(other.m_ptr)
    {
    }
    GRefPtr(GRefPtr&& other) noexcept
        : m_ptr(std::exchange(other.m_ptr, nullptr))
    {
    }
    ~GRefPtr() { clear(); }

    GRefPtr& operator=(GRefPtr other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    GRefPtr& operator=(std::nullptr_t)
    {
        clear();
        return *this;
    }

    void clear()
    {
        if (T* p = std::exchange(m_ptr, nullptr))
            GRefTraits<T>::unref(p);
    }

    // Hands the reference over to the caller.
    [[nodiscard]] T* leakRef() { return std::exchange(m_ptr, nullptr); }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr; }

    // For C functions that return a new reference through an out-parameter.
    T** outPtr()
    {
        clear();
        return &m_ptr;
    }

    friend bool operator==(const GRefPtr& a, const GRefPtr& b) { return a.m_ptr == b.m_ptr; }
    friend bool operator==(const GRefPtr& a, std::nullptr_t) { return !a.m_ptr; }

private:
    T* m_ptr { nullptr };
};

// Takes over a reference that the caller owns (the result of a *_new or *_get_* that is
// "transfer full"). Floating objects are not adopted: sink them with GRefPtr(p) instead.
template <typename T>
GRefPtr<T> adoptGRef(T* p)
{
    return GRefPtr<T>(p, AdoptTag::Adopt);
}

template <typename T>
struct GFreeDeleter {
    void operator()(T* p) const { g_free(p); }
};

#define OV_DEFINE_GUNIQUE_DELETER(Type, freeFunction)       \
    template <>                                             \
    struct GFreeDeleter<Type> {                             \
        void operator()(Type* p) const { freeFunction(p); } \
    };

OV_DEFINE_GUNIQUE_DELETER(GError, g_error_free)
OV_DEFINE_GUNIQUE_DELETER(GstStructure, gst_structure_free)
OV_DEFINE_GUNIQUE_DELETER(GstCapsFeatures, gst_caps_features_free)
OV_DEFINE_GUNIQUE_DELETER(GstIterator, gst_iterator_free)
OV_DEFINE_GUNIQUE_DELETER(GstSegment, gst_segment_free)
OV_DEFINE_GUNIQUE_DELETER(GstAllocationParams, gst_allocation_params_free)

#undef OV_DEFINE_GUNIQUE_DELETER

template <typename T>
using GUniquePtr = std::unique_ptr<T, GFreeDeleter<T>>;
using GUniqueString = GUniquePtr<gchar>;

} // namespace ov
