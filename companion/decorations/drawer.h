// Draws a layout's decorations with Cairo (and Pango for text) on a BGRA picture in memory.
//
// What is drawn, in this order:
// - sensor decorations (DrawFlags::sensor): the widgets in ascending layer, document order within
//   a layer. A widget with a style of its own is a list box: its style's background, then its
//   content, then its stroke. A widget without a style is a plain container: only its content.
//   Content is found by name: the bars ("objects") that target the widget, filled by their data
//   value clamped to 0..1 along the widget style's direction ("rtl" from the right); the bitmap
//   asset named like the widget while the sensor's "alarm" of that name is true; markers for the
//   "radar-targets" widget and polylines for the "stracks" widget. Their points are fractions of
//   the video picture (StreamInfo::pictureArea: where the picture lies inside a letterboxed or
//   pillarboxed frame; the whole frame when unknown), and the widget is the window they show
//   through: they are clipped to the widget and to the picture. Colours of content come from the
//   widget's style (foreground).
// - stream decorations (DrawFlags::stream): one line of text at the bottom left, with the
//   picture's number, size and time, and the sensor's frame counter and time when known.
// - the debug overlay (DrawFlags::debug): widget outlines, content (bar and bitmap) outlines and
//   anchor crosses, in the colours of the layout's "debug" section. The section's
//   "show-widget-overlay", "show-content-outlines" and "show-anchors" pick parts, and
//   "show-debug-overlay" all of them; a section that picks none (the built-in layout) gets all
//   parts. "hide-content" leaves the sensor decorations out while the debug overlay is on.
//
// A Drawer belongs to one thread at a time. It keeps what is costly to build between pictures:
// the widgets' styles, the geometry for the last picture size, the decoded bitmaps and the text
// layout.
#pragma once

#include "geometry.h"
#include "layout.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct OvSensorValues;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoContext PangoContext;
typedef struct _PangoFontMap PangoFontMap;

namespace ov::decorations {

// A picture in memory: 32-bit pixels B, G, R, A in byte order (Cairo's ARGB32 on little-endian
// machines), opaque, rows stride bytes apart.
struct Picture {
    uint8_t* data { nullptr };
    int width { 0 };
    int height { 0 };
    int stride { 0 };
};

struct DrawFlags {
    bool sensor { false };
    bool stream { false };
    bool debug { false };
};

// Figures of the stream for the stream decorations.
struct StreamInfo {
    uint64_t pictureNumber { 0 };
    std::optional<uint64_t> timeNs; // the picture's stream time
    // The part of the frame the video picture covers, in pixels; the whole frame when not known.
    std::optional<Rect> pictureArea;
};

class Drawer {
public:
    explicit Drawer(std::shared_ptr<const Layout> layout);
    ~Drawer();
    Drawer(const Drawer&) = delete;
    Drawer& operator=(const Drawer&) = delete;

    // Draws on picture. values may be null (no sensor values for this picture). Returns false,
    // leaving the picture untouched, when the picture cannot be drawn on (no data, sizes out of
    // range, a stride too small for the width).
    bool Draw(const Picture& picture, const OvSensorValues* values, const StreamInfo& stream, DrawFlags flags);

    // Problems met while drawing (a bitmap that could not be read), each reported once.
    std::vector<std::string> TakeWarnings();

    const Layout& layout() const { return *m_layout; }

private:
    struct Bitmap;

    const Geometry& GeometryFor(int width, int height);
    // pictureArea: where the video picture lies in the frame (StreamInfo::pictureArea).
    void DrawSensor(cairo_t*, const Geometry&, const OvSensorValues*, const Rect& pictureArea);
    void DrawContent(cairo_t*, const Geometry&, size_t widgetIndex, const OvSensorValues*, const Rect& pictureArea);
    void DrawBitmap(cairo_t*, const Asset&, const Rect&);
    void DrawStream(cairo_t*, const Picture&, const OvSensorValues*, const StreamInfo&);
    void DrawDebug(cairo_t*, const Geometry&, bool widgets, bool content, bool anchors);
    Bitmap& BitmapFor(const Asset&);

    std::shared_ptr<const Layout> m_layout;
    std::vector<EffectiveStyle> m_widgetStyles; // per layout widget
    std::optional<Geometry> m_geometry;
    std::vector<std::unique_ptr<Bitmap>> m_bitmaps; // per layout asset, loaded on first use
    std::vector<std::string> m_warnings;
    PangoFontMap* m_fontMap { nullptr };
    PangoContext* m_pangoContext { nullptr };
    PangoLayout* m_textLayout { nullptr };
};

// Parses text and draws it once: the plain entry point for fuzzing and quick checks. Returns
// false when the text is refused (nothing drawn) or the picture cannot be drawn on.
bool DrawLayoutText(std::string_view text, const Picture& picture, const OvSensorValues* values, DrawFlags flags);

} // namespace ov::decorations
