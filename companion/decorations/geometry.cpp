// Placing a layout on a picture: anchors first, then widgets in the parser's placement order
// (every parent before its children), then the bars inside their widgets.
#include "geometry.h"

#include <algorithm>

namespace ov::decorations {

double ResolveLength(const Length& length, double reference, int pictureWidth, int pictureHeight)
{
    switch (length.unit) {
    case Length::Unit::Px:
        return length.value;
    case Length::Unit::Vw:
        return length.value * pictureWidth / 100.0;
    case Length::Unit::Vh:
        return length.value * pictureHeight / 100.0;
    case Length::Unit::Percent:
        return length.value * reference / 100.0;
    }
    return 0;
}

namespace {

struct Resolver {
    const Layout& layout;
    int width;
    int height;

    // reference: the parent's extent along the length's axis (for %).
    double Pixels(const Length& length, double reference) const { return ResolveLength(length, reference, width, height); }

    Point Resolve(const LengthPair& pair, const Rect& reference) const
    {
        return { Pixels(pair.x, reference.width), Pixels(pair.y, reference.height) };
    }

    // The parent's rectangle must be resolved already; ResolveGeometry ensures that by following
    // placementOrder. A widget placed by anchor has the whole picture as its parent for
    // percentages.
    Rect Place(const Widget& widget, const Geometry& geometry) const
    {
        const Rect picture { 0, 0, double(width), double(height) };
        const Rect parent = widget.parentIndex >= 0 ? *geometry.widgets[size_t(widget.parentIndex)] : picture;

        std::optional<Point> size;
        if (widget.minSize) {
            size = Resolve(*widget.minSize, parent);
        } else if (const Asset* asset = layout.FindAsset(widget.name); asset && asset->type == "bitmap" && asset->size) {
            // An asset's size in % is of the picture, not of the parent, unlike the widget's own
            // sizes.
            size = Resolve(*asset->size, picture);
        } else if (widget.maxSize) {
            size = Resolve(*widget.maxSize, parent);
        }
        Point extent = size.value_or(Point {});
        if (widget.maxSize) {
            // Limits an asset's size as well as "min-size": a minimum of 30% in a parent 400 wide
            // is 120, and a maximum of 100px makes it 100.
            const Point limit = Resolve(*widget.maxSize, parent);
            extent = { std::min(extent.x, limit.x), std::min(extent.y, limit.y) };
        }
        // The bars rely on this too: std::clamp needs an upper bound that is not below 0.
        extent = { std::max(extent.x, 0.0), std::max(extent.y, 0.0) };

        Point base;
        if (widget.parentIndex >= 0) {
            base = { parent.x + widget.parentConnection.fx * parent.width,
                parent.y + widget.parentConnection.fy * parent.height };
        } else {
            // Link gives each placeable widget without a parent an anchor index, so it is not
            // negative here.
            base = geometry.anchors[size_t(widget.anchorIndex)];
        }
        const Point offset = Resolve(widget.offset, parent);
        // The connection point is a share of the widget's own size, taken off to get the top-left
        // corner. A bottom-right connection (1, 1) with size 100 x 50, base (1920, 1080) and
        // offset (-10, -10) puts the corner at (1810, 1020).
        return { base.x + offset.x - widget.widgetConnection.fx * extent.x,
            base.y + offset.y - widget.widgetConnection.fy * extent.y, extent.x, extent.y };
    }
};

} // namespace

Geometry ResolveGeometry(const Layout& layout, int width, int height)
{
    Geometry geometry;
    geometry.width = width;
    geometry.height = height;
    const Resolver resolver { layout, width, height };
    const Rect picture { 0, 0, double(width), double(height) };

    for (const Anchor& anchor : layout.anchors)
        geometry.anchors.push_back(resolver.Resolve(anchor.point, picture));

    // Sized up front so that indexes match the layout's; widgets missing from placementOrder keep
    // an empty entry.
    geometry.widgets.resize(layout.widgets.size());
    for (size_t index : layout.placementOrder)
        geometry.widgets[index] = resolver.Place(layout.widgets[index], geometry);

    geometry.bars.resize(layout.objects.size());
    for (size_t i = 0; i < layout.objects.size(); ++i) {
        const Object& object = layout.objects[i];
        // An object of another type, without a known target, or aimed at an unplaced widget stays
        // empty and is not drawn.
        if (object.type != "bar" || object.widgetIndex < 0 || !geometry.widgets[size_t(object.widgetIndex)])
            continue;
        const Rect& widget = *geometry.widgets[size_t(object.widgetIndex)];
        const double w = object.width ? resolver.Pixels(*object.width, widget.width) : widget.width;
        const double h = object.height ? resolver.Pixels(*object.height, widget.height) : widget.height;
        geometry.bars[i] = Rect { widget.x, widget.y, std::clamp(w, 0.0, widget.width), std::clamp(h, 0.0, widget.height) };
    }
    return geometry;
}

} // namespace ov::decorations
