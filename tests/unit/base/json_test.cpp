/*
 * Checks the JSON layer on its way in and out. Text goes through JsonDocument::parse, which limits
 * nesting, reports errors by position without quoting input and remembers which objects repeated a
 * key; ObjectReader then reads typed fields from the document and refuses such objects where a
 * record is expected. On the way out, to_store_text gives indented text and to_compact_text a
 * single line, optionally splicing in values that were already written. SharedJson adds copies
 * that share one value and its text until one of them is edited. Most tests are tables run in a
 * loop, with the case traced so a failure names it.
 */
#include "base/json.h"
#include "base/text_buffers.h"

#include "test_support.h"

#include <cmath>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace kobalune {
namespace {

// A reader result as one comparable text: the value, "none" for an absent
// optional, or "error: " and the message.
template<typename T>
std::string show(const Result<T>& result)
{
    // Errors come first, because the value may only be taken from a result that holds one.
    if (result.is_error())
        return "error: " + result.error().message;
    // A string is returned bare, without JSON quotes, and a Json pointer is dumped as JSON text.
    // Numbers go through fmt, so a number field read from 3 shows as "3", without a fraction.
    if constexpr (std::is_same_v<T, std::string>)
        return result.value();
    else if constexpr (std::is_same_v<T, bool>)
        return result.value() ? "true" : "false";
    else if constexpr (std::is_same_v<T, const Json*>)
        return result.value()->dump();
    else
        return fmt::format("{}", result.value());
}

// Being more specialised, this overload wins over the general one for results that hold an
// optional, so an absent value shows as "none" instead of reaching the formatter.
template<typename T>
std::string show(const Result<std::optional<T>>& result)
{
    if (result.is_error())
        return "error: " + result.error().message;
    if (!result.value())
        return "none";
    // Wrapping the inner value in a result again reuses the formatting above, so a present
    // optional shows exactly like a required field.
    return show(Result<T>(*result.value()));
}

TEST(JsonParse, AcceptsExactlyOneValue)
{
    struct Case {
        std::string text;
        std::string compact; // empty when the text must be refused
    };
    // One byte order mark at the start is skipped, but a cut one, a second one or one with nothing
    // after it is refused. Trailing commas, single quotes, comments and a second value are refused
    // too, as is 1e999, which no double can hold. 1e2 comes back as 100.0, because an exponent
    // makes a number a float.
    const Case cases[] = {
        { R"({"a":1,"b":[true,null,"x"]})", R"({"a":1,"b":[true,null,"x"]})" },
        { " \n\t 42 \r\n", "42" },
        { "\"text\"", "\"text\"" },
        { "null", "null" },
        { "[30,30.0,-1,1e2]", "[30,30.0,-1,100.0]" },
        { "\xEF\xBB\xBF{\"a\":1}", R"({"a":1})" },
        { "\xEF\xBB\xBF", "" },
        { "\xEF\xBB{}", "" },
        { "\xEF\xBB\xBF\xEF\xBB\xBF{}", "" },
        { "", "" },
        { "   \n ", "" },
        { "{} x", "" },
        { "{}{}", "" },
        { "[1] [2]", "" },
        { "[1,]", "" },
        { "{\"a\":1,}", "" },
        { "'a'", "" },
        { "[1e999]", "" },
        { "{\"a\" // comment\n:1}", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto document = JsonDocument::parse(c.text);
        if (c.compact.empty()) {
            ASSERT_TRUE(document.is_error());
            // Even a bad byte order mark or a number out of range is reported in this form, so
            // callers see one kind of parse error.
            EXPECT_TRUE(document.error().message.starts_with("syntax error at line ")) << document.error().message;
            continue;
        }
        ASSERT_FALSE(document.is_error()) << document.error().message;
        EXPECT_EQ(to_compact_text(document->root()), c.compact);
    }
}

TEST(JsonParse, ErrorNamesLineColumnAndProblem)
{
    struct Case {
        std::string text;
        std::string message;
    };
    // Lines and columns count from 1, and for input that ends early the column is the one just
    // past the last character: the third line of the second text has 7 characters, so column 8.
    // The byte order mark is not counted: in "[tru]" the literal breaks at the closing bracket,
    // column 5.
    const Case cases[] = {
        { "", "syntax error at line 1, column 1: unexpected end of input; expected '[', '{', or a literal" },
        { "{\n  \"a\": 1,\n  \"b\": ", "syntax error at line 3, column 8: unexpected end of input; expected '[', '{', or a literal" },
        { "[1, 2] x", "syntax error at line 1, column 8: invalid literal; expected end of input" },
        { "{\"a\" 1}", "syntax error at line 1, column 6: unexpected number literal; expected ':'" },
        { "\xEF\xBB\xBF[tru]", "syntax error at line 1, column 5: invalid literal" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto document = JsonDocument::parse(c.text);
        ASSERT_TRUE(document.is_error());
        EXPECT_EQ(document.error().message, c.message);
    }
}

TEST(JsonParse, ErrorNeverQuotesTheInput)
{
    // A broken store must not leak its token into the log, whatever the
    // point where the text goes wrong.
    const std::string secret = "Zq7secret";
    // The secret stands in an unfinished string, before a bad escape, a raw tab or a broken UTF-8
    // byte, as a bare word, after the document, as a key and next to a number that is out of
    // range. Each makes the parser stop at a different point, with a different last token at hand.
    const std::string cases[] = {
        "{\"token\": \"" + secret,
        "{\"token\": \"" + secret + "\\q\"}",
        "{\"token\": \"" + secret + "\\u12\"}",
        "{\"token\": \"" + secret + "\t\"}",
        "{\"token\": \"" + secret + "\xff\"}",
        "{\"token\": " + secret + "}",
        "{\"token\": \"x\"} " + secret,
        "{\"token\": \"x\"} \"" + secret + "\"",
        "{\"" + secret + "\" 1}",
        "[1e99999" + secret + "]",
        "[1e99999, \"" + secret + "\"]",
        "[-" + secret + "]",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        auto document = JsonDocument::parse(text);
        ASSERT_TRUE(document.is_error());
        const std::string& message = document.error().message;
        // Looking for the two parts separately also catches a message that quotes only the
        // beginning or the end of the secret.
        EXPECT_EQ(message.find("Zq7"), std::string::npos) << message;
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
}

TEST(JsonParse, KeepsIntegersApartFromFloats)
{
    // The last two numbers are 2^64 - 1 and 2^64. The first still fits an unsigned 64-bit integer
    // and must stay exact; the second does not and becomes a float.
    auto document = JsonDocument::parse("[30, 30.0, -1, 18446744073709551615, 18446744073709551616]");
    ASSERT_FALSE(document.is_error());
    const Json& values = document->root();
    EXPECT_TRUE(values[0].is_number_unsigned());
    EXPECT_TRUE(values[1].is_number_float());
    EXPECT_TRUE(values[2].is_number_integer());
    EXPECT_EQ(values[3].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(values[4].is_number_float());
}

TEST(JsonParse, RemembersObjectsWithDuplicateKeys)
{
    auto parsed = JsonDocument::parse(R"({
        "top": 1, "top": 2,
        "nested": {"a": 1, "b": 2, "b": 3, "a": 4},
        "list": [{"id": 1}, {"id": 2, "id": 3}],
        "replaced": {"x": 1, "x": 1},
        "replaced": {"x": 2},
        "clean": {"x": {"y": 1}}
    })");
    ASSERT_FALSE(parsed.is_error()) << parsed.error().message;
    // Moving the document must keep the remembered objects reachable.
    JsonDocument document = std::move(parsed).value();
    const Json& root = document.root();

    // The root repeats both "top" and "replaced"; the one named is the repetition met first while
    // reading.
    EXPECT_EQ(document.duplicate_key_of(root), "top");
    EXPECT_EQ(root["top"], 2);
    // The order of repetition counts, not the order of the keys: "a" comes first, but "b" is the
    // first to appear a second time. The values kept are the last ones, 4 and 3.
    EXPECT_EQ(document.duplicate_key_of(root["nested"]), "b");
    EXPECT_EQ(to_compact_text(root["nested"]), R"({"a":4,"b":3})");
    EXPECT_EQ(document.duplicate_key_of(root["list"][0]), std::nullopt);
    // The note belongs to the single object, so the first item of the same list stays without one.
    EXPECT_EQ(document.duplicate_key_of(root["list"][1]), "id");
    EXPECT_EQ(root["list"][1]["id"], 3);
    // Only the later value survives, and it had no duplicate of its own.
    EXPECT_EQ(document.duplicate_key_of(root["replaced"]), std::nullopt);
    EXPECT_EQ(document.duplicate_key_of(root["clean"]), std::nullopt);
    EXPECT_EQ(document.duplicate_key_of(root["clean"]["x"]), std::nullopt);
}

TEST(JsonParse, RefusesNestingBeyondTheLimitWithItsPosition)
{
    using testing::nested_arrays;
    // The position expected is that of the bracket or brace that opens level 129.
    auto too_deep = [](size_t line, size_t column) { return fmt::format("syntax error at line {}, column {}: nesting deeper than 128 levels", line, column); };
    // Holds 129 openings of five characters each. Dropping the first five leaves the 128 that are
    // still allowed, and the brace that goes too far is at column 5 * 128 + 1 = 641.
    std::string objects;
    for (int i = 0; i < 129; ++i)
        objects += "{\"a\":";
    struct Case {
        const char* name;
        std::string text;
        std::string message; // empty when the text must parse
    };
    const Case cases[] = {
        { "arrays at the limit", nested_arrays(128, "1"), "" },
        { "objects at the limit", objects.substr(5) + "1" + std::string(128, '}'), "" },
        { "one array too many", nested_arrays(129), too_deep(1, 129) },
        { "one object too many", objects + "1" + std::string(129, '}'), too_deep(1, 5 * 128 + 1) },
        { "cut short past the limit", std::string(100000, '['), too_deep(1, 129) },
        { "brackets in strings count for nothing", "[\"[[[{\\\"\",\n " + nested_arrays(127, "\"]]]\"") + "]", "" },
        { "the position skips brackets in strings", "[\"[[[{\\\"\",\n " + nested_arrays(128, "\"]]]\"") + "]", too_deep(2, 129) },
        { "a deep member after a line break", "{\"ok\": [1],\n \"deep\": " + nested_arrays(200) + "}", too_deep(2, 10 + 127) },
        // A syntax error before the point where the text gets too deep is the one reported.
        { "an earlier syntax error wins", "[1 2, " + nested_arrays(200) + "]", "syntax error at line 1, column 4: unexpected number literal; expected ']'" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = JsonDocument::parse(c.text);
        if (c.message.empty()) {
            EXPECT_FALSE(document.is_error()) << document.error().message;
            continue;
        }
        ASSERT_TRUE(document.is_error());
        EXPECT_EQ(document.error().message, c.message);
    }
}

TEST(JsonParse, TheDeepestAcceptedValueCopiesPrintsAndComparesWhole)
{
    // Copying, converting, printing and comparing recurse once per level;
    // at the limit they still work on the whole value.
    std::string text;
    // Objects and arrays take turns, with an object outermost, so both kinds are exercised on the
    // way down.
    for (size_t i = 0; i < MaxJsonDepth; ++i)
        text += i % 2 ? "[1," : "{\"k\":";
    text += "2.5";
    // Closes from the innermost level outwards. The test runs before the decrement, so the
    // unsigned counter goes down to 0 in the body without wrapping round.
    for (size_t i = MaxJsonDepth; i-- > 0;)
        text += i % 2 ? "]" : "}";
    auto document = JsonDocument::parse(text);
    ASSERT_FALSE(document.is_error()) << document.error().message;
    Json copy = document->root();
    EXPECT_TRUE(json_strictly_equal(copy, document->root()));
    // The text can be compared as it is because each object has a single key, so sorting the keys
    // changes nothing.
    EXPECT_EQ(to_compact_text(to_ordered(copy)), text);
    auto reread = JsonDocument::parse(to_store_text(to_ordered(copy)));
    ASSERT_FALSE(reread.is_error()) << reread.error().message;
    EXPECT_TRUE(json_strictly_equal(reread->root(), copy));
    // Together the two checks say that the value is exactly MaxJsonDepth deep.
    EXPECT_FALSE(json_nests_deeper_than(copy, MaxJsonDepth));
    EXPECT_TRUE(json_nests_deeper_than(copy, MaxJsonDepth - 1));
}

TEST(JsonParse, DroppedValuesTakeTheirDuplicatesWithThem)
{
    // Each earlier "a" held an object with a repeated key and is dropped by
    // the next "a"; the clean objects made after it may reuse its storage,
    // and must not inherit its note.
    std::string text = "{";
    // Doubled braces are literal ones for fmt, so the first round adds
    // `"a":{"x":{"y":1,"y":2},"x":{}},"clean0":{"z":1},`. Both the inner object with the repeated
    // "y" and the outer one with the repeated "x" are thrown away when the next "a" arrives.
    for (int i = 0; i < 50; ++i)
        text += fmt::format(R"("a":{{"x":{{"y":1,"y":2}},"x":{{}}}},"clean{}":{{"z":1}},)", i);
    // The last "a" replaces the fiftieth object with a number and ends the list without a trailing
    // comma.
    text += R"("a":1})";
    auto document = JsonDocument::parse(text);
    ASSERT_FALSE(document.is_error()) << document.error().message;
    const Json& root = document->root();
    // The root lives on and did repeat a key, so its own note must survive the removal of the
    // others.
    EXPECT_EQ(document->duplicate_key_of(root), "a");
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(document->duplicate_key_of(root[fmt::format("clean{}", i)]), std::nullopt) << i;
}

TEST(JsonDepth, CountsArraysAndObjects)
{
    // The depth is the number of containers on the deepest path; a scalar adds none and an empty
    // container adds one. In `{"a":[1,{"b":[]}],"c":2}` the path is object, array, object, array,
    // which makes 4.
    struct Case {
        Json value;
        size_t depth;
    };
    const Case cases[] = {
        { Json(1), 0 },
        { Json::array(), 1 },
        { Json::object(), 1 },
        { Json::parse(R"({"a":[1,{"b":[]}],"c":2})"), 4 },
        { Json::parse(R"([[[]],[[[1]]],[]])"), 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // A scalar has depth 0, and 0 - 1 would wrap to the largest size_t, so the lower check is
        // skipped for it. For the others the two lines fix the depth exactly: deeper than depth -
        // 1 but not deeper than depth.
        EXPECT_TRUE(c.depth == 0 || json_nests_deeper_than(c.value, c.depth - 1));
        EXPECT_FALSE(json_nests_deeper_than(c.value, c.depth));
    }
}

// One call on a reader, with its outcome turned into text, so that values, absences and errors of
// different types fit in one table.
struct ReadCase {
    const char* name;
    std::string text;
    std::function<std::string(const ObjectReader&)> read;
    std::string expected;
};

// Parsing and opening must succeed here; only the read itself is under test. The document stays in
// scope until the read is shown, because array and any hand out pointers and not copies.
void run_read_cases(const std::vector<ReadCase>& cases)
{
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = JsonDocument::parse(c.text);
        ASSERT_FALSE(document.is_error()) << document.error().message;
        auto reader = ObjectReader::open(*document, document->root(), "Record");
        ASSERT_FALSE(reader.is_error()) << reader.error().message;
        EXPECT_EQ(c.read(*reader), c.expected);
    }
}

TEST(ObjectReader, ReadsTypedValues)
{
    // The required readers need a value, while the optional ones treat null and a missing key
    // alike as absent. find and any still see a null as a value, so they can tell it from a
    // missing key. Free-form values read with any may repeat a key, and the last one counts. The
    // integer maxima are the largest values each reader must take.
    run_read_cases({
        { "text", R"({"name":"Ada","other":[1,{"deep":null}]})", [](auto& r) { return show(r.text("name")); }, "Ada" },
        { "boolean", R"({"on":false})", [](auto& r) { return show(r.boolean("on")); }, "false" },
        { "number from integer", R"({"n":3})", [](auto& r) { return show(r.number("n")); }, "3" },
        { "number from float", R"({"n":-1.5})", [](auto& r) { return show(r.number("n")); }, "-1.5" },
        { "u32", R"({"n":30})", [](auto& r) { return show(r.u32("n")); }, "30" },
        { "u32 max", R"({"n":4294967295})", [](auto& r) { return show(r.u32("n")); }, "4294967295" },
        { "u64 max", R"({"n":18446744073709551615})", [](auto& r) { return show(r.u64("n")); }, "18446744073709551615" },
        { "array", R"({"a":[1,"x"]})", [](auto& r) { return show(r.array("a")); }, R"([1,"x"])" },
        { "any null", R"({"c":null})", [](auto& r) { return show(r.any("c")); }, "null" },
        { "any keeps the last duplicate", R"({"c":{"k":1,"k":2}})", [](auto& r) { return show(r.any("c")); }, R"({"k":2})" },
        { "optional present", R"({"t":"x"})", [](auto& r) { return show(r.optional_text("t")); }, "x" },
        { "optional null", R"({"t":null})", [](auto& r) { return show(r.optional_text("t")); }, "none" },
        { "optional missing", R"({})", [](auto& r) { return show(r.optional_u32("t")); }, "none" },
        { "optional u64 present", R"({"t":7})", [](auto& r) { return show(r.optional_u64("t")); }, "7" },
        { "optional boolean null", R"({"t":null})", [](auto& r) { return show(r.optional_boolean("t")); }, "none" },
        { "optional number", R"({"t":2})", [](auto& r) { return show(r.optional_number("t")); }, "2" },
        { "is_absent null", R"({"t":null})", [](auto& r) { return std::string(r.is_absent("t") ? "absent" : "present"); }, "absent" },
        { "is_absent value", R"({"t":0})", [](auto& r) { return std::string(r.is_absent("t") ? "absent" : "present"); }, "present" },
        { "find null", R"({"t":null})", [](auto& r) { return r.find("t") ? r.find("t")->dump() : "missing"; }, "null" },
        { "optional object null", R"({"o":null})", [](auto& r) {
             // Tells three outcomes apart: an error, an object that is there and one that is
             // absent. Only the last is right for null.
             auto object = r.optional_object("o", "Inner");
             return object.is_error() ? object.error().message : object.value() ? "object" : "none"; }, "none" },
    });
}

TEST(ObjectReader, RefusesWrongTypesAndMissingKeys)
{
    // An integer outside the range is an invalid value, but a float is an invalid type even when
    // it is whole, so 30.0 is refused for u32. The optional readers forgive absence, not a wrong
    // type. Quoted strings are escaped again, and long ones are cut after 40 characters; counting
    // characters and not bytes keeps the two-byte "é" from being split.
    run_read_cases({
        { "missing", R"({"other":1})", [](auto& r) { return show(r.text("name")); }, "error: missing field `name`" },
        { "missing array", R"({})", [](auto& r) { return show(r.array("list")); }, "error: missing field `list`" },
        { "missing any", R"({})", [](auto& r) { return show(r.any("character")); }, "error: missing field `character`" },
        { "string for boolean", R"({"on":"abc"})", [](auto& r) { return show(r.boolean("on")); }, "error: invalid type: string \"abc\", expected a boolean" },
        { "integer for string", R"({"s":5})", [](auto& r) { return show(r.text("s")); }, "error: invalid type: integer `5`, expected a string" },
        { "negative for string", R"({"s":-5})", [](auto& r) { return show(r.text("s")); }, "error: invalid type: integer `-5`, expected a string" },
        { "boolean for string", R"({"s":true})", [](auto& r) { return show(r.text("s")); }, "error: invalid type: boolean `true`, expected a string" },
        { "null for required", R"({"s":null})", [](auto& r) { return show(r.text("s")); }, "error: invalid type: null, expected a string" },
        { "wrong type for optional", R"({"s":5})", [](auto& r) { return show(r.optional_text("s")); }, "error: invalid type: integer `5`, expected a string" },
        { "string for number", R"({"n":"3"})", [](auto& r) { return show(r.number("n")); }, "error: invalid type: string \"3\", expected f64" },
        { "map for sequence", R"({"a":{}})", [](auto& r) { return show(r.array("a")); }, "error: invalid type: map, expected a sequence" },
        { "sequence for struct", R"({"s":[]})", [](auto& r) { return r.object("s", "AppSettings").error().message; }, "invalid type: sequence, expected struct AppSettings" },
        { "float for u32", R"({"n":1.5})", [](auto& r) { return show(r.u32("n")); }, "error: invalid type: floating point `1.5`, expected u32" },
        { "whole float for u32", R"({"n":30.0})", [](auto& r) { return show(r.u32("n")); }, "error: invalid type: floating point `30.0`, expected u32" },
        { "negative u32", R"({"n":-1})", [](auto& r) { return show(r.u32("n")); }, "error: invalid value: integer `-1`, expected u32" },
        { "u32 overflow", R"({"n":4294967296})", [](auto& r) { return show(r.u32("n")); }, "error: invalid value: integer `4294967296`, expected u32" },
        { "string for u32", R"({"n":"30"})", [](auto& r) { return show(r.u32("n")); }, "error: invalid type: string \"30\", expected u32" },
        { "negative u64", R"({"n":-1})", [](auto& r) { return show(r.optional_u64("n")); }, "error: invalid value: integer `-1`, expected u64" },
        { "escaped text", R"({"s":"a\"b\\c\nd"})", [](auto& r) { return show(r.boolean("s")); }, "error: invalid type: string \"a\\\"b\\\\c\\nd\", expected a boolean" },
        { "long text cut to 40 characters", R"({"s":"ééééééééééééééééééééééééééééééééééééééééTAIL"})", [](auto& r) { return show(r.u32("s")); },
            "error: invalid type: string \"éééééééééééééééééééééééééééééééééééééééé\", expected u32" },
    });
}

TEST(ObjectReader, RefusesDuplicateKeysOnlyInRecords)
{
    auto document = JsonDocument::parse(R"({
        "settings": {"volume": 1, "volume": 2},
        "list": [{"id": "a"}, {"id": "b", "id": "c"}],
        "character": {"k": 1, "k": 2}
    })");
    ASSERT_FALSE(document.is_error());

    auto top = ObjectReader::open(*document, document->root(), "Top");
    ASSERT_FALSE(top.is_error());
    auto settings = top->object("settings", "AppSettings");
    ASSERT_TRUE(settings.is_error());
    EXPECT_EQ(settings.error().message, "duplicate field `volume`");
    // An optional record is held to the same rule: being optional allows it to be absent, not to
    // repeat a key.
    auto optional_settings = top->optional_object("settings", "AppSettings");
    ASSERT_TRUE(optional_settings.is_error());
    EXPECT_EQ(optional_settings.error().message, "duplicate field `volume`");

    // Reading the list succeeds although one of its items repeats a key. The refusal comes only
    // when that item is opened as a record, so the items before it can still be read.
    auto list = top->array("list");
    ASSERT_FALSE(list.is_error());
    EXPECT_FALSE(ObjectReader::open(*document, (**list)[0], "Item").is_error());
    auto second = ObjectReader::open(*document, (**list)[1], "Item");
    ASSERT_TRUE(second.is_error());
    EXPECT_EQ(second.error().message, "duplicate field `id`");

    // Free-form data passes with its repeated key, and the later value is the one kept.
    auto character = top->any("character");
    ASSERT_FALSE(character.is_error());
    EXPECT_EQ(to_compact_text(**character), R"({"k":2})");

    auto repeated = JsonDocument::parse(R"({"a": 1, "b": 2, "a": 3})");
    ASSERT_FALSE(repeated.is_error());
    auto refused = ObjectReader::open(*repeated, repeated->root(), "Top");
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message, "duplicate field `a`");
}

TEST(ObjectReader, OpenRefusesNonObjects)
{
    struct Case {
        std::string text;
        std::string message;
    };
    // The name handed to open appears only in the message; it lets the error say which record was
    // expected.
    const Case cases[] = {
        { "[]", "invalid type: sequence, expected struct AppSettings" },
        { "null", "invalid type: null, expected struct AppSettings" },
        { "\"x\"", "invalid type: string \"x\", expected struct AppSettings" },
        { "2.5", "invalid type: floating point `2.5`, expected struct AppSettings" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto document = JsonDocument::parse(c.text);
        ASSERT_FALSE(document.is_error());
        auto reader = ObjectReader::open(*document, document->root(), "AppSettings");
        ASSERT_TRUE(reader.is_error());
        EXPECT_EQ(reader.error().message, c.message);
    }
}

TEST(ObjectReader, DocumentFromValueHasNoDuplicates)
{
    // A Json object built in memory holds each key once, so there is nothing to remember and open
    // accepts it. The nested braces make an object with one member, not a list.
    JsonDocument document = JsonDocument::from_value(Json { { "id", "x" } });
    auto reader = ObjectReader::open(document, document.root(), "Args");
    ASSERT_FALSE(reader.is_error());
    EXPECT_EQ(show(reader->text("id")), "x");
}

TEST(JsonWrite, StoreTextKeepsFieldOrder)
{
    // Members keep the order in which they are assigned; "size" before "count" shows that nothing
    // is sorted.
    OrderedJson record;
    record["id"] = "a1";
    record["size"] = 128.0;
    record["count"] = 30;
    record["thumbnailUrl"] = nullptr;
    record["tags"] = OrderedJson::array();
    record["props"] = OrderedJson::object();
    // A braced list becomes an object when each element is a pair that starts with a string, as
    // here. The next line starts with a number, so it becomes an array.
    record["box"] = { { "w", 1.5 }, { "h", -2 } };
    record["list"] = { 1, "two" };

    // Two blanks per level, empty containers on one line and no line break at the end. A whole
    // float keeps its ".0", so it is read back as a float.
    EXPECT_EQ(to_store_text(record),
        "{\n"
        "  \"id\": \"a1\",\n"
        "  \"size\": 128.0,\n"
        "  \"count\": 30,\n"
        "  \"thumbnailUrl\": null,\n"
        "  \"tags\": [],\n"
        "  \"props\": {},\n"
        "  \"box\": {\n"
        "    \"w\": 1.5,\n"
        "    \"h\": -2\n"
        "  },\n"
        "  \"list\": [\n"
        "    1,\n"
        "    \"two\"\n"
        "  ]\n"
        "}");
    EXPECT_EQ(to_compact_text(record), R"({"id":"a1","size":128.0,"count":30,"thumbnailUrl":null,"tags":[],"props":{},"box":{"w":1.5,"h":-2},"list":[1,"two"]})");
    EXPECT_EQ(to_store_text(OrderedJson::array()), "[]");
    EXPECT_EQ(to_store_text(Json::object()), "{}");
}

TEST(JsonWrite, FreeFormKeysAreSorted)
{
    // Keys are sorted by byte value at each level, so capitals come before small letters: "Alpha",
    // "alpha", "zeta".
    Json value = { { "zeta", 1 }, { "Alpha", 2 }, { "alpha", { { "b", 1 }, { "a", 2 } } } };
    EXPECT_EQ(to_compact_text(value), R"({"Alpha":2,"alpha":{"a":2,"b":1},"zeta":1})");
    EXPECT_EQ(to_store_text(value), "{\n  \"Alpha\": 2,\n  \"alpha\": {\n    \"a\": 2,\n    \"b\": 1\n  },\n  \"zeta\": 1\n}");

    // Converting keeps the numbers' kinds; an ordered value keeps the sorted order it was given.
    OrderedJson ordered = to_ordered(Json { { "b", 30.0 }, { "a", 30 } });
    EXPECT_EQ(to_compact_text(ordered), R"({"a":30,"b":30.0})");
    OrderedJson record;
    record["z"] = 1;
    record["a"] = { { "y", 2.0 }, { "x", 1 } };
    // Going to free form sorts the nested object as well, while 2.0 and 1 remain a float and an
    // integer.
    EXPECT_EQ(to_compact_text(to_free_form(record)), R"({"a":{"x":1,"y":2.0},"z":1})");
}

TEST(JsonWrite, ScalarText)
{
    struct Case {
        const char* name;
        Json value;
        std::string text;
    };
    // JSON has no NaN or infinity, so these are written as null. Broken UTF-8 becomes U+FFFD, the
    // bytes 357 277 275 in octal, both for a byte that is never valid and for a lead byte cut off
    // by the end. The input uses octal escapes because they end after three digits; a hex escape
    // would take in the "d" or "b" that follows.
    const Case cases[] = {
        { "whole float", 128.0, "128.0" },
        { "integer", 30, "30" },
        { "negative integer", -7, "-7" },
        { "fraction", 0.1, "0.1" },
        { "negative zero", -0.0, "-0.0" },
        { "large float", 1e300, "1e+300" },
        { "NaN", std::nan(""), "null" },
        { "infinity", std::numeric_limits<double>::infinity(), "null" },
        { "minus infinity", -std::numeric_limits<double>::infinity(), "null" },
        { "escapes", "q\"b\\n\nt\tc\001d\037", R"("q\"b\\n\nt\tc\u0001d\u001f")" },
        { "slash and DEL kept", "a/b\x7f", "\"a/b\x7f\"" },
        { "UTF-8 kept", "café 😀", "\"café 😀\"" },
        { "invalid UTF-8 replaced", "a\377b\303", "\"a\357\277\275b\357\277\275\"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_compact_text(c.value), c.text);
        EXPECT_EQ(to_store_text(c.value), c.text);
        // Converting to the ordered kind must not change how a scalar is written.
        EXPECT_EQ(to_compact_text(to_ordered(c.value)), c.text);
    }
}

TEST(JsonWrite, WrittenValuesAreSplicedInByteForByte)
{
    // Every kind of value, as keys and values, in objects and arrays, with
    // the texts that need escaping or replacing.
    Json tricky = Json::parse(R"({"b":[1,2.0,-0.5,true,false,null,{},[],"q\"\\\n\u0001é😀"],"a":{"":{"k":[[]]}},"z\"key":1e300})");
    // Put in after parsing, because the parser refuses invalid UTF-8; the writer has to replace
    // it, in the spliced text just as in a plain dump.
    tricky["invalid"] = "a\377b";
    const std::vector<Json> spliced_values = { tricky, Json("text"), Json(nullptr), Json::array(), Json::object(), Json(1.5), Json(-3) };
    for (const Json& value : spliced_values) {
        SCOPED_TRACE(to_compact_text(value));
        OrderedJson whole = OrderedJson::object();
        whole["head"] = { { "x", 1.0 }, { "list", { 1, "two", nullptr } } };
        // The value appears twice, so the same text has to be spliced in at two places with
        // ordinary members around it.
        whole["items"] = OrderedJson::array({ { { "id", "a" }, { "value", to_ordered(value) } }, { { "id", "b" }, { "value", to_ordered(value) } } });
        whole["\u00e9\"tail"] = "end\377";
        whole["empty"] = OrderedJson::object();

        // The same tree with null where the value belongs. If a splice were missed, the null would
        // show in the output and the comparison would fail.
        OrderedJson placeholders = whole;
        placeholders["items"][0]["value"] = nullptr;
        placeholders["items"][1]["value"] = nullptr;
        std::string text = to_compact_text(value);
        WrittenValues written;
        // The keys are addresses of nodes inside the tree, so the tree must not be changed or
        // copied between filling this map and writing the text.
        written.emplace(&placeholders.at("items").at(0).at("value"), text);
        written.emplace(&placeholders.at("items").at(1).at("value"), text);

        EXPECT_EQ(to_compact_text(placeholders, written), to_compact_text(whole));
    }

    // A whole tree can be one written value; nothing written is a plain dump.
    OrderedJson root = 5;
    // The 5 must not appear: the text given for the root replaces the whole output.
    EXPECT_EQ(to_compact_text(root, WrittenValues { { &root, "[1,2]" } }), "[1,2]");
    EXPECT_EQ(to_compact_text(OrderedJson { { "k", "v" } }, WrittenValues {}), R"({"k":"v"})");
}

TEST(JsonWrite, ALargeSplicedPayloadIsWrittenIntoTheBufferOfAnEarlierOne)
{
    // Characters of 100 KB, as a stage's payload holds them.
    drop_kept_text_buffers();
    // The second member holds a quote, so the finished text contains an escape that must not be
    // escaped again when it is spliced in.
    std::string character = to_compact_text(Json { { "notes", std::string(100 * 1024, 'x') }, { "q", "\"" } });
    // Builds five overlays around the same character text, checks the spliced result against a
    // plain dump and returns it. Only x differs between calls.
    auto payload = [&](int x) {
        OrderedJson whole = OrderedJson::object();
        whole["overlays"] = OrderedJson::array();
        for (int i = 0; i < 5; ++i)
            whole["overlays"].push_back({ { "id", i }, { "character", nullptr }, { "x", x } });
        WrittenValues written;
        // A loop of its own, run once all overlays are in place: adding to the array can move its
        // elements, and an address taken earlier would then point to nothing.
        for (auto& overlay : whole["overlays"])
            written.emplace(&overlay.at("character"), character);
        std::string text = to_compact_text(whole, written);
        // The text is finished by now, so the nulls can be replaced with the real character to get
        // the plain dump to compare with.
        for (auto& overlay : whole["overlays"])
            overlay["character"] = OrderedJson::parse(character);
        EXPECT_EQ(text, to_compact_text(whole));
        return text;
    };

    std::string first = payload(1);
    const char* buffer = first.data();
    // The text is a little over 500 KB, so at most an eighth of that may be spare; this expects
    // the size to be worked out before writing.
    EXPECT_LE(first.capacity(), first.size() + first.size() / 8) << "written without growing";
    give_back_text_buffer(std::move(first));
    // With 22 in place of 1, each of the five overlays is one character longer. The second text is
    // therefore 5 bytes larger and must still fit the buffer that was given back.
    std::string second = payload(22);
    EXPECT_EQ(second.data(), buffer) << "the earlier payload's buffer is written again";
    // Leaves no kept buffer behind for the tests that follow.
    drop_kept_text_buffers();
}

TEST(SharedJson, CopiesShareOneValueAndOneTextUntilEdited)
{
    SharedJson original = Json { { "b", 2.0 }, { "a", "x\"y" } };
    EXPECT_EQ(original.compact_text(), R"({"a":"x\"y","b":2.0})");
    EXPECT_EQ(original.compact_text(), to_compact_text(*original));

    SharedJson copy = original;
    // Comparing the addresses and not the characters shows that the copy did not write a text of
    // its own.
    EXPECT_EQ(copy.compact_text().data(), original.compact_text().data()) << "the text is written once for all copies";

    // Editing separates this copy from the shared value first, so the original sees neither the
    // new member nor a new text.
    copy.edit()["c"] = 3;
    EXPECT_EQ(copy.compact_text(), R"({"a":"x\"y","b":2.0,"c":3})") << "the edited copy's text follows the edit";
    EXPECT_EQ(original.compact_text(), R"({"a":"x\"y","b":2.0})") << "the other copy keeps its value and text";
    EXPECT_FALSE(original->contains("c"));

    // A value edited after its text was written is written anew.
    original.edit()["a"] = 1;
    EXPECT_EQ(original.compact_text(), R"({"a":1,"b":2.0})");
    // A default one holds null and has a text like any other value.
    EXPECT_EQ(SharedJson().compact_text(), "null");
    EXPECT_TRUE(SharedJson(Json { 1 }) == SharedJson(Json { 1 }));
}

TEST(SharedJson, ManyThreadsGetOneText)
{
    SharedJson shared = Json { { "notes", std::string(100000, 'x') } };
    // One slot for each thread, sized before they start, so no two threads write to the same
    // element.
    std::vector<const char*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            // Each thread takes its own copy before any text exists, so several may ask for the
            // first writing at once, and all must end up with the same one. The index is captured
            // by value because the loop goes on changing it.
            SharedJson mine = shared;
            seen[i] = mine.compact_text().data();
        });
    for (auto& thread : threads)
        thread.join();
    // For plain char pointers EXPECT_EQ compares addresses. They are still valid after the
    // threads' copies are gone, because shared holds the same value and text.
    for (auto* text : seen)
        EXPECT_EQ(text, seen[0]);
    // The extra 12 characters are the 10 of `{"notes":"` and the closing quote and brace.
    EXPECT_EQ(shared.compact_text().size(), 100000u + 12u);
}

TEST(JsonWrite, ParsedNumbersKeepTheirForm)
{
    // An integer stays an integer and a float stays a float, but the spelling is not kept: 1.5e3
    // is written as 1500.0.
    auto document = JsonDocument::parse("[30,30.0,-1,1.5e3,0.1]");
    ASSERT_FALSE(document.is_error());
    EXPECT_EQ(to_compact_text(document->root()), "[30,30.0,-1,1500.0,0.1]");
}

} // namespace
} // namespace kobalune
