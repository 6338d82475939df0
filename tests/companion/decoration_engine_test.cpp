// The decoration engine on plain 1280 x 720 BGRA pictures: the built-in layout with known sensor
// values, read back pixel by pixel, and the parser's answers to broken documents.
#include "DefaultDecorationLayout.h"
#include "assets.h"
#include "drawer.h"
#include "geometry.h"
#include "layout.h"
#include "sensormeta.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>
#include <unistd.h>

using namespace ov::decorations;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr double kVw = kWidth / 100.0;
constexpr double kVh = kHeight / 100.0;

struct Bgra {
    int b, g, r, a;
};

// Straight-alpha source over an opaque destination, per channel 0..255.
Bgra Over(Bgra below, uint32_t argb)
{
    const double a = double(argb >> 24) / 255.0;
    auto mix = [a](int under, int over) { return int(std::lround(under * (1 - a) + over * a)); };
    return { mix(below.b, argb & 0xff), mix(below.g, (argb >> 8) & 0xff), mix(below.r, (argb >> 16) & 0xff), 255 };
}

constexpr Bgra kGrey { 128, 128, 128, 255 };

class Canvas {
public:
    Canvas(int width = kWidth, int height = kHeight)
        : width(width)
        , height(height)
        , stride(width * 4)
        , pixels(size_t(stride) * height)
    {
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = uint8_t(kGrey.b);
            pixels[i + 1] = uint8_t(kGrey.g);
            pixels[i + 2] = uint8_t(kGrey.r);
            pixels[i + 3] = 255;
        }
        original = pixels;
    }
    Picture picture() { return { pixels.data(), width, height, stride }; }
    Bgra at(int x, int y) const
    {
        const uint8_t* p = &pixels[size_t(y) * stride + size_t(x) * 4];
        return { p[0], p[1], p[2], p[3] };
    }
    bool untouched() const { return pixels == original; }
    bool untouchedRow(int y) const
    {
        return std::equal(pixels.begin() + size_t(y) * stride, pixels.begin() + size_t(y + 1) * stride,
            original.begin() + size_t(y) * stride);
    }

    int width, height, stride;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> original;
};

::testing::AssertionResult Near(Bgra actual, Bgra expected, int tolerance = 2)
{
    if (std::abs(actual.b - expected.b) <= tolerance && std::abs(actual.g - expected.g) <= tolerance
        && std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.a - expected.a) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "BGRA " << actual.b << "," << actual.g << "," << actual.r << ","
                                         << actual.a << " expected " << expected.b << "," << expected.g << ","
                                         << expected.r << "," << expected.a;
}

std::shared_ptr<const Layout> DefaultLayout()
{
    ParseResult parsed = ParseLayout(DefaultDecorationLayout);
    EXPECT_TRUE(parsed.layout) << parsed.error;
    EXPECT_TRUE(parsed.warnings.empty());
    return parsed.layout;
}

// Where the built-in layout puts its bars, worked out from its numbers: pir-left at the
// top-left anchor offset by 8vh, pir-right against the top-right anchor, the accelerometer bars
// stacked below pir-left, the first 2vh lower; all 50vw x 2vh.
struct BarRow {
    const char* widget;
    const char* data;
    double x, y; // top-left, pixels
    uint32_t foreground;
    bool rightToLeft;
};
const BarRow kBars[] = {
    { "pir-left", "pir-left", 0, 8 * kVh, 0x7FFF0000, false },
    { "pir-right", "pir-right", 50 * kVw, 8 * kVh, 0x7FFF0000, true },
    { "accelerometer-x", "accel-x", 0, 8 * kVh + 2 * kVh + 2 * kVh, 0x7F00FFFF, false },
    { "accelerometer-y", "accel-y", 0, 8 * kVh + 3 * 2 * kVh, 0x7F007FFF, false },
    { "accelerometer-z", "accel-z", 0, 8 * kVh + 4 * 2 * kVh, 0x7F0000FF, false },
};
constexpr double kBarWidth = 50 * kVw;
constexpr double kBarHeight = 2 * kVh;
constexpr uint32_t kBarBackground = 0x3F000000;
// Pixels this close to a box edge or to the end of the fill are left out of the checks: the
// stroke (2px) and rounding to the pixel grid live there.
constexpr int kEdge = 4;

TEST(DecorationGeometry, DefaultLayoutPlacesTheBarsWhereItsNumbersSay)
{
    auto layout = DefaultLayout();
    ASSERT_TRUE(layout);
    const Geometry geometry = ResolveGeometry(*layout, kWidth, kHeight);
    for (const BarRow& row : kBars) {
        SCOPED_TRACE(row.widget);
        auto it = std::find_if(layout->widgets.begin(), layout->widgets.end(), [&](const Widget& w) { return w.name == row.widget; });
        ASSERT_NE(it, layout->widgets.end());
        const auto& rect = geometry.widgets[size_t(it - layout->widgets.begin())];
        ASSERT_TRUE(rect);
        EXPECT_NEAR(rect->x, row.x, 1e-9);
        EXPECT_NEAR(rect->y, row.y, 1e-9);
        EXPECT_NEAR(rect->width, kBarWidth, 1e-9);
        EXPECT_NEAR(rect->height, kBarHeight, 1e-9);
    }
}

struct GeometryCase {
    const char* name;
    const char* widgets; // the "widgets" member of a layout with the nine usual anchors
    const char* widget;
    Rect expected;
};

const char* kAnchors = R"("anchors": {"top-left": "0vw, 0vh", "center": "50vw, 50vh", "bottom-right": "100vw, 100vh"})";

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class DecorationGeometryRules : public testing::TestWithParam<GeometryCase> { };

TEST_P(DecorationGeometryRules, PlacesTheWidget)
{
    const GeometryCase& c = GetParam();
    const std::string text = std::string(R"({"layout": {)") + kAnchors + R"(, "widgets": {)" + c.widgets + "}}}";
    ParseResult parsed = ParseLayout(text);
    ASSERT_TRUE(parsed.layout) << parsed.error;
    const Geometry geometry = ResolveGeometry(*parsed.layout, kWidth, kHeight);
    const auto& widgets = parsed.layout->widgets;
    auto it = std::find_if(widgets.begin(), widgets.end(), [&](const Widget& w) { return w.name == c.widget; });
    ASSERT_NE(it, widgets.end());
    const auto& rect = geometry.widgets[size_t(it - widgets.begin())];
    ASSERT_TRUE(rect);
    EXPECT_NEAR(rect->x, c.expected.x, 1e-9);
    EXPECT_NEAR(rect->y, c.expected.y, 1e-9);
    EXPECT_NEAR(rect->width, c.expected.width, 1e-9);
    EXPECT_NEAR(rect->height, c.expected.height, 1e-9);
}

#define BOX R"("box": {"type": "listbox", "min-size": "200px, 100px", "connection": {"anchor": "center", "widget-connection": "center"}})"

INSTANTIATE_TEST_SUITE_P(Rules, DecorationGeometryRules,
    testing::Values(
        GeometryCase { "CentredOnAnAnchor", BOX, "box", { 540, 310, 200, 100 } },
        GeometryCase { "PercentOfTheParentAndOffsets",
            BOX R"(, "child": {"type": "listbox", "min-size": "50%, 50%", "connection": {"parent": "box", "parent-connection": "bottom-right", "widget-connection": "top-left", "offset": "10px, 5%"}})",
            "child", { 750, 415, 100, 50 } },
        GeometryCase { "ChildEndsAtTheParentsTopRight",
            BOX R"(, "child": {"type": "listbox", "min-size": "10px, 10px", "connection": {"parent": "box", "parent-connection": "top-right", "widget-connection": "bottom-right"}})",
            "child", { 730, 300, 10, 10 } },
        GeometryCase { "MinSizeClampedToMaxSize",
            R"("w": {"type": "listbox", "min-size": "300px, 300px", "max-size": "100px, 50vh", "connection": {"anchor": "top-left"}})",
            "w", { 0, 0, 100, 300 } },
        GeometryCase { "MaxSizeAloneIsTheSize",
            R"("w": {"type": "listbox", "max-size": "10vw, 10vh", "connection": {"anchor": "bottom-right", "widget-connection": "bottom-right", "offset": "-1vw, -1vh"}})",
            "w", { 1280 - 128 - 12.8, 720 - 72 - 7.2, 128, 72 } },
        GeometryCase { "PercentOfThePictureAtTopLevel",
            R"("w": {"type": "listbox", "min-size": "25%, 10%", "connection": {"anchor": "top-left", "offset": "10%, 0"}})",
            "w", { 128, 0, 320, 72 } },
        GeometryCase { "NegativeSizeIsZero",
            R"("w": {"type": "listbox", "min-size": "-5px, 5px", "connection": {"anchor": "top-left"}})",
            "w", { 0, 0, 0, 5 } }),
    [](const testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

TEST(DecorationGeometry, LayersDrawInAscendingOrderStableByDocumentOrder)
{
    ParseResult parsed = ParseLayout(std::string(R"({"layout": {)") + kAnchors + R"(, "widgets": {
        "a": {"type": "listbox", "connection": {"anchor": "center", "layer": 2}},
        "b": {"type": "listbox", "connection": {"anchor": "center", "layer": 1}},
        "c": {"type": "listbox", "connection": {"anchor": "center"}},
        "d": {"type": "listbox", "connection": {"anchor": "center", "layer": 1}},
        "e": {"type": "listbox", "connection": {"anchor": "center", "layer": -1}}}}})");
    ASSERT_TRUE(parsed.layout) << parsed.error;
    std::vector<std::string> order;
    for (size_t i : parsed.layout->drawOrder)
        order.push_back(parsed.layout->widgets[i].name);
    EXPECT_EQ(order, (std::vector<std::string> { "e", "c", "b", "d", "a" }));
}

TEST(DecorationStyles, InheritFromDefault)
{
    auto layout = DefaultLayout();
    ASSERT_TRUE(layout);
    const EffectiveStyle pirRight = layout->StyleFor("pir-right");
    EXPECT_TRUE(pirRight.rightToLeft);
    EXPECT_NEAR(pirRight.foreground.a, 127 / 255.0, 1e-9);
    EXPECT_NEAR(pirRight.foreground.r, 1, 1e-9);
    EXPECT_NEAR(pirRight.background.a, 63 / 255.0, 1e-9);
    // Taken from "default":
    EXPECT_EQ(pirRight.fontName, "Consolas");
    EXPECT_NEAR(pirRight.stroke.b, 1, 1e-9);
    EXPECT_EQ(pirRight.strokeWidth.value, 2);
    // A style the document does not define is "default".
    const EffectiveStyle debug = layout->StyleFor("debug");
    EXPECT_FALSE(debug.rightToLeft);
    EXPECT_NEAR(debug.background.a, 127 / 255.0, 1e-9);
}

class DefaultLayoutPicture : public testing::Test {
protected:
    void SetUp() override
    {
        layout = DefaultLayout();
        ASSERT_TRUE(layout);
    }
    bool draw(const OvSensorValues* v, DrawFlags flags = { true, false, false }, StreamInfo stream = {})
    {
        Drawer drawer(layout);
        return drawer.Draw(canvas.picture(), v, stream, flags);
    }
    std::shared_ptr<const Layout> layout;
    Canvas canvas;
    OvSensorValues values;
};

struct FillCase {
    const char* name;
    double value;
    double filled; // the fraction expected filled
};

void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class DefaultLayoutBars : public DefaultLayoutPicture, public testing::WithParamInterface<FillCase> { };

// Every bar with the value of the case; each must be filled that far along its direction and
// show its background beyond, and nothing outside the bars may change.
TEST_P(DefaultLayoutBars, FillByValueAlongTheStyleDirection)
{
    const FillCase& c = GetParam();
    for (const BarRow& row : kBars)
        values.numbers[row.data] = c.value;
    ASSERT_TRUE(draw(&values));

    for (const BarRow& row : kBars) {
        SCOPED_TRACE(row.widget);
        const int y = int(row.y + kBarHeight / 2);
        const double boundary = row.rightToLeft ? row.x + kBarWidth * (1 - c.filled) : row.x + kBarWidth * c.filled;
        const Bgra background = Over(kGrey, kBarBackground);
        const Bgra filled = Over(background, row.foreground);
        for (int x = int(row.x) + kEdge; x < int(row.x + kBarWidth) - kEdge; x += 4) {
            if (std::abs(x - boundary) < kEdge)
                continue;
            const bool inFill = row.rightToLeft ? x > boundary : x < boundary;
            ASSERT_TRUE(Near(canvas.at(x, y), inFill ? filled : background)) << "x " << x;
        }
    }
    // Above the first bar and below the last one the picture is as it was (the full-picture
    // widgets have no style, so they draw no box).
    EXPECT_TRUE(canvas.untouchedRow(int(8 * kVh) - 2));
    EXPECT_TRUE(canvas.untouchedRow(int(kBars[4].y + kBarHeight) + 2));
    EXPECT_TRUE(canvas.untouchedRow(kHeight - 1));
}

INSTANTIATE_TEST_SUITE_P(Values, DefaultLayoutBars,
    testing::Values(FillCase { "Half", 0.5, 0.5 }, FillCase { "Quarter", 0.25, 0.25 }, FillCase { "Empty", 0.0, 0.0 },
        FillCase { "Full", 1.0, 1.0 }, FillCase { "AboveOneIsFull", 1.7, 1.0 }, FillCase { "BelowZeroIsEmpty", -0.3, 0.0 }),
    [](const testing::TestParamInfo<FillCase>& info) { return info.param.name; });

TEST_F(DefaultLayoutPicture, AccelXHalfFillsTheLeftHalfOfItsBarOnly)
{
    values.numbers["accel-x"] = 0.5;
    ASSERT_TRUE(draw(&values));
    const BarRow& row = kBars[2];
    const int y = int(row.y + kBarHeight / 2);
    const Bgra background = Over(kGrey, kBarBackground);
    EXPECT_TRUE(Near(canvas.at(int(kBarWidth / 2) - kEdge, y), Over(background, row.foreground)));
    EXPECT_TRUE(Near(canvas.at(int(kBarWidth / 2) + kEdge, y), background));
    // The other bars have no value: empty.
    EXPECT_TRUE(Near(canvas.at(kEdge * 2, int(kBars[3].y + kBarHeight / 2)), background));
}

TEST_F(DefaultLayoutPicture, WithoutSensorValuesTheBoxesShowEmpty)
{
    ASSERT_TRUE(draw(nullptr));
    for (const BarRow& row : kBars)
        EXPECT_TRUE(Near(canvas.at(int(row.x + kBarWidth / 2), int(row.y + kBarHeight / 2)), Over(kGrey, kBarBackground))) << row.widget;
}

TEST_F(DefaultLayoutPicture, WithTheSensorFlagOffNothingIsDrawn)
{
    values.numbers["accel-x"] = 0.5;
    values.alarm = true;
    values.radarTargets = { { 0.5, 0.5 } };
    ASSERT_TRUE(draw(&values, DrawFlags {}));
    EXPECT_TRUE(canvas.untouched());
}

// The alarm widget: 10px from the top-left corner, 32 x 32, yellow while "alarm" is true.
struct AlarmCase {
    const char* name;
    std::optional<bool> alarm;
    bool shown;
};
void PrintTo(const AlarmCase& c, std::ostream* os) { *os << c.name; }
class DefaultLayoutAlarm : public DefaultLayoutPicture, public testing::WithParamInterface<AlarmCase> { };

TEST_P(DefaultLayoutAlarm, ShowsOnlyWhileTrue)
{
    values.alarm = GetParam().alarm;
    ASSERT_TRUE(draw(&values));
    // (8, 27) of the 32 x 32 sign lies inside the triangle; (16, 16) in the cut-out mark.
    const Bgra inside = canvas.at(10 + 8, 10 + 27);
    if (GetParam().shown) {
        EXPECT_GT(inside.r, 230);
        EXPECT_GT(inside.g, 230);
        EXPECT_LT(inside.b, 30);
        EXPECT_TRUE(Near(canvas.at(10 + 16, 10 + 16), kGrey, 40));
    } else {
        EXPECT_TRUE(Near(inside, kGrey, 0));
    }
    EXPECT_TRUE(Near(canvas.at(10 + 32 + 2, 10 + 27), kGrey, 0));
}

INSTANTIATE_TEST_SUITE_P(Values, DefaultLayoutAlarm,
    testing::Values(AlarmCase { "True", true, true }, AlarmCase { "False", false, false },
        AlarmCase { "Absent", std::nullopt, false }),
    [](const testing::TestParamInfo<AlarmCase>& info) { return info.param.name; });

TEST_F(DefaultLayoutPicture, RadarTargetsAndTracksAppearAtTheirPositions)
{
    values.radarTargets = { { 0.25, 0.5 }, { 0.75, 0.25 } };
    values.tracks = { { { 0.1, 0.9 }, { 0.3, 0.9 } } };
    ASSERT_TRUE(draw(&values));
    const Bgra marker = Over(kGrey, 0xBFFFFFFF);
    EXPECT_TRUE(Near(canvas.at(320, 360), marker));
    EXPECT_TRUE(Near(canvas.at(960, 180), marker));
    EXPECT_TRUE(Near(canvas.at(256, 648), marker));
    EXPECT_TRUE(Near(canvas.at(320 + 20, 360), kGrey, 0));
    EXPECT_TRUE(Near(canvas.at(960, 180 + 20), kGrey, 0));
    EXPECT_TRUE(Near(canvas.at(256, 648 - 20), kGrey, 0));
    EXPECT_TRUE(Near(canvas.at(0.05 * kWidth, 648), kGrey, 0));
}

// A 4:3 picture pillarboxed in the 16:9 frame covers x 160..1120: positions are fractions of it,
// and what falls on the borders is not drawn, although the widgets cover the whole frame.
TEST_F(DefaultLayoutPicture, RadarTargetsAndTracksLieOnThePictureArea)
{
    StreamInfo stream;
    stream.pictureArea = Rect { 160, 0, 960, 720 };
    values.radarTargets = { { 0.25, 0.5 }, { -0.1, 0.25 } };
    values.tracks = { { { 0.1, 0.9 }, { 0.3, 0.9 } }, { { -0.15, 0.1 }, { -0.05, 0.1 } } };
    ASSERT_TRUE(draw(&values, { true, false, false }, stream));
    const Bgra marker = Over(kGrey, 0xBFFFFFFF);
    EXPECT_TRUE(Near(canvas.at(160 + 240, 360), marker));
    EXPECT_TRUE(Near(canvas.at(160 + 192, 648), marker));
    // Where the frame's fractions would have put them.
    EXPECT_TRUE(Near(canvas.at(320, 360), kGrey, 0));
    EXPECT_TRUE(Near(canvas.at(128 + 20, 648), kGrey, 0));
    // The target and the track left of the picture lie on the border.
    for (int x = 0; x < 160; ++x) {
        ASSERT_TRUE(Near(canvas.at(x, 180), kGrey, 0)) << x;
        ASSERT_TRUE(Near(canvas.at(x, 72), kGrey, 0)) << x;
    }
}

TEST_F(DefaultLayoutPicture, StreamDecorationsWriteAtTheBottomLeftOnly)
{
    StreamInfo stream { 42, 1234567890ull };
    values.frame = 7;
    values.timestampUs = 1766480000000000;
    Drawer drawer(layout);
    ASSERT_TRUE(drawer.Draw(canvas.picture(), &values, stream, DrawFlags { false, true, false }));
    EXPECT_FALSE(canvas.untouched());
    int changed = 0;
    for (int y = kHeight - 60; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (!Near(canvas.at(x, y), kGrey, 0))
                ++changed;
        }
    }
    EXPECT_GT(changed, 500);
    for (int y = 0; y < kHeight - 60; ++y)
        ASSERT_TRUE(canvas.untouchedRow(y)) << y;
}

TEST_F(DefaultLayoutPicture, DebugOverlayShowsWidgetsAndAnchors)
{
    ASSERT_TRUE(draw(nullptr, DrawFlags { false, false, true }));
    // The centre anchor's cross, in the anchor colour (FFF000F0).
    EXPECT_TRUE(Near(canvas.at(640 + 3, 360), { 0xF0, 0x00, 0xF0, 255 }, 60));
    // The outlines of the two full-picture widgets, one over the other, in the widget-overlay
    // colour (3F00FF00).
    EXPECT_TRUE(Near(canvas.at(0, 200), Over(Over(kGrey, 0x3F00FF00), 0x3F00FF00)));
    // Content outlines (FF00FFFF) around the bars; inside them the picture stays as it was,
    // since the sensor decorations are off.
    EXPECT_TRUE(Near(canvas.at(kWidth / 4, int(std::round(kBars[2].y))), { 255, 255, 0, 255 }));
    EXPECT_TRUE(Near(canvas.at(kWidth / 4, int(kBars[2].y + kBarHeight / 2)), kGrey, 0));
}

// The "debug" section picks the parts of the debug overlay; the flag still decides whether it
// shows at all.
TEST(DecorationDebugOverlay, SectionPicksPartsAndTheFlagDecides)
{
    const char* text = R"({"layout": {
        "debug": {"show-anchors": true, "anchor-color": "FFFF0000", "hide-content": true},
        "styles": {"s": {"background-color": "FF0000FF"}},
        "anchors": {"middle": "50vw, 50vh"},
        "widgets": {"w": {"type": "listbox", "style": "s", "min-size": "100px, 100px", "connection": {"anchor": "middle"}}}}})";
    const Bgra red { 0, 0, 255, 255 };
    const Bgra blue { 255, 0, 0, 255 };

    Canvas off;
    ASSERT_TRUE(DrawLayoutText(text, off.picture(), nullptr, { true, false, false }));
    EXPECT_TRUE(Near(off.at(690, 400), blue)); // the widget, drawn
    EXPECT_TRUE(Near(off.at(643, 360), blue)); // no anchor cross over it

    Canvas on;
    ASSERT_TRUE(DrawLayoutText(text, on.picture(), nullptr, { true, false, true }));
    EXPECT_TRUE(Near(on.at(643, 360), red)); // the anchor, as picked
    EXPECT_TRUE(Near(on.at(690, 400), kGrey, 0)); // content hidden, no widget outline picked
    EXPECT_TRUE(Near(on.at(640, 410 - 1), kGrey, 0));
}

TEST_F(DefaultLayoutPicture, RefusesPicturesItCannotDrawOn)
{
    Picture picture = canvas.picture();
    Drawer drawer(layout);
    values.numbers["accel-x"] = 1;
    Picture narrow = picture;
    narrow.stride = picture.width * 4 - 4;
    EXPECT_FALSE(drawer.Draw(narrow, &values, {}, { true, true, true }));
    Picture empty = picture;
    empty.height = 0;
    EXPECT_FALSE(drawer.Draw(empty, &values, {}, { true, true, true }));
    Picture none = picture;
    none.data = nullptr;
    EXPECT_FALSE(drawer.Draw(none, &values, {}, { true, true, true }));
    EXPECT_TRUE(canvas.untouched());
}

// Broken documents: refused with a reason, nothing drawn.
struct BadLayout {
    const char* name;
    const char* text;
};
void PrintTo(const BadLayout& c, std::ostream* os) { *os << c.name; }
class DecorationBadLayouts : public testing::TestWithParam<BadLayout> { };

TEST_P(DecorationBadLayouts, AreRefusedAndDrawNothing)
{
    ParseResult parsed = ParseLayout(GetParam().text);
    EXPECT_FALSE(parsed.layout);
    EXPECT_FALSE(parsed.error.empty());
    Canvas canvas;
    OvSensorValues values;
    values.numbers["accel-x"] = 0.5;
    values.alarm = true;
    EXPECT_FALSE(DrawLayoutText(GetParam().text, canvas.picture(), &values, { true, true, true }));
    EXPECT_TRUE(canvas.untouched());
}

#define W(connection) R"({"layout": {"anchors": {"a": "0, 0"}, "widgets": {"w": {"type": "listbox", "connection": )" connection "}}}}"

INSTANTIATE_TEST_SUITE_P(Documents, DecorationBadLayouts,
    testing::Values(BadLayout { "Empty", "" }, BadLayout { "NotJson", "{layout: 1" }, BadLayout { "Truncated", "{\"layout\": {\"styles\": {" },
        BadLayout { "Array", "[]" }, BadLayout { "LayoutNotAnObject", R"({"layout": 3})" },
        BadLayout { "NoLayout", R"({"styles": {}})" }, BadLayout { "WidgetsNotAnObject", R"({"layout": {"widgets": []}})" },
        BadLayout { "BadLength", W(R"({"anchor": "a", "offset": "5 apples, 0"})") },
        BadLayout { "BareNumberLength", W(R"({"anchor": "a", "offset": "5, 0"})") },
        BadLayout { "OneLength", W(R"({"anchor": "a", "offset": "5px"})") },
        BadLayout { "LayerAsString", W(R"({"anchor": "a", "layer": "3"})") },
        BadLayout { "BadConnectionPoint", W(R"({"anchor": "a", "widget-connection": "middle"})") },
        BadLayout { "AnchorAndParent", W(R"({"anchor": "a", "parent": "w"})") },
        BadLayout { "NoPlacement", W(R"({"layer": 1})") },
        BadLayout { "BadColour", R"({"layout": {"styles": {"default": {"background-color": "red"}}}})" },
        BadLayout { "ShortColour", R"({"layout": {"styles": {"default": {"background-color": "FF0000"}}}})" },
        BadLayout { "BadDirection", R"({"layout": {"styles": {"s": {"direction": "up"}}}})" },
        BadLayout { "DebugFlagAsString", R"({"layout": {"debug": {"show-anchors": "false"}}})" },
        BadLayout { "BarWithoutData", R"({"layout": {"objects": {"o": {"target-widget": "w", "type": "bar"}}}})" }),
    [](const testing::TestParamInfo<BadLayout>& info) { return info.param.name; });

TEST(DecorationReferences, UnknownOrCyclicReferencesLeaveOnlyTheirWidgetsOut)
{
    const char* text = R"({"layout": {
        "styles": {"default": {"background-color": "FF0000FF"}},
        "anchors": {"top-left": "0, 0"},
        "widgets": {
          "good": {"type": "listbox", "style": "s", "min-size": "100px, 100px", "connection": {"anchor": "top-left"}},
          "lost-anchor": {"type": "listbox", "style": "s", "min-size": "10px, 10px", "connection": {"anchor": "nowhere"}},
          "lost-parent": {"type": "listbox", "style": "s", "min-size": "10px, 10px", "connection": {"parent": "nobody"}},
          "orphan-child": {"type": "listbox", "style": "s", "min-size": "10px, 10px", "connection": {"parent": "lost-parent"}},
          "loop-a": {"type": "listbox", "style": "s", "min-size": "10px, 10px", "connection": {"parent": "loop-b"}},
          "loop-b": {"type": "listbox", "style": "s", "min-size": "10px, 10px", "connection": {"parent": "loop-a"}},
          "self": {"type": "listbox", "style": "s", "min-size": "10px, 10px", "connection": {"parent": "self"}}
        },
        "objects": {"stray": {"target-widget": "missing", "type": "bar", "properties": {"data": "accel-x"}}}
    }})";
    ParseResult parsed = ParseLayout(text);
    ASSERT_TRUE(parsed.layout) << parsed.error;
    EXPECT_GE(parsed.warnings.size(), 6u);
    ASSERT_EQ(parsed.layout->placementOrder, (std::vector<size_t> { 0 }));

    OvSensorValues values;
    values.numbers["accel-x"] = 1;
    Canvas everything;
    EXPECT_TRUE(DrawLayoutText(text, everything.picture(), &values, { true, true, true }));
    Canvas sensor;
    EXPECT_TRUE(DrawLayoutText(text, sensor.picture(), &values, { true, false, false }));
    EXPECT_TRUE(Near(sensor.at(50, 50), Over(kGrey, 0xFF0000FF)));
    EXPECT_TRUE(Near(sensor.at(150, 150), kGrey, 0));
}

// Relative asset paths resolve against the data directory, never against the working directory.
class DecorationAssets : public testing::Test {
protected:
    void SetUp() override
    {
        char dataTemplate[] = "/tmp/ov-deco-data-XXXXXX";
        char cwdTemplate[] = "/tmp/ov-deco-cwd-XXXXXX";
        ASSERT_TRUE(mkdtemp(dataTemplate));
        ASSERT_TRUE(mkdtemp(cwdTemplate));
        dataDir = dataTemplate;
        cwdDir = cwdTemplate;
        const char* previous = std::getenv("OV_DATA_DIR");
        previousDataDir = previous ? std::optional<std::string>(previous) : std::nullopt;
        previousCwd = std::filesystem::current_path();
        setenv("OV_DATA_DIR", dataDir.c_str(), 1);
        std::filesystem::current_path(cwdDir);
    }
    void TearDown() override
    {
        std::filesystem::current_path(previousCwd);
        if (previousDataDir)
            setenv("OV_DATA_DIR", previousDataDir->c_str(), 1);
        else
            unsetenv("OV_DATA_DIR");
        std::filesystem::remove_all(dataDir);
        std::filesystem::remove_all(cwdDir);
    }
    static void WriteSquare(const std::string& path, double r, double g, double b)
    {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, r, g, b);
        cairo_paint(cr);
        cairo_destroy(cr);
        ASSERT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(surface);
    }
    // An alarm asset without a colour of its own, so the bitmap shows as it is.
    Bgra drawAlarm(std::vector<std::string>* warnings = nullptr)
    {
        ParseResult parsed = ParseLayout(R"({"layout": {
            "assets": {"alarm": {"type": "bitmap", "filename": "./alarm.png", "properties": {"size": "32px,32px"}}},
            "anchors": {"top-left": "0, 0"},
            "widgets": {"alarm": {"type": "listbox", "connection": {"anchor": "top-left", "offset": "10px, 10px"}}}}})");
        EXPECT_TRUE(parsed.layout) << parsed.error;
        Drawer drawer(parsed.layout);
        OvSensorValues values;
        values.alarm = true;
        EXPECT_TRUE(drawer.Draw(canvas.picture(), &values, {}, { true, false, false }));
        if (warnings)
            *warnings = drawer.TakeWarnings();
        // The top-left corner of the widget: inside a square bitmap, outside the built-in sign.
        return canvas.at(11, 11);
    }
    std::string dataDir, cwdDir;
    std::optional<std::string> previousDataDir;
    std::filesystem::path previousCwd;
    Canvas canvas;
};

TEST_F(DecorationAssets, BitmapComesFromTheDataDirectory)
{
    WriteSquare(dataDir + "/alarm.png", 0, 0, 1);
    WriteSquare(cwdDir + "/alarm.png", 1, 0, 0);
    EXPECT_TRUE(Near(drawAlarm(), { 255, 0, 0, 255 }));
}

TEST_F(DecorationAssets, NeverFromTheWorkingDirectory)
{
    WriteSquare(cwdDir + "/alarm.png", 1, 0, 0);
    std::vector<std::string> warnings;
    // No bitmap in the data directory: the built-in sign, not the working directory's file.
    EXPECT_TRUE(Near(drawAlarm(&warnings), kGrey, 0));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(dataDir), std::string::npos);
    EXPECT_GT(canvas.at(10 + 8, 10 + 27).r, 200);
}

TEST(DecorationAssetPaths, ResolveAgainstTheDataDirectory)
{
    setenv("OV_DATA_DIR", "/opt/data", 1);
    EXPECT_EQ(ResolveAssetPath("./alarm.png"), "/opt/data/alarm.png");
    EXPECT_EQ(ResolveAssetPath("icons/alarm.png"), "/opt/data/icons/alarm.png");
    EXPECT_EQ(ResolveAssetPath("/abs/alarm.png"), "/abs/alarm.png");
    unsetenv("OV_DATA_DIR");
    EXPECT_EQ(ResolveAssetPath("./alarm.png"), DataDirectory() + "/alarm.png");
    EXPECT_EQ(DataDirectory().front(), '/');
}

} // namespace
