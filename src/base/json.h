#pragma once

// JSON as the stores, the pages and the product server speak it.
//
// Reading records: unknown keys are skipped; a key given twice, a value of the
// wrong JSON type or a missing required key fails the read; a missing optional
// key or null means none. Integer tokens stay apart from decimal ones ("30"
// is an integer, "30.0" is not), so readers can insist on integers.
//
// Writing: records keep their field order (OrderedJson); free-form values
// keep their keys sorted by byte (Json). A float always has a decimal point
// or an exponent ("128.0"), an integer is plain, a non-finite number is
// null, only the quote, the backslash and control characters are escaped,
// and no newline follows the closing bracket.
//
// Depth: a text may nest at most MaxJsonDepth arrays and objects. Copying,
// converting, printing and comparing values recurse once per level, so this
// one limit is what keeps every value the program holds from overflowing a
// thread's stack, and what keeps the two-space store text of a value within a
// fixed multiple of its compact size.

#include "base/result.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kobalune {

/// Free-form JSON: objects keep their keys sorted by byte.
using Json = nlohmann::json;
/// Records: objects keep their keys in insertion (field) order.
using OrderedJson = nlohmann::ordered_json;

/// The deepest nesting parse() accepts: "[[1]]" nests 2 levels. The seed
/// catalog nests 8, a character in it 5; stores and page messages hold a
/// character 4 levels down. 128 leaves ample room for real data, while it
/// bounds the recursion of the library's copy, print and compare to a few
/// tens of kilobytes of stack on any thread, and the store text's indent to
/// 254 spaces a line.
inline constexpr size_t MaxJsonDepth = 128;

/// One parsed JSON text. Objects that held a key more than once keep the last
/// value, and the document remembers them so that record readers can refuse them
/// while free-form readers accept them. Moving a document keeps every
/// reference into it valid.
class JsonDocument {
public:
    /// Parses exactly one JSON value. A leading UTF-8 byte-order mark is skipped;
    /// an empty text, text after the value or nesting deeper than MaxJsonDepth
    /// fails. Time and memory grow linearly with the text. The error message names the
    /// line and column and what was wrong, and never quotes the input (a store can
    /// hold a secret).
    static Result<JsonDocument> parse(std::string_view text);

    /// A document around an already built value (for example a command's
    /// arguments built in a test); it has no duplicate keys.
    static JsonDocument from_value(Json value);

    const Json& root() const { return *m_root; }

    /// The first key that the given object (a value inside this document) held
    /// more than once, if any.
    std::optional<std::string> duplicate_key_of(const Json& object) const;

private:
    JsonDocument() = default;
    std::unique_ptr<Json> m_root;
    // Keyed by the object's own storage, which stays where it is while the
    // values holding it move (while the tree grows, and with the document).
    std::unordered_map<const Json::object_t*, std::string> m_duplicates;
};

/// The reader's description of a value that does not have the expected type,
/// in the form "invalid type: string \"abc\", expected a boolean". Integer,
/// float, boolean and text values are shown (texts cut to 40 characters);
/// objects read "map", arrays "sequence", null "null".
std::string describe_mismatch(const Json& value, std::string_view expected);

/// Reads one JSON object as a record, key by key. Open it with the document it
/// came from so that duplicate keys are refused.
class ObjectReader {
public:
    /// Fails with a mismatch when the value is not an object ("expected struct
    /// {what}") and with "duplicate field `{key}`" when a key repeats.
    static Result<ObjectReader> open(const JsonDocument& document, const Json& value, std::string_view what);

    const JsonDocument& document() const { return *m_document; }
    const Json& object() const { return *m_object; }

    /// The value under the key, or nullptr when the key is missing. Null is returned as the null value.
    const Json* find(std::string_view key) const;
    /// True when the key is missing or null.
    bool is_absent(std::string_view key) const;

    // Required values fail with "missing field `{key}`" when the key is missing,
    // and with describe_mismatch (null included) when the type is wrong.
    // Optional values give nullopt when the key is missing or null.
    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::optional<bool>> optional_boolean(std::string_view key) const;
    /// Any JSON number, as a double.
    Result<double> number(std::string_view key) const;
    Result<std::optional<double>> optional_number(std::string_view key) const;
    /// An integer token within 0..2^32-1. "30.0" fails as a float ("invalid
    /// type: floating point `30.0`, expected u32"); "-1" and "4294967296" fail
    /// with "invalid value: integer `-1`, expected u32".
    Result<uint32_t> u32(std::string_view key) const;
    Result<std::optional<uint32_t>> optional_u32(std::string_view key) const;
    /// An integer token within 0..2^64-1.
    Result<uint64_t> u64(std::string_view key) const;
    Result<std::optional<uint64_t>> optional_u64(std::string_view key) const;
    /// A nested object, checked like open().
    Result<ObjectReader> object(std::string_view key, std::string_view what) const;
    Result<std::optional<ObjectReader>> optional_object(std::string_view key, std::string_view what) const;
    /// An array, as a reference into the document.
    Result<const Json*> array(std::string_view key) const;
    /// Any JSON value, free-form (its duplicate keys are accepted, the last kept).
    Result<const Json*> any(std::string_view key) const;

private:
    ObjectReader(const JsonDocument& document, const Json& object)
        : m_document(&document)
        , m_object(&object)
    {
    }

    const JsonDocument* m_document;
    const Json* m_object;
};

/// The two-space pretty form of the stores, without a final newline.
std::string to_store_text(const OrderedJson& value);
std::string to_store_text(const Json& value);

/// The compact form of event payloads and command results.
std::string to_compact_text(const OrderedJson& value);
std::string to_compact_text(const Json& value);

/// Values of one tree whose compact text is written already, by their place
/// in that tree (the address of the value, taken once the tree is complete).
using WrittenValues = std::unordered_map<const OrderedJson*, std::string_view>;

/// The compact text of `value` in which every value listed in `written` is
/// replaced by its text: byte for byte what to_compact_text writes for the
/// tree that holds, in those places, the values the texts were written from.
/// A large value shared by many payloads is then written once, not once per
/// payload. The text is written into a buffer from take_text_buffer; whoever
/// lets go of it can give it back there.
std::string to_compact_text(const OrderedJson& value, const WrittenValues& written);

/// A free-form value that its copies share and that never changes in place,
/// with its compact text written at most once (by whichever thread asks
/// first). Copies cost a reference count; edit() gives a private value to
/// change, and later texts follow it.
class SharedJson {
public:
    SharedJson();
    SharedJson(Json value); // NOLINT: a Json is a SharedJson of its own

    const Json& value() const { return m_shared->value; }
    const Json& operator*() const { return m_shared->value; }
    const Json* operator->() const { return &m_shared->value; }

    /// The compact text, as to_compact_text(value()) writes it.
    std::string_view compact_text() const;

    /// The value, to change: copies made before keep the value they had. The
    /// reference is good until this SharedJson is next copied or edited.
    Json& edit();

    friend bool operator==(const SharedJson& a, const SharedJson& b) { return a.m_shared == b.m_shared || a.value() == b.value(); }

private:
    struct Shared {
        explicit Shared(Json v)
            : value(std::move(v))
        {
        }
        Json value;
        std::once_flag written;
        std::string text;
        std::atomic<bool> has_text { false };
    };
    std::shared_ptr<Shared> m_shared;
};

/// Equality that keeps integers apart from decimals: 1 and 1.0 differ.
/// Objects compare by key regardless of order, arrays element by element.
bool json_strictly_equal(const Json& a, const Json& b);

/// Whether the value nests arrays and objects more than `levels` deep (a
/// scalar nests 0 levels, "[]" 1). Walks without recursion.
bool json_nests_deeper_than(const Json& value, size_t levels);

/// An optional value as JSON: null when absent.
template<typename T>
OrderedJson or_null(const std::optional<T>& value)
{
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

/// A free-form value as an ordered one; its keys stay in sorted order.
OrderedJson to_ordered(const Json& value);
/// An ordered value as a free-form one (keys become sorted).
Json to_free_form(const OrderedJson& value);

} // namespace kobalune
