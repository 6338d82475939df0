// Drawing a layout: one Cairo image surface over the caller's pixels per picture, widgets in
// drawing order, then the stream line and the debug overlay on top.
#include "drawer.h"

#include "alarm-shape.h"
#include "assets.h"
#include "sensormeta.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace ov::decorations {

namespace {

using CairoPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

constexpr double kPi = 3.14159265358979323846;
// Cairo's image surfaces hold at most 32767 pixels a side.
constexpr int kMaxSide = 32767;

void SetColour(cairo_t* cr, const Colour& colour)
{
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
}

// A coordinate on the pixel grid; far-away and non-finite values are pulled in first, so
// that a layout with absurd lengths cannot overflow the conversion.
double Snap(double value)
{
    // std::clamp would let a NaN through, so non-finite values go first; an infinity also becomes
    // 0, not the limit.
    if (!std::isfinite(value))
        return 0;
    // The bounds are plus and minus 131068, far outside the largest picture, so a shape that
    // reaches past the picture's edge still does.
    return std::round(std::clamp(value, -4.0 * kMaxSide, 4.0 * kMaxSide));
}

struct PixelRect {
    double x0, y0, x1, y1;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
};

PixelRect SnapRect(const Rect& rect)
{
    return { Snap(rect.x), Snap(rect.y), Snap(rect.x + rect.width), Snap(rect.y + rect.height) };
}

PixelRect Intersection(const PixelRect& a, const PixelRect& b)
{
    return { std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1) };
}

void FillRect(cairo_t* cr, const PixelRect& rect, const Colour& colour)
{
    if (rect.empty() || colour.a <= 0)
        return;
    cairo_rectangle(cr, rect.x0, rect.y0, rect.width(), rect.height());
    SetColour(cr, colour);
    cairo_fill(cr);
}

// A stroke that stays inside the rectangle: the line runs half its width inside the edge.
void StrokeRect(cairo_t* cr, const PixelRect& rect, const Colour& colour, double width)
{
    // At most half the shorter side, or opposite edges of the stroke would overlap. In a 10 x 4
    // box a width of 3 becomes 2, the path is 8 x 2 and the stroke covers the whole box.
    width = std::min(width, std::min(rect.width(), rect.height()) / 2);
    if (rect.empty() || colour.a <= 0 || !(width > 0))
        return;
    cairo_rectangle(cr, rect.x0 + width / 2, rect.y0 + width / 2, rect.width() - width, rect.height() - width);
    cairo_set_line_width(cr, width);
    SetColour(cr, colour);
    cairo_stroke(cr);
}

double StyleLength(const Length& length, int width, int height)
{
    // Style lengths have no parent widget: % is of the picture's height, like vh.
    const double value = ResolveLength(length, height, width, height);
    return std::isfinite(value) ? std::clamp(value, 0.0, double(kMaxSide)) : 0.0;
}

// Gives a sensor value as a share from 0 to 1. No values, a key without a number and a non-finite
// number all give nullopt, which DrawContent shows as an empty bar; 1.7 becomes 1, a full one.
std::optional<double> Fraction(const OvSensorValues* values, const std::string& key)
{
    if (!values)
        return std::nullopt;
    auto value = values->number(key);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return std::clamp(*value, 0.0, 1.0);
}

bool Shows(const OvSensorValues* values, std::string_view flag)
{
    return values && flag == "alarm" && values->alarm.value_or(false);
}

Point At(const Rect& rect, const OvSensorPoint& point)
{
    return { rect.x + point.x * rect.width, rect.y + point.y * rect.height };
}

bool Finite(const Point& point)
{
    return std::isfinite(point.x) && std::isfinite(point.y);
}

// Hours do not wrap at a day, and parts of a millisecond are dropped: 3723004000000 ns is 3723004
// ms and gives 1:02:03.004.
std::string FormatTime(uint64_t ns)
{
    const uint64_t ms = ns / 1000000;
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%03" PRIu64, ms / 3600000,
        ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return text;
}

std::string FormatWallClock(int64_t us)
{
    const int64_t ms = us / 1000;
    // In C++ the remainder keeps the sign of the dividend, so a negative time needs a day added to
    // land in 0..86399999. For -1 ms this gives 86399999, shown as 23:59:59.999.
    const int64_t dayMs = ((ms % 86400000) + 86400000) % 86400000;
    char text[32];
    std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64 " UTC", dayMs / 3600000,
        dayMs / 60000 % 60, dayMs / 1000 % 60, dayMs % 1000);
    return text;
}

} // namespace

// Not tried, loaded, or tried with a null surface. Remembering the failure keeps a missing file
// from being read, and warned about, again at each picture.
struct Drawer::Bitmap {
    SurfacePtr surface { nullptr, cairo_surface_destroy };
    bool tried { false };
};

// layout must not be null. The styles and bitmap slots built here run parallel to the layout's
// widgets and assets, so the same index serves both sides.
Drawer::Drawer(std::shared_ptr<const Layout> layout)
    : m_layout(std::move(layout))
{
    m_bitmaps.resize(m_layout->assets.size());
    // The layout never changes under a drawer: resolve each widget's style once, not per picture.
    m_widgetStyles.reserve(m_layout->widgets.size());
    for (const Widget& widget : m_layout->widgets)
        m_widgetStyles.push_back(m_layout->StyleFor(widget.style.empty() ? "default" : widget.style));
}

// Defined here, where Bitmap is complete, because destroying the unique_ptr elements needs that.
// The Pango objects are made by the first DrawStream, hence the null checks, and are released in
// reverse order of creation.
Drawer::~Drawer()
{
    if (m_textLayout)
        g_object_unref(m_textLayout);
    if (m_pangoContext)
        g_object_unref(m_pangoContext);
    if (m_fontMap)
        g_object_unref(m_fontMap);
}

std::vector<std::string> Drawer::TakeWarnings()
{
    return std::exchange(m_warnings, {});
}

// Keeps one size: a steady picture size reuses the result, while switching between two sizes
// resolves it anew each time. The reference holds until a call with another size.
const Geometry& Drawer::GeometryFor(int width, int height)
{
    if (!m_geometry || m_geometry->width != width || m_geometry->height != height)
        m_geometry = ResolveGeometry(*m_layout, width, height);
    return *m_geometry;
}

bool Drawer::Draw(const Picture& picture, const OvSensorValues* values, const StreamInfo& stream, DrawFlags flags)
{
    if (!picture.data || picture.width <= 0 || picture.height <= 0 || picture.width > kMaxSide
        || picture.height > kMaxSide || picture.stride < cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, picture.width))
        return false;

    // The debug overlay shows the parts that the layout's "debug" section selects, or all of
    // them when it selects none; "show-debug-overlay" selects all.
    const DebugSettings& debug = m_layout->debug;
    const bool selected = debug.showDebugOverlay || debug.showWidgetOverlay || debug.showContentOutlines || debug.showAnchors;
    const bool all = !selected || debug.showDebugOverlay;
    const bool debugWidgets = flags.debug && (all || debug.showWidgetOverlay);
    const bool debugContent = flags.debug && (all || debug.showContentOutlines);
    const bool debugAnchors = flags.debug && (all || debug.showAnchors);
    const bool sensor = flags.sensor && !(flags.debug && debug.hideContent);
    if (!sensor && !flags.stream && !debugWidgets && !debugContent && !debugAnchors)
        return true;

    SurfacePtr surface(cairo_image_surface_create_for_data(picture.data, CAIRO_FORMAT_ARGB32, picture.width,
                           picture.height, picture.stride),
        cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return false;
    CairoPtr cr(cairo_create(surface.get()), cairo_destroy);

    const Geometry& geometry = GeometryFor(picture.width, picture.height);
    if (sensor)
        DrawSensor(cr.get(), geometry, values, stream.pictureArea.value_or(Rect { 0, 0, double(picture.width), double(picture.height) }));
    if (flags.stream)
        DrawStream(cr.get(), picture, values, stream);
    if (debugWidgets || debugContent || debugAnchors)
        DrawDebug(cr.get(), geometry, debugWidgets, debugContent, debugAnchors);

    cairo_surface_flush(surface.get());
    return true;
}

void Drawer::DrawSensor(cairo_t* cr, const Geometry& geometry, const OvSensorValues* values, const Rect& pictureArea)
{
    for (size_t index : m_layout->drawOrder) {
        const Widget& widget = m_layout->widgets[index];
        const PixelRect box = SnapRect(*geometry.widgets[index]);
        const bool listBox = !widget.style.empty() && widget.type == "listbox";
        const EffectiveStyle& style = m_widgetStyles[index];
        if (listBox)
            FillRect(cr, box, style.background);
        DrawContent(cr, geometry, index, values, pictureArea);
        if (listBox)
            StrokeRect(cr, box, style.stroke, StyleLength(style.strokeWidth, geometry.width, geometry.height));
    }
}

void Drawer::DrawContent(cairo_t* cr, const Geometry& geometry, size_t widgetIndex, const OvSensorValues* values, const Rect& pictureArea)
{
    const Widget& widget = m_layout->widgets[widgetIndex];
    const Rect& rect = *geometry.widgets[widgetIndex];
    const EffectiveStyle& style = m_widgetStyles[widgetIndex];

    // Bars aimed at this widget.
    for (size_t i = 0; i < m_layout->objects.size(); ++i) {
        const Object& object = m_layout->objects[i];
        if (object.widgetIndex != int(widgetIndex) || !geometry.bars[i])
            continue;
        const PixelRect area = SnapRect(*geometry.bars[i]);
        const double filled = std::round(Fraction(values, object.data).value_or(0) * area.width());
        PixelRect fill = area;
        if (style.rightToLeft)
            fill.x0 = area.x1 - filled;
        else
            fill.x1 = area.x0 + filled;
        FillRect(cr, fill, style.foreground);
    }

    if (const Asset* asset = m_layout->FindAsset(widget.name); asset && asset->type == "bitmap" && Shows(values, widget.name))
        DrawBitmap(cr, *asset, rect);

    const bool radar = widget.name == "radar-targets";
    const bool tracks = widget.name == "stracks";
    if (!values || (!radar && !tracks))
        return;
    // Positions on the picture, seen through the widget.
    const PixelRect clip = Intersection(SnapRect(rect), SnapRect(pictureArea));
    if (clip.empty())
        return;
    cairo_save(cr);
    cairo_rectangle(cr, clip.x0, clip.y0, clip.width(), clip.height());
    cairo_clip(cr);
    SetColour(cr, style.foreground);
    if (radar) {
        const double radius = std::max(3.0, 0.75 * geometry.height / 100.0);
        for (const OvSensorPoint& target : values->radarTargets) {
            const Point centre = At(pictureArea, target);
            if (!Finite(centre))
                continue;
            cairo_new_sub_path(cr);
            cairo_arc(cr, Snap(centre.x), Snap(centre.y), radius, 0, 2 * kPi);
        }
        cairo_fill(cr);
    } else {
        cairo_set_line_width(cr, std::max(1.0, StyleLength(style.strokeWidth, geometry.width, geometry.height)));
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        for (const auto& track : values->tracks) {
            bool started = false;
            for (const OvSensorPoint& point : track) {
                const Point p = At(pictureArea, point);
                if (!Finite(p))
                    continue;
                if (started) {
                    cairo_line_to(cr, Snap(p.x), Snap(p.y));
                } else {
                    cairo_move_to(cr, Snap(p.x), Snap(p.y));
                    started = true;
                }
            }
            // A track of one point shows as a dot (a round cap on a zero-length line).
            if (track.size() == 1)
                cairo_rel_line_to(cr, 0, 0);
        }
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

Drawer::Bitmap& Drawer::BitmapFor(const Asset& asset)
{
    // The index comes from the asset's address, so the reference must be to an element of
    // m_layout->assets, as FindAsset gives it; a copy would yield a meaningless index.
    const size_t index = size_t(&asset - m_layout->assets.data());
    if (!m_bitmaps[index])
        m_bitmaps[index] = std::make_unique<Bitmap>();
    Bitmap& bitmap = *m_bitmaps[index];
    if (!bitmap.tried) {
        bitmap.tried = true;
        const std::string path = ResolveAssetPath(asset.filename);
        SurfacePtr surface(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
        if (cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS) {
            bitmap.surface = std::move(surface);
        } else {
            m_warnings.push_back("asset \"" + asset.name + "\": cannot read " + path + " ("
                + cairo_status_to_string(cairo_surface_status(surface.get())) + "); drawing the built-in sign");
        }
    }
    return bitmap;
}

void Drawer::DrawBitmap(cairo_t* cr, const Asset& asset, const Rect& rect)
{
    Bitmap& bitmap = BitmapFor(asset);
    const PixelRect box = SnapRect(rect);
    cairo_save(cr);
    // Set before the branch because both the built-in sign and the mask paint with the current
    // source.
    if (asset.colour)
        SetColour(cr, *asset.colour);
    if (!bitmap.surface) {
        // The sign of alarm.png, drawn directly: an alarm must show even without its file.
        const double size = box.empty() ? 32 : std::min(box.width(), box.height());
        AppendAlarmShape(cr, box.x0, box.y0, size);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        if (!asset.colour)
            cairo_set_source_rgba(cr, 1.0, 0.84, 0.0, 1.0);
        cairo_fill(cr);
        cairo_restore(cr);
        return;
    }
    const int bitmapWidth = cairo_image_surface_get_width(bitmap.surface.get());
    const int bitmapHeight = cairo_image_surface_get_height(bitmap.surface.get());
    // An empty box gives nothing to scale to, so the bitmap keeps its own pixel size. Both sides
    // fall back together, even when just one side of the box is 0.
    const double width = box.empty() ? bitmapWidth : box.width();
    const double height = box.empty() ? bitmapHeight : box.height();
    // Move first, then scale: in the other order the box's position would be scaled too. A
    // 64-pixel bitmap in a 32-pixel box gets the factor 0.5.
    cairo_translate(cr, box.x0, box.y0);
    cairo_scale(cr, width / bitmapWidth, height / bitmapHeight);
    if (asset.colour) {
        // The asset's colour paints the bitmap's shape.
        cairo_mask_surface(cr, bitmap.surface.get(), 0, 0);
    } else {
        cairo_set_source_surface(cr, bitmap.surface.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
    }
    cairo_restore(cr);
}

void Drawer::DrawStream(cairo_t* cr, const Picture& picture, const OvSensorValues* values, const StreamInfo& stream)
{
    const EffectiveStyle style = m_layout->StyleFor("default");
    if (!m_textLayout) {
        m_fontMap = pango_cairo_font_map_new();
        m_pangoContext = pango_font_map_create_context(m_fontMap);
        m_textLayout = pango_layout_new(m_pangoContext);
    }
    pango_cairo_update_context(cr, m_pangoContext);
    // The text layout caches its measurements, so it has to be told that the context under it was
    // updated for this cairo_t.
    pango_layout_context_changed(m_textLayout);

    // A font size of 2vh at height 1080 with a scale of 1.5 gives 21.6 * 1.5 = 32.4 pixels. The
    // clamp keeps the line visible when the style resolves to 0.
    const double size = std::clamp(StyleLength(style.fontSize, picture.width, picture.height) * style.fontScale, 4.0, 512.0);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, (style.fontName + ",monospace").c_str());
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(m_textLayout, font);
    pango_font_description_free(font);

    std::string text = "#" + std::to_string(stream.pictureNumber) + "  " + std::to_string(picture.width) + "x"
        + std::to_string(picture.height);
    if (stream.timeNs)
        text += "  " + FormatTime(*stream.timeNs);
    if (values && values->frame)
        text += "  sensor #" + std::to_string(*values->frame);
    if (values && values->timestampUs)
        text += "  " + FormatWallClock(*values->timestampUs);
    pango_layout_set_text(m_textLayout, text.c_str(), int(text.size()));

    int textWidth = 0;
    int textHeight = 0;
    pango_layout_get_pixel_size(m_textLayout, &textWidth, &textHeight);
    const double margin = std::max(2.0, std::round(picture.height / 100.0));
    const double x = margin;
    // The top of the text, chosen so that its lower edge is one margin above the picture's bottom:
    // for height 1080, margin 11 and text 40 high it is 1029.
    const double y = picture.height - margin - textHeight;
    FillRect(cr, { x - margin / 2, y, x + textWidth + margin / 2, y + textHeight }, style.background);
    SetColour(cr, style.foreground);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, m_textLayout);
}

void Drawer::DrawDebug(cairo_t* cr, const Geometry& geometry, bool widgets, bool content, bool anchors)
{
    const DebugSettings& debug = m_layout->debug;
    const EffectiveStyle style = m_layout->StyleFor(debug.style.empty() ? "default" : debug.style);
    // Half the style's stroke in whole pixels, at least 1: a stroke of 5 gives 2.5, rounded to 3.
    const double line = std::max(1.0, std::round(StyleLength(style.strokeWidth, geometry.width, geometry.height) / 2));
    if (widgets) {
        for (size_t index : m_layout->drawOrder) {
            StrokeRect(cr, SnapRect(*geometry.widgets[index]), debug.widgetOverlayColour, line);
        }
    }
    if (content) {
        for (const auto& bar : geometry.bars) {
            if (bar)
                StrokeRect(cr, SnapRect(*bar), debug.contentOutlineColour, line);
        }
        for (size_t index : m_layout->drawOrder) {
            const Widget& widget = m_layout->widgets[index];
            // Outlined whether or not the alarm is on, so the place of a hidden bitmap can be seen
            // too.
            if (const Asset* asset = m_layout->FindAsset(widget.name); asset && asset->type == "bitmap")
                StrokeRect(cr, SnapRect(*geometry.widgets[index]), debug.contentOutlineColour, line);
        }
    }
    if (anchors) {
        const double arm = std::max(4.0, geometry.height / 100.0);
        cairo_set_line_width(cr, line);
        SetColour(cr, debug.anchorColour);
        // Odd line widths sit on pixel centres so that the cross stays crisp.
        const double centre = std::fmod(line, 2.0) == 1.0 ? 0.5 : 0.0;
        for (const Point& anchor : geometry.anchors) {
            if (!Finite(anchor))
                continue;
            const double x = Snap(anchor.x) + centre;
            const double y = Snap(anchor.y) + centre;
            cairo_move_to(cr, x - arm, y);
            cairo_line_to(cr, x + arm, y);
            cairo_move_to(cr, x, y - arm);
            cairo_line_to(cr, x, y + arm);
        }
        cairo_stroke(cr);
    }
}

bool DrawLayoutText(std::string_view text, const Picture& picture, const OvSensorValues* values, DrawFlags flags)
{
    // A refused text has no layout; the reason in parsed.error is not passed on to the caller.
    ParseResult parsed = ParseLayout(text);
    if (!parsed.layout)
        return false;
    Drawer drawer(parsed.layout);
    return drawer.Draw(picture, values, StreamInfo {}, flags);
}

} // namespace ov::decorations
