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

#include "base/result.h"

#include <cstdint>
#include <memory>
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

/// One parsed JSON text. Objects that held a key more than once keep the last
/// value, and the document remembers them so that record readers can refuse them
/// while free-form readers accept them. Moving a document keeps every
/// reference into it valid.
class JsonDocument {
public:
    /// Parses exactly one JSON value. A leading UTF-8 byte-order mark is skipped;
    /// an empty text or text after the value fails. The error message names the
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
    std::unordered_map<const Json*, std::string> m_duplicates;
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

/// Equality that keeps integers apart from decimals: 1 and 1.0 differ.
/// Objects compare by key regardless of order, arrays element by element.
bool json_strictly_equal(const Json& a, const Json& b);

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
