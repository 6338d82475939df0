// Reading a layout document: JSON syntax by nlohmann-json, then the document's shape member by
// member. Shape errors unwind as one internal exception carrying the member's path, so every
// check is a single line and a refused document never leaves a half-built layout behind.
#include "layout.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace ov::decorations {

namespace {

// ordered_json keeps the written member order, which decides the document order of widgets
// and objects (placement, ties between layers).
using Json = nlohmann::ordered_json;

// Not derived from std::exception, so ParseLayout has a catch of its own for it. The message
// already holds the path, ready for ParseResult::error.
struct ShapeError {
    std::string message;
};

[[noreturn]] void Fail(const std::string& path, const std::string& what)
{
    throw ShapeError { path + ": " + what };
}

// Returns a view into the same characters, empty when there is nothing but whitespace. The casts
// matter: isspace is undefined for a negative char, which a byte above 127 can be.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// The reference points into the document and lives as long as it does. Callers check with
// ExpectObject first. A missing member is reported at the path of the object, as in
// layout.widgets.a: missing "type".
const Json& Member(const Json& object, const char* key, const std::string& path)
{
    auto it = object.find(key);
    if (it == object.end())
        Fail(path, std::string("missing \"") + key + "\"");
    return *it;
}

// A member written as null is present, not absent: it comes back as a pointer to a null value,
// which the Expect functions then refuse.
const Json* Optional(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json& ExpectObject(const Json& value, const std::string& path)
{
    if (!value.is_object())
        Fail(path, "not an object");
    return value;
}

std::string ExpectString(const Json& value, const std::string& path)
{
    if (!value.is_string())
        Fail(path, "not a string");
    return value.get<std::string>();
}

bool ExpectBool(const Json& value, const std::string& path)
{
    if (!value.is_boolean())
        Fail(path, "not a boolean");
    return value.get<bool>();
}

std::optional<std::string> OptionalString(const Json& object, const char* key, const std::string& path)
{
    if (const Json* value = Optional(object, key))
        return ExpectString(*value, path + "." + key);
    return std::nullopt;
}

// The text goes through the public ParseLength, whose nullopt becomes an error with the path. The
// functions for pairs, colours and connection points below work the same way.
Length ExpectLength(const Json& value, const std::string& path)
{
    auto length = ParseLength(ExpectString(value, path));
    if (!length)
        Fail(path, "not a length (a number with px, vw, vh or %, or 0)");
    return *length;
}

LengthPair ExpectPair(const Json& value, const std::string& path)
{
    auto pair = ParseLengthPair(ExpectString(value, path));
    if (!pair)
        Fail(path, "not a pair of lengths");
    return *pair;
}

Colour ExpectColour(const Json& value, const std::string& path)
{
    auto colour = ParseColour(ExpectString(value, path));
    if (!colour)
        Fail(path, "not an AARRGGBB colour");
    return *colour;
}

ConnectionPoint ExpectConnection(const Json& value, const std::string& path)
{
    auto point = ParseConnectionPoint(ExpectString(value, path));
    if (!point)
        Fail(path, "not a connection point (top-left ... bottom-right)");
    return *point;
}

// Absent members stay empty rather than get a default, because StyleFor lays a named style over
// the "default" one and must see which members were set. Members with unknown names are ignored.
Style ReadStyle(const Json& value, const std::string& path)
{
    ExpectObject(value, path);
    Style style;
    style.direction = OptionalString(value, "direction", path);
    if (style.direction && *style.direction != "ltr" && *style.direction != "rtl")
        Fail(path + ".direction", "neither \"ltr\" nor \"rtl\"");
    style.fontName = OptionalString(value, "font-name", path);
    if (const Json* v = Optional(value, "font-size"))
        style.fontSize = ExpectLength(*v, path + ".font-size");
    if (const Json* v = Optional(value, "font-scale")) {
        Length scale = ExpectLength(*v, path + ".font-scale");
        // "150%" becomes a factor of 1.5. A zero is let through with another unit because
        // ParseLength turns a bare "0" into 0 px.
        if (scale.unit != Length::Unit::Percent && scale.value != 0)
            Fail(path + ".font-scale", "not a percentage");
        style.fontScale = scale.value / 100.0;
    }
    if (const Json* v = Optional(value, "foreground-color"))
        style.foreground = ExpectColour(*v, path + ".foreground-color");
    if (const Json* v = Optional(value, "background-color"))
        style.background = ExpectColour(*v, path + ".background-color");
    if (const Json* v = Optional(value, "stroke-color"))
        style.stroke = ExpectColour(*v, path + ".stroke-color");
    if (const Json* v = Optional(value, "stroke-width"))
        style.strokeWidth = ExpectLength(*v, path + ".stroke-width");
    return style;
}

// An absent member leaves the value that DebugSettings starts with. The style name is not checked
// against "styles"; StyleFor falls back to the default style for an unknown one.
DebugSettings ReadDebug(const Json& value, const std::string& path)
{
    ExpectObject(value, path);
    DebugSettings debug;
    auto flag = [&](const char* key, bool& out) {
        if (const Json* v = Optional(value, key))
            out = ExpectBool(*v, path + "." + key);
    };
    auto colour = [&](const char* key, Colour& out) {
        if (const Json* v = Optional(value, key))
            out = ExpectColour(*v, path + "." + key);
    };
    flag("show-debug-overlay", debug.showDebugOverlay);
    flag("show-widget-overlay", debug.showWidgetOverlay);
    colour("widget-overlay-color", debug.widgetOverlayColour);
    flag("show-content-outlines", debug.showContentOutlines);
    colour("content-outline-color", debug.contentOutlineColour);
    flag("show-anchors", debug.showAnchors);
    colour("anchor-color", debug.anchorColour);
    flag("hide-content", debug.hideContent);
    debug.style = OptionalString(value, "style", path).value_or("");
    return debug;
}

Asset ReadAsset(const std::string& name, const Json& value, const std::string& path)
{
    ExpectObject(value, path);
    Asset asset;
    asset.name = name;
    asset.type = ExpectString(Member(value, "type", path), path + ".type");
    asset.filename = OptionalString(value, "filename", path).value_or("");
    // Other types are accepted without a filename; drawing and placement look for "bitmap" and
    // pass over the rest.
    if (asset.type == "bitmap" && asset.filename.empty())
        Fail(path, "a bitmap without \"filename\"");
    if (const Json* properties = Optional(value, "properties")) {
        const std::string where = path + ".properties";
        ExpectObject(*properties, where);
        if (const Json* v = Optional(*properties, "color"))
            asset.colour = ExpectColour(*v, where + ".color");
        if (const Json* v = Optional(*properties, "size"))
            asset.size = ExpectPair(*v, where + ".size");
    }
    return asset;
}

int64_t ExpectLayer(const Json& value, const std::string& path)
{
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_number_unsigned())
        return static_cast<int64_t>(std::min<uint64_t>(value.get<uint64_t>(), INT64_MAX));
    Fail(path, "not an integer");
}

// Anchor and parent stay names here; Link turns them into indexes once all widgets are read, so a
// parent may come later in the document than its child.
Widget ReadWidget(const std::string& name, const Json& value, const std::string& path)
{
    ExpectObject(value, path);
    Widget widget;
    widget.name = name;
    widget.type = ExpectString(Member(value, "type", path), path + ".type");
    widget.style = OptionalString(value, "style", path).value_or("");
    if (const Json* v = Optional(value, "min-size"))
        widget.minSize = ExpectPair(*v, path + ".min-size");
    if (const Json* v = Optional(value, "max-size"))
        widget.maxSize = ExpectPair(*v, path + ".max-size");

    const std::string where = path + ".connection";
    const Json& connection = ExpectObject(Member(value, "connection", path), where);
    widget.anchor = OptionalString(connection, "anchor", where).value_or("");
    widget.parent = OptionalString(connection, "parent", where).value_or("");
    // Exactly one of the two is needed, and Link relies on it: without an anchor name it looks up
    // the parent. An empty string counts as absent.
    if (!widget.anchor.empty() && !widget.parent.empty())
        Fail(where, "both \"anchor\" and \"parent\"");
    if (widget.anchor.empty() && widget.parent.empty())
        Fail(where, "neither \"anchor\" nor \"parent\"");
    if (const Json* v = Optional(connection, "parent-connection"))
        widget.parentConnection = ExpectConnection(*v, where + ".parent-connection");
    if (const Json* v = Optional(connection, "widget-connection"))
        widget.widgetConnection = ExpectConnection(*v, where + ".widget-connection");
    if (const Json* v = Optional(connection, "offset"))
        widget.offset = ExpectPair(*v, where + ".offset");
    if (const Json* v = Optional(connection, "layer"))
        widget.layer = ExpectLayer(*v, where + ".layer");
    return widget;
}

// The type is not restricted, but ResolveGeometry makes a rectangle for "bar" alone. An absent
// width or height stays empty, which then means the widget's own.
Object ReadObject(const std::string& name, const Json& value, const std::string& path)
{
    ExpectObject(value, path);
    Object object;
    object.name = name;
    object.targetWidget = ExpectString(Member(value, "target-widget", path), path + ".target-widget");
    object.type = ExpectString(Member(value, "type", path), path + ".type");
    if (const Json* properties = Optional(value, "properties")) {
        const std::string where = path + ".properties";
        ExpectObject(*properties, where);
        object.data = OptionalString(*properties, "data", where).value_or("");
        if (const Json* v = Optional(*properties, "width"))
            object.width = ExpectLength(*v, where + ".width");
        if (const Json* v = Optional(*properties, "height"))
            object.height = ExpectLength(*v, where + ".height");
    }
    if (object.type == "bar" && object.data.empty())
        Fail(path, "a bar without \"data\"");
    return object;
}

// Links widgets to anchors and parents, objects to widgets, and orders the widgets for
// placement (parents first) and for drawing (by layer). Unresolvable references leave the
// widget out, with a warning.
void Link(Layout& layout, std::vector<std::string>& warnings)
{
    // The keys are views of the names inside layout, so the names must not change and the vectors
    // must not grow while these maps are in use.
    std::map<std::string_view, int> anchorIndex;
    for (size_t i = 0; i < layout.anchors.size(); ++i)
        anchorIndex.emplace(layout.anchors[i].name, int(i));
    std::map<std::string_view, int> widgetIndex;
    for (size_t i = 0; i < layout.widgets.size(); ++i)
        widgetIndex.emplace(layout.widgets[i].name, int(i));

    for (Widget& widget : layout.widgets) {
        if (!widget.anchor.empty()) {
            auto it = anchorIndex.find(widget.anchor);
            if (it == anchorIndex.end()) {
                // The widget stays in the list, because widgetIndex already holds positions in it;
                // the flag keeps it out of both orders.
                widget.placeable = false;
                warnings.push_back("widget \"" + widget.name + "\": unknown anchor \"" + widget.anchor + "\"");
            } else {
                widget.anchorIndex = it->second;
            }
        } else {
            auto it = widgetIndex.find(widget.parent);
            if (it == widgetIndex.end()) {
                widget.placeable = false;
                warnings.push_back("widget \"" + widget.name + "\": unknown parent \"" + widget.parent + "\"");
            } else {
                widget.parentIndex = it->second;
            }
        }
    }

    // Placement order: walk each widget's parent chain up to a placed widget or an anchored
    // one, then place the chain from the top down. A chain that ends in a cycle or in a widget
    // that cannot be placed leaves the whole chain out. Iterative: chains may be long.
    enum class Mark {
        None,
        Visiting,
        Done
    };
    std::vector<Mark> marks(layout.widgets.size(), Mark::None);
    std::vector<size_t> chain;
    // If C hangs on B and B on the anchored A, starting at C collects C, B, A and places them
    // backwards as A, B, C. Later starts at A or B find Done, have an empty chain and add nothing,
    // so each widget is placed at most once.
    for (size_t start = 0; start < layout.widgets.size(); ++start) {
        chain.clear();
        bool placeable = true;
        size_t current = start;
        while (true) {
            Widget& widget = layout.widgets[current];
            if (marks[current] == Mark::Done) {
                placeable = widget.placeable;
                break;
            }
            // Marks of earlier walks are all Done by now, so Visiting means the walk came back to
            // its own chain. With A and B as each other's parent, starting at A reports the cycle
            // at A; the loop below then reports B for its parent.
            if (marks[current] == Mark::Visiting) {
                warnings.push_back("widget \"" + widget.name + "\": its parents form a cycle");
                widget.placeable = placeable = false;
                break;
            }
            marks[current] = Mark::Visiting;
            chain.push_back(current);
            if (!widget.placeable || widget.parentIndex < 0) {
                placeable = widget.placeable;
                break;
            }
            current = size_t(widget.parentIndex);
        }
        // From the end of the chain, so that a parent comes before its child in placementOrder, as
        // Resolver::Place requires.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            Widget& widget = layout.widgets[*it];
            marks[*it] = Mark::Done;
            // A widget whose flag is already cleared has had its warning, so it gets no second
            // one.
            if (!placeable && widget.placeable) {
                warnings.push_back("widget \"" + widget.name + "\": its parent \"" + widget.parent + "\" cannot be placed");
                widget.placeable = false;
            }
            if (placeable)
                layout.placementOrder.push_back(*it);
        }
    }

    layout.drawOrder = layout.placementOrder;
    // std::sort does not keep the order of equal elements, hence the index as tie-break: layers 1,
    // 0, 1 give the order 1, 0, 2. The index is the document order, which placementOrder need not
    // follow.
    std::sort(layout.drawOrder.begin(), layout.drawOrder.end(), [&](size_t a, size_t b) {
        const auto& wa = layout.widgets[a];
        const auto& wb = layout.widgets[b];
        return wa.layer != wb.layer ? wa.layer < wb.layer : a < b;
    });

    for (Object& object : layout.objects) {
        // The target may be a widget that cannot be placed; the object still gets its index, and
        // ResolveGeometry leaves the bar out.
        auto it = widgetIndex.find(object.targetWidget);
        if (it == widgetIndex.end()) {
            warnings.push_back("object \"" + object.name + "\": unknown target widget \"" + object.targetWidget + "\"");
            continue;
        }
        object.widgetIndex = it->second;
    }
}

// Throws ShapeError at the first wrong member. Absent sections leave their lists empty, so a
// "layout" object without members is accepted and has no widgets.
Layout ReadLayout(const Json& document, std::vector<std::string>& warnings)
{
    ExpectObject(document, "document");
    const Json& root = ExpectObject(Member(document, "layout", "document"), "layout");
    Layout layout;
    if (const Json* type = Optional(root, "type")) {
        if (ExpectString(*type, "layout.type") != "layout")
            Fail("layout.type", "not \"layout\"");
    }
    layout.version = OptionalString(root, "version", "layout").value_or("");

    auto section = [&](const char* key) -> const Json* {
        const Json* value = Optional(root, key);
        if (value)
            ExpectObject(*value, std::string("layout.") + key);
        return value;
    };
    if (const Json* styles = section("styles")) {
        for (auto it = styles->begin(); it != styles->end(); ++it)
            layout.styles.emplace(it.key(), ReadStyle(*it, "layout.styles." + it.key()));
    }
    if (const Json* debug = section("debug"))
        layout.debug = ReadDebug(*debug, "layout.debug");
    if (const Json* assets = section("assets")) {
        for (auto it = assets->begin(); it != assets->end(); ++it)
            layout.assets.push_back(ReadAsset(it.key(), *it, "layout.assets." + it.key()));
    }
    if (const Json* anchors = section("anchors")) {
        for (auto it = anchors->begin(); it != anchors->end(); ++it)
            layout.anchors.push_back({ it.key(), ExpectPair(*it, "layout.anchors." + it.key()) });
    }
    if (const Json* widgets = section("widgets")) {
        for (auto it = widgets->begin(); it != widgets->end(); ++it)
            layout.widgets.push_back(ReadWidget(it.key(), *it, "layout.widgets." + it.key()));
    }
    if (const Json* objects = section("objects")) {
        for (auto it = objects->begin(); it != objects->end(); ++it)
            layout.objects.push_back(ReadObject(it.key(), *it, "layout.objects." + it.key()));
    }
    Link(layout, warnings);
    return layout;
}

} // namespace

std::optional<Length> ParseLength(std::string_view text)
{
    text = Trim(text);
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars reads a point as the decimal sign in any locale, takes "-10px" but no leading
    // plus, and stops at the unit. It also reads "inf", which the finite test then refuses.
    auto [rest, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || !std::isfinite(value))
        return std::nullopt;
    // What follows the number must be the unit exactly: "10 px" leaves " px" and is refused, as is
    // "10PX".
    const std::string_view unit(rest, size_t(end - rest));
    if (unit == "px")
        return Length { value, Length::Unit::Px };
    if (unit == "vw")
        return Length { value, Length::Unit::Vw };
    if (unit == "vh")
        return Length { value, Length::Unit::Vh };
    if (unit == "%")
        return Length { value, Length::Unit::Percent };
    if (unit.empty() && value == 0)
        return Length { 0, Length::Unit::Px };
    return std::nullopt;
}

std::optional<LengthPair> ParseLengthPair(std::string_view text)
{
    const size_t comma = text.find(',');
    // Exactly one comma is allowed. Spaces around it do no harm, since ParseLength trims each
    // half: "10px, 5vh" is a pair.
    if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos)
        return std::nullopt;
    auto x = ParseLength(text.substr(0, comma));
    auto y = ParseLength(text.substr(comma + 1));
    if (!x || !y)
        return std::nullopt;
    return LengthPair { *x, *y };
}

std::optional<Colour> ParseColour(std::string_view text)
{
    if (text.size() != 8)
        return std::nullopt;
    uint32_t argb = 0;
    // from_chars stops without an error at the first character that is not a hex digit, so the end
    // has to be checked too: "80ff00zz" is read up to the first z and then refused.
    auto [rest, ec] = std::from_chars(text.data(), text.data() + 8, argb, 16);
    if (ec != std::errc() || rest != text.data() + 8)
        return std::nullopt;
    // "80ff0000" gives 128/255, about 0.5, for alpha, 1 for red and 0 for green and blue.
    auto channel = [argb](int shift) { return double((argb >> shift) & 0xff) / 255.0; };
    return Colour { channel(24), channel(16), channel(8), channel(0) };
}

// Each name stands for shares of a box's width and height, measured from its top left;
// Resolver::Place multiplies them by the parent's or the widget's size. Names have to match
// exactly, in lower case.
std::optional<ConnectionPoint> ParseConnectionPoint(std::string_view name)
{
    static const std::pair<std::string_view, ConnectionPoint> points[] = {
        { "top-left", { 0, 0 } },
        { "top-center", { 0.5, 0 } },
        { "top-right", { 1, 0 } },
        { "center-left", { 0, 0.5 } },
        { "center", { 0.5, 0.5 } },
        { "center-right", { 1, 0.5 } },
        { "bottom-left", { 0, 1 } },
        { "bottom-center", { 0.5, 1 } },
        { "bottom-right", { 1, 1 } },
    };
    for (const auto& [key, point] : points) {
        if (key == name)
            return point;
    }
    return std::nullopt;
}

// Builds the result in up to three layers: EffectiveStyle's own defaults, then "default" if the
// layout has it, then the named style. If "default" sets font size and foreground and the named
// style just foreground, the font size of "default" stays. An unknown name gives no warning and
// ends at the second layer.
EffectiveStyle Layout::StyleFor(std::string_view name) const
{
    EffectiveStyle effective;
    auto apply = [&effective](const Style& style) {
        if (style.direction)
            effective.rightToLeft = *style.direction == "rtl";
        if (style.fontName)
            effective.fontName = *style.fontName;
        if (style.fontSize)
            effective.fontSize = *style.fontSize;
        if (style.fontScale)
            effective.fontScale = *style.fontScale;
        if (style.foreground)
            effective.foreground = *style.foreground;
        if (style.background)
            effective.background = *style.background;
        if (style.stroke)
            effective.stroke = *style.stroke;
        if (style.strokeWidth)
            effective.strokeWidth = *style.strokeWidth;
    };
    if (auto it = styles.find("default"); it != styles.end())
        apply(it->second);
    if (name != "default") {
        if (auto it = styles.find(name); it != styles.end())
            apply(it->second);
    }
    return effective;
}

// A linear search that returns a pointer into assets, valid as long as the layout is.
// Drawer::BitmapFor works out the asset's index from this address, so a copy would not do.
const Asset* Layout::FindAsset(std::string_view name) const
{
    for (const Asset& asset : assets) {
        if (asset.name == name)
            return &asset;
    }
    return nullptr;
}

// Ends with either the layout or the error set, not both. Errors refuse the whole document;
// warnings come with a layout in which some widgets or objects are left out.
ParseResult ParseLayout(std::string_view text)
{
    ParseResult result;
    try {
        // The last argument turns off exceptions for syntax errors; the parser then returns a
        // discarded value.
        const Json document = Json::parse(text.begin(), text.end(), nullptr, false);
        if (document.is_discarded()) {
            result.error = "not a JSON document";
            return result;
        }
        std::vector<std::string> warnings;
        result.layout = std::make_shared<const Layout>(ReadLayout(document, warnings));
        // Reached after ReadLayout has succeeded, so a refused document brings its error without
        // warnings.
        result.warnings = std::move(warnings);
    } catch (const ShapeError& error) {
        result.error = error.message;
    } catch (const std::exception& error) {
        result.error = error.what();
    }
    return result;
}

} // namespace ov::decorations
