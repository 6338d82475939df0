// The built-in decoration layout, re-read as JSON and compared member by member, in order, with
// the tables below. The tables are the layout's reference: rows of values, not a copy of the text.
#include "DefaultDecorationLayout.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using nlohmann::ordered_json;

namespace {

using Opt = std::optional<std::string>;

// Keys of a JSON object in document order.
std::vector<std::string> keysOf(const ordered_json& object)
{
    // ordered_json keeps an object's members in insertion order, so this list follows the text;
    // plain nlohmann::json would sort the keys, and the order checks built on this helper would
    // lose their meaning. An empty object gives an empty list.
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Builds the expected object from (key, optional value) pairs: absent cells are left out, the
// rest keep their column order.
ordered_json objectOf(std::initializer_list<std::pair<const char*, std::optional<ordered_json>>> cells)
{
    // Starts from an explicit empty object, because a default-constructed value is JSON null: a
    // row whose cells are all absent must still give {}.
    ordered_json object = ordered_json::object();
    for (const auto& [key, value] : cells) {
        // This tests whether the cell is present, not what it holds, so a cell containing JSON
        // false would still be written.
        if (value)
            object[key] = *value;
    }
    return object;
}

// Lifts an optional table cell to the type objectOf takes. An empty cell must stay an empty
// optional: turned into JSON null it would count as present, and objectOf would write the member.
std::optional<ordered_json> str(const Opt& value)
{
    if (!value)
        return std::nullopt;
    return ordered_json(*value);
}

// Parses the built-in text afresh for each test, since gtest constructs a new fixture per test. A
// test may therefore use the non-const operator[], which inserts missing keys, without affecting
// the others. A fatal failure in SetUp keeps the test body from running.
class DefaultLayout : public testing::Test {
protected:
    void SetUp() override
    {
        // accept reports malformed text by returning false, while parse throws, so the check comes
        // first and gives an ordinary assertion failure.
        ASSERT_TRUE(ordered_json::accept(DefaultDecorationLayout));
        document = ordered_json::parse(DefaultDecorationLayout);
        ASSERT_TRUE(document.is_object());
        // Has to precede the lookup below: operator[] on a non-const object would quietly add a
        // null "layout" if the key were absent. The comparison also rejects a second member beside
        // it.
        ASSERT_EQ(keysOf(document), std::vector<std::string> { "layout" });
        layout = document["layout"];
        ASSERT_TRUE(layout.is_object());
    }

    // Compares one section: the same keys in the same order, and equal values (JSON equality
    // also compares types: a string "3" is not the number 3, "false" is not false).
    static void expectSection(const ordered_json& actual, const ordered_json& expected, const std::string& where)
    {
        // The ASSERT macros return from this call alone. After a fatal failure in a nested section
        // the calling level goes on with its next member, and the test body goes on after its
        // call.
        ASSERT_TRUE(actual.is_object()) << where;
        // The loop below walks the expected members, so an extra member in the actual object, or a
        // changed order, shows up here and nowhere else.
        EXPECT_EQ(keysOf(actual), keysOf(expected)) << where;
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            // The lookup on the next line is on a const object, where operator[] requires the key
            // to exist; a missing key therefore has to end this call.
            ASSERT_TRUE(actual.contains(it.key())) << where << "." << it.key();
            const ordered_json& value = actual[it.key()];
            // Nested objects recurse, so key order is checked at each level and the failure text
            // carries the path, for example "widgets", then "widgets.alarm", then
            // "widgets.alarm.connection".
            if (it->is_object()) {
                expectSection(value, *it, where + "." + it.key());
                continue;
            }
            // type_name returns a C string; making one side a std::string compares the text
            // instead of two pointers.
            EXPECT_EQ(value.type_name(), std::string(it->type_name())) << where << "." << it.key();
            // type_name is "number" for integers and floats alike, and 3.0 compares equal to 3, so
            // this check is what refuses a layer written as 3.0. It accepts signed and unsigned
            // storage: a parsed 3 is held as unsigned, the table's int as signed.
            if (it->is_number_integer()) {
                EXPECT_TRUE(value.is_number_integer()) << where << "." << it.key();
            }
            EXPECT_EQ(value, *it) << where << "." << it.key();
        }
    }

    ordered_json document;
    // A copy of the "layout" member, not a reference into document; changing one does not change
    // the other.
    ordered_json layout;
};

TEST_F(DefaultLayout, IsPlainAsciiWithLineFeedsAndTwoSpaceIndentation)
{
    const std::string text = DefaultDecorationLayout;
    // Both limits are strict, so sizes from 4501 to 6499 bytes pass. A layout that grows or
    // shrinks beyond that needs new limits here.
    EXPECT_GT(text.size(), 4500u);
    EXPECT_LT(text.size(), 6500u);
    // Reading as unsigned char keeps bytes from 0x80 up positive, so a stray UTF-8 byte is
    // reported as, say, 195 and not as a negative number. The accepted range is 0x20 to 0x7E plus
    // the line feed.
    for (unsigned char c : text) {
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int(c);
    }
    EXPECT_EQ(text.find('\t'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // Every line is indented by a multiple of two blanks.
    size_t start = 0;
    // start is the first byte of a line. A last line without a line feed takes end = size, so
    // start becomes size + 1 and the loop ends; with a final line feed start becomes size, which
    // ends it too.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t indent = line.find_first_not_of(' ');
        // A line that is empty or all blanks has no first non-blank, and npos is an odd number, so
        // it would fail the modulo test if it were not skipped.
        if (indent != std::string::npos) {
            EXPECT_EQ(indent % 2, 0u) << line;
        }
        start = end + 1;
    }
}

TEST_F(DefaultLayout, TopLevelMembers)
{
    // The order of the rows counts as well as the types: the keys are gathered from them and
    // compared with the document's order after the loop.
    const std::vector<std::pair<std::string, ordered_json::value_t>> rows {
        { "type", ordered_json::value_t::string },
        { "version", ordered_json::value_t::string },
        { "styles", ordered_json::value_t::object },
        { "debug", ordered_json::value_t::object },
        { "assets", ordered_json::value_t::object },
        { "anchors", ordered_json::value_t::object },
        { "widgets", ordered_json::value_t::object },
        { "objects", ordered_json::value_t::object },
    };
    std::vector<std::string> keys;
    for (const auto& [key, type] : rows) {
        keys.push_back(key);
        // Needed before layout[key], which would otherwise insert the missing key as null and so
        // alter the key list compared below.
        ASSERT_TRUE(layout.contains(key)) << key;
        EXPECT_EQ(layout[key].type(), type) << key;
    }
    EXPECT_EQ(keysOf(layout), keys);
    EXPECT_EQ(layout["type"], "layout");
    // The version is the JSON string "1"; the number 1 would not compare equal.
    EXPECT_EQ(layout["version"], "1");
}

TEST_F(DefaultLayout, Styles)
{
    // An empty cell {} means the member must be missing from that style, not that it is blank. The
    // cells follow the field order, so a new field needs a new column in each row.
    struct Row {
        const char* name;
        Opt direction, fontName, fontSize, fontScale, foreground, background, strokeColor, strokeWidth;
    };
    const Row rows[] = {
        { "default", {}, "Consolas", "20px", "100%", "BFFFFFFF", "7F000000", "7F0000FF", "2px" },
        { "accelerometer-x", {}, {}, {}, {}, "7F00FFFF", "3F000000", {}, {} },
        { "accelerometer-y", {}, {}, {}, {}, "7F007FFF", "3F000000", {}, {} },
        { "accelerometer-z", {}, {}, {}, {}, "7F0000FF", "3F000000", {}, {} },
        { "pir-left", {}, {}, {}, {}, "7FFF0000", "3F000000", {}, {} },
        { "pir-right", "rtl", {}, {}, {}, "7FFF0000", "3F000000", {}, {} },
    };
    ordered_json expected = ordered_json::object();
    for (const Row& row : rows) {
        // The pairs stand in document order. Traced for "accelerometer-x": six of the eight cells
        // are empty, which leaves {"foreground-color": "7F00FFFF", "background-color": "3F000000"}
        // and nothing else.
        expected[row.name] = objectOf({ { "direction", str(row.direction) }, { "font-name", str(row.fontName) },
            { "font-size", str(row.fontSize) }, { "font-scale", str(row.fontScale) },
            { "foreground-color", str(row.foreground) }, { "background-color", str(row.background) },
            { "stroke-color", str(row.strokeColor) }, { "stroke-width", str(row.strokeWidth) } });
    }
    expectSection(layout["styles"], expected, "styles");
}

TEST_F(DefaultLayout, DebugSettings)
{
    // The value column is JSON so that booleans and strings can share one table; false here is a
    // real boolean and would not match the text "false".
    const std::vector<std::pair<const char*, ordered_json>> rows {
        { "show-debug-overlay", false },
        { "show-widget-overlay", false },
        { "widget-overlay-color", "3F00FF00" },
        { "show-content-outlines", false },
        { "content-outline-color", "FF00FFFF" },
        { "show-anchors", false },
        { "anchor-color", "FFF000F0" },
        { "hide-content", false },
        { "style", "debug" },
    };
    // Assigning a new key to an ordered object appends it, so the table's row order becomes the
    // expected member order.
    ordered_json expected = ordered_json::object();
    for (const auto& [key, value] : rows)
        expected[key] = value;
    expectSection(layout["debug"], expected, "debug");
    // The debug style is named but not defined among the styles.
    EXPECT_FALSE(layout["styles"].contains("debug"));
}

TEST_F(DefaultLayout, Assets)
{
    ordered_json expected = ordered_json::object();
    // The size is one string with no blank after the comma, unlike the anchor points; strings are
    // compared exactly, so spacing matters.
    expected["alarm"] = objectOf({ { "type", "bitmap" }, { "filename", "./alarm.png" },
        { "properties", objectOf({ { "color", "FFFFFF00" }, { "size", "32px,32px" } }) } });
    expectSection(layout["assets"], expected, "assets");
}

TEST_F(DefaultLayout, Anchors)
{
    // Rows run from top to bottom and, within each, from left to right, in steps of 50:
    // "center-right" is 100vw across and 50vh down. The blank after the comma is part of the
    // value.
    const std::vector<std::pair<const char*, const char*>> rows {
        { "top-left", "0vw, 0vh" },
        { "top-center", "50vw, 0vh" },
        { "top-right", "100vw, 0vh" },
        { "center-left", "0vw, 50vh" },
        { "center", "50vw, 50vh" },
        { "center-right", "100vw, 50vh" },
        { "bottom-left", "0vw, 100vh" },
        { "bottom-center", "50vw, 100vh" },
        { "bottom-right", "100vw, 100vh" },
    };
    ordered_json expected = ordered_json::object();
    for (const auto& [name, point] : rows)
        expected[name] = point;
    expectSection(layout["anchors"], expected, "anchors");
}

TEST_F(DefaultLayout, Widgets)
{
    // Opt fields may be missing from a widget; the plain fields are present in each row. layer is
    // an int, so the layout must hold a JSON number there and not a string.
    struct Row {
        const char* name;
        Opt style, minSize, maxSize, anchor, parent, parentConnection;
        const char* widgetConnection;
        const char* offset;
        int layer;
    };
    // Each row is placed in one of two ways: by an anchor, with both parent cells empty, or by a
    // parent together with a parent-connection, with the anchor empty.
    const Row rows[] = {
        { "alarm", {}, {}, {}, "top-left", {}, {}, "top-left", "10px, 10px", 3 },
        { "pir-left", "pir-left", "50vw, 2vh", "50vw, 2vh", "top-left", {}, {}, "top-left", "0, 8vh", 1 },
        { "pir-right", "pir-right", "50vw, 2vh", "50vw, 2vh", "top-right", {}, {}, "top-right", "0, 8vh", 1 },
        { "accelerometer-x", "accelerometer-x", "50vw, 2vh", "50vw, 2vh", {}, "pir-left", "bottom-left", "top-left", "0, 2vh", 1 },
        { "accelerometer-y", "accelerometer-y", "50vw, 2vh", "50vw, 2vh", {}, "accelerometer-x", "bottom-left", "top-left", "0, 0", 1 },
        { "accelerometer-z", "accelerometer-z", "50vw, 2vh", "50vw, 2vh", {}, "accelerometer-y", "bottom-left", "top-left", "0, 0", 1 },
        { "radar-targets", {}, "100vw, 100vh", "100vw, 100vh", "top-left", {}, {}, "top-left", "0, 0", 2 },
        { "stracks", {}, "100vw, 100vh", "100vw, 100vh", "top-left", {}, {}, "top-left", "0, 0", 2 },
    };
    ordered_json expected = ordered_json::object();
    for (const Row& row : rows) {
        // The type is the same for each widget and so has no column. For "alarm" the empty cells
        // leave just "type" and "connection", the latter with anchor, widget-connection, offset
        // and layer.
        expected[row.name] = objectOf({ { "type", "listbox" }, { "style", str(row.style) },
            { "min-size", str(row.minSize) }, { "max-size", str(row.maxSize) },
            { "connection", objectOf({ { "anchor", str(row.anchor) }, { "parent", str(row.parent) }, { "parent-connection", str(row.parentConnection) }, { "widget-connection", row.widgetConnection }, { "offset", row.offset }, { "layer", row.layer } }) } });
    }
    expectSection(layout["widgets"], expected, "widgets");
}

TEST_F(DefaultLayout, EveryParentPrecedesItsChild)
{
    const std::vector<std::string> order = keysOf(layout["widgets"]);
    for (size_t i = 0; i < order.size(); ++i) {
        const ordered_json& connection = layout["widgets"][order[i]]["connection"];
        if (!connection.contains("parent"))
            continue;
        const auto parent = std::find(order.begin(), order.end(), connection["parent"].get<std::string>());
        // A parent that names no widget stops the test here, before its position is computed from
        // the iterator.
        ASSERT_NE(parent, order.end()) << order[i];
        // Strictly less, so a widget that names itself as parent fails too. For example
        // "accelerometer-y" is at 4 and its parent "accelerometer-x" at 3.
        EXPECT_LT(size_t(parent - order.begin()), i) << order[i];
    }
}

TEST_F(DefaultLayout, Objects)
{
    // The first column serves as both the object's name and its target widget. The second is the
    // data key, which is shorter for the accelerometers: "accel-x" feeds "accelerometer-x", while
    // the pir names are the same on both sides.
    const std::vector<std::pair<const char*, const char*>> rows {
        { "accelerometer-x", "accel-x" },
        { "accelerometer-y", "accel-y" },
        { "accelerometer-z", "accel-z" },
        { "pir-left", "pir-left" },
        { "pir-right", "pir-right" },
    };
    ordered_json expected = ordered_json::object();
    for (const auto& [name, data] : rows) {
        expected[name] = objectOf({ { "target-widget", name }, { "type", "bar" },
            { "properties", objectOf({ { "data", data }, { "height", "2vh" }, { "width", "50vw" } }) } });
    }
    expectSection(layout["objects"], expected, "objects");
    // Follows each target into the parsed widgets section, so renaming a widget without its object
    // is caught even if the table above was changed to match.
    for (const auto& [name, data] : rows)
        EXPECT_TRUE(layout["widgets"].contains(layout["objects"][name]["target-widget"].get<std::string>())) << name;
}

} // namespace
