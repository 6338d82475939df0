// The decoration layout document, read into plain values.
//
// A layout names styles, debug settings, bitmap assets, anchor points, widgets placed relative
// to anchors or to other widgets, and objects (bars) drawn inside widgets. ParseLayout reads the
// JSON text once; a text that is not JSON or has the wrong shape is refused with a reason, never
// half-read. References that lead nowhere (an unknown anchor, parent or target widget, a parent
// cycle) do not refuse the document: the widget or object concerned is left out and a warning
// says why.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::decorations {

// "12px", "50vw", "2vh", "25%" or a bare 0. % is of the parent widget (of the picture for a
// widget placed by anchor, and for anchors and style lengths).
struct Length {
    enum class Unit {
        Px,
        Vw,
        Vh,
        Percent
    };
    double value { 0 };
    Unit unit { Unit::Px };
};

// Two lengths: x then y for points and offsets, width then height for sizes.
struct LengthPair {
    Length x;
    Length y;
};

// An AARRGGBB colour, straight (not premultiplied) alpha, each channel 0..1.
struct Colour {
    double a { 0 }, r { 0 }, g { 0 }, b { 0 };
};

// One of the nine points of a rectangle, as fractions of its width and height.
struct ConnectionPoint {
    double fx { 0 };
    double fy { 0 };
};

// A style as written: every member optional. Effective styles overlay one on "default".
struct Style {
    std::optional<std::string> direction;
    std::optional<std::string> fontName;
    std::optional<Length> fontSize;
    std::optional<double> fontScale; // 1.0 = 100%
    std::optional<Colour> foreground;
    std::optional<Colour> background;
    std::optional<Colour> stroke;
    std::optional<Length> strokeWidth;
};

// A style with "default" (and the built-in fallbacks) filled in.
struct EffectiveStyle {
    bool rightToLeft { false };
    std::string fontName { "monospace" };
    Length fontSize { 20, Length::Unit::Px };
    double fontScale { 1.0 };
    Colour foreground { 0.75, 1, 1, 1 };
    Colour background { 0.5, 0, 0, 0 };
    Colour stroke { 0.5, 0, 0, 1 };
    Length strokeWidth { 2, Length::Unit::Px };
};

struct DebugSettings {
    bool showDebugOverlay { false };
    bool showWidgetOverlay { false };
    Colour widgetOverlayColour { 0.25, 0, 1, 0 };
    bool showContentOutlines { false };
    Colour contentOutlineColour { 1, 0, 1, 1 };
    bool showAnchors { false };
    Colour anchorColour { 1, 0.94, 0, 0.94 };
    bool hideContent { false };
    std::string style;
};

struct Asset {
    std::string name;
    std::string type; // "bitmap" is drawn; other types are kept and ignored
    std::string filename;
    std::optional<Colour> colour; // paints the bitmap's shape when set
    std::optional<LengthPair> size; // drawn size; the bitmap's own size when absent
};

struct Anchor {
    std::string name;
    LengthPair point;
};

struct Widget {
    std::string name;
    std::string type;
    std::string style; // empty: the widget has no style of its own
    std::optional<LengthPair> minSize;
    std::optional<LengthPair> maxSize;
    std::string anchor; // placed by anchor when set ...
    std::string parent; // ... or by parent when set (never both)
    ConnectionPoint parentConnection;
    ConnectionPoint widgetConnection;
    LengthPair offset;
    int64_t layer { 0 };

    // Filled in by the parser: where the anchor or parent is, and whether it can be placed.
    int anchorIndex { -1 };
    int parentIndex { -1 };
    bool placeable { true };
};

struct Object {
    std::string name;
    std::string type; // "bar" is drawn; other types are kept and ignored
    std::string targetWidget;
    std::string data;
    std::optional<Length> width; // % of the target widget; the widget's width when absent
    std::optional<Length> height; // % of the target widget; the widget's height when absent
    int widgetIndex { -1 };
};

struct Layout {
    std::string version;
    std::map<std::string, Style, std::less<>> styles;
    DebugSettings debug;
    std::vector<Asset> assets;
    std::vector<Anchor> anchors;
    std::vector<Widget> widgets; // document order
    std::vector<Object> objects; // document order
    // Indices into widgets: every widget after its parent; unplaceable widgets left out.
    std::vector<size_t> placementOrder;
    // Indices into widgets in drawing order: ascending layer, document order within a layer.
    std::vector<size_t> drawOrder;

    EffectiveStyle StyleFor(std::string_view name) const;
    const Asset* FindAsset(std::string_view name) const;
};

struct ParseResult {
    std::shared_ptr<const Layout> layout; // null when the document was refused
    std::string error; // why it was refused
    std::vector<std::string> warnings; // references that lead nowhere
};

// Reads a layout document. Never throws; any byte sequence is safe input.
ParseResult ParseLayout(std::string_view text);

// The pieces of the syntax, for the parser and its tests.
std::optional<Length> ParseLength(std::string_view text);
std::optional<LengthPair> ParseLengthPair(std::string_view text);
std::optional<Colour> ParseColour(std::string_view text);
std::optional<ConnectionPoint> ParseConnectionPoint(std::string_view name);

} // namespace ov::decorations
