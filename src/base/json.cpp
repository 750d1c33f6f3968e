#include "base/json.h"

#include "base/text_buffers.h"

#include <algorithm>
#include <cstddef>
#include <fmt/format.h>
#include <limits>
#include <utility>
#include <unordered_map>
#include <vector>

namespace kobalune {

namespace {

// "line 3, column 14" for the byte at `offset`; columns count bytes.
std::string describe_position(std::string_view text, size_t offset)
{
    size_t end = std::min(offset, text.size());
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format("line {}, column {}", line, end - line_start + 1);
}

// What went wrong, taken from the library's exception text without the part
// that quotes the input. Its parse errors read "[json.exception.parse_error.101]
// parse error at line 1, column 5: syntax error while parsing value - invalid
// literal; last read: '<token>'; expected ...", where <token> is exactly the
// last token it was given, so that part can be cut out precisely.
std::string describe_parse_problem(const std::string& last_token, const nlohmann::detail::exception& exception)
{
    if (exception.id == 406)
        return "number out of range";
    if (exception.id != 101)
        return "invalid JSON";

    std::string_view message = exception.what();
    constexpr std::string_view detail_marker = " - ";
    size_t detail_start = message.find(detail_marker);
    if (detail_start == std::string_view::npos)
        return "invalid JSON";
    message.remove_prefix(detail_start + detail_marker.size());

    std::string problem;
    constexpr std::string_view quote_marker = "; last read: '";
    size_t quote_start = message.find(quote_marker);
    if (quote_start == std::string_view::npos)
        return std::string(message);
    problem.append(message.substr(0, quote_start));
    size_t quote_end = quote_start + quote_marker.size() + last_token.size() + 1;
    if (quote_end <= message.size())
        problem.append(message.substr(quote_end));
    return problem;
}

// The offset of the bracket that opens nesting level `level`, found by
// following the brackets outside strings. The text before that bracket has
// already been read as valid JSON, so a plain scan finds it exactly.
size_t offset_of_level(std::string_view text, size_t level)
{
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth == level)
                return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return text.size();
}

// Builds the value from the parser's events, like the library's own DOM
// builder, refuses nesting deeper than MaxJsonDepth, and notes the first key
// that each object receives a second time.
//
// Everything per event is constant work or one lookup in the open object, so
// a text full of repeated keys parses in linear time. Duplicates are noted by
// the address of the object's storage, which stays put while the tree grows;
// when a repeated key drops an earlier value, the notes inside that value go
// with it, and each dropped value is walked once.
class DocumentBuilder {
public:
    using Duplicates = std::unordered_map<const Json::object_t*, std::string>;

    explicit DocumentBuilder(std::string_view text)
        : m_text(text)
    {
    }

    Json& root() { return m_root; }
    Duplicates& duplicates() { return m_duplicates; }
    const std::string& error() const { return m_error; }

    bool null() { return add_scalar(Json(nullptr)); }
    bool boolean(bool value) { return add_scalar(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add_scalar(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add_scalar(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return add_scalar(Json(value)); }
    bool string(Json::string_t& value) { return add_scalar(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return add_scalar(Json::binary(std::move(value))); }

    bool start_object(size_t) { return open(Json::object()); }
    bool start_array(size_t) { return open(Json::array()); }

    bool key(Json::string_t& key)
    {
        Frame& frame = m_frames.back();
        auto& members = frame.container->get_ref<Json::object_t&>();
        auto [member, inserted] = members.try_emplace(std::move(key));
        if (!inserted) {
            // The later value wins; the earlier one and whatever was noted
            // inside it are dropped.
            forget_duplicates_in(member->second);
            m_duplicates.try_emplace(&members, member->first);
        }
        frame.slot = &member->second;
        return true;
    }

    bool end_object()
    {
        m_frames.pop_back();
        return true;
    }

    bool end_array()
    {
        m_frames.pop_back();
        return true;
    }

    bool parse_error(size_t position, const std::string& last_token, const nlohmann::detail::exception& exception)
    {
        // The library counts the offending byte as read, so the byte is the one before.
        size_t offset = position > 0 ? position - 1 : 0;
        fail_at(offset, describe_parse_problem(last_token, exception));
        return false;
    }

private:
    struct Frame {
        Json* container;
        Json* slot; ///< in an object, the value under the key being filled
    };

    bool open(Json container)
    {
        if (m_frames.size() == MaxJsonDepth) {
            fail_at(offset_of_level(m_text, MaxJsonDepth + 1), fmt::format("nesting deeper than {} levels", MaxJsonDepth));
            return false;
        }
        m_frames.push_back({ add_value(std::move(container)), nullptr });
        return true;
    }

    bool add_scalar(Json value)
    {
        add_value(std::move(value));
        return true;
    }

    Json* add_value(Json value)
    {
        if (m_frames.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Frame& frame = m_frames.back();
        if (frame.container->is_array())
            return &frame.container->emplace_back(std::move(value));
        *frame.slot = std::move(value);
        return frame.slot;
    }

    void forget_duplicates_in(const Json& dropped)
    {
        if (m_duplicates.empty() || !dropped.is_structured())
            return;
        std::vector<const Json*> pending { &dropped };
        while (!pending.empty()) {
            const Json* value = pending.back();
            pending.pop_back();
            if (value->is_object())
                m_duplicates.erase(value->get_ptr<const Json::object_t*>());
            for (const Json& child : *value) {
                if (child.is_structured())
                    pending.push_back(&child);
            }
        }
    }

    void fail_at(size_t offset, std::string_view problem)
    {
        m_error = fmt::format("syntax error at {}: {}", describe_position(m_text, offset), problem);
    }

    std::string_view m_text;
    Json m_root;
    std::vector<Frame> m_frames;
    Duplicates m_duplicates;
    std::string m_error;
};

// A text as the reader's messages show it: quoted, escaped, at most 40 characters.
std::string quote_for_message(const std::string& text)
{
    constexpr size_t max_characters = 40;
    std::string out = "\"";
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        bool starts_character = (byte & 0xC0) != 0x80;
        if (starts_character && characters++ == max_characters)
            break;
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F)
                out += fmt::format("\\u{{{:x}}}", byte);
            else
                out += static_cast<char>(byte);
        }
    }
    out += '"';
    return out;
}

Error missing_field(std::string_view key)
{
    return Error { fmt::format("missing field `{}`", key) };
}

Error invalid_integer_value(const Json& value, std::string_view expected)
{
    return Error { fmt::format("invalid value: integer `{}`, expected {}", value.dump(), expected) };
}

template<typename Unsigned>
Result<Unsigned> read_unsigned(const Json& value, std::string_view expected)
{
    if (value.is_number_unsigned()) {
        auto number = value.get<Json::number_unsigned_t>();
        if (number > std::numeric_limits<Unsigned>::max())
            return invalid_integer_value(value, expected);
        return static_cast<Unsigned>(number);
    }
    // The parser gives non-negative integers as unsigned, so a signed one is negative.
    if (value.is_number_integer())
        return invalid_integer_value(value, expected);
    return Error { describe_mismatch(value, expected) };
}

template<typename T, typename Read>
Result<std::optional<T>> read_optional(const ObjectReader& reader, std::string_view key, Read read)
{
    const Json* value = reader.find(key);
    if (!value || value->is_null())
        return std::optional<T> {};
    Result<T> result = read(*value);
    if (result.is_error())
        return result.release_error();
    return std::optional<T> { std::move(result).value() };
}

template<typename T, typename Read>
Result<T> read_required(const ObjectReader& reader, std::string_view key, Read read)
{
    const Json* value = reader.find(key);
    if (!value)
        return missing_field(key);
    return read(*value);
}

Result<std::string> read_text(const Json& value)
{
    if (!value.is_string())
        return Error { describe_mismatch(value, "a string") };
    return value.get<std::string>();
}

Result<bool> read_boolean(const Json& value)
{
    if (!value.is_boolean())
        return Error { describe_mismatch(value, "a boolean") };
    return value.get<bool>();
}

Result<double> read_number(const Json& value)
{
    if (!value.is_number())
        return Error { describe_mismatch(value, "f64") };
    return value.get<double>();
}

Result<uint32_t> read_u32(const Json& value)
{
    return read_unsigned<uint32_t>(value, "u32");
}

Result<uint64_t> read_u64(const Json& value)
{
    return read_unsigned<uint64_t>(value, "u64");
}

template<typename Value>
std::string dump(const Value& value, int indent)
{
    // Invalid UTF-8 becomes U+FFFD instead of an exception, so writing never fails.
    return value.dump(indent, ' ', false, Value::error_handler_t::replace);
}

} // namespace

Result<JsonDocument> JsonDocument::parse(std::string_view text)
{
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (text.starts_with(byte_order_mark))
        text.remove_prefix(byte_order_mark.size());
    // The parser would skip a mark of its own as well; one is all a text may have.
    if (text.starts_with(byte_order_mark))
        return Error { "syntax error at line 1, column 1: a second byte-order mark" };

    DocumentBuilder builder(text);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.data(), text.data() + text.size(), &builder);
    } catch (const std::exception&) {
        // Only allocation can fail here; the library's message would not help.
        return Error { "could not parse JSON: out of memory" };
    }
    if (!parsed)
        return Error { builder.error().empty() ? std::string("syntax error") : builder.error() };

    JsonDocument document;
    document.m_root = std::make_unique<Json>(std::move(builder.root()));
    document.m_duplicates = std::move(builder.duplicates());
    return document;
}

JsonDocument JsonDocument::from_value(Json value)
{
    JsonDocument document;
    document.m_root = std::make_unique<Json>(std::move(value));
    return document;
}

std::optional<std::string> JsonDocument::duplicate_key_of(const Json& object) const
{
    if (!object.is_object())
        return std::nullopt;
    auto it = m_duplicates.find(object.get_ptr<const Json::object_t*>());
    if (it == m_duplicates.end())
        return std::nullopt;
    return it->second;
}

std::string describe_mismatch(const Json& value, std::string_view expected)
{
    std::string shown;
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        shown = "null";
        break;
    case nlohmann::json::value_t::boolean:
        shown = fmt::format("boolean `{}`", value.get<bool>());
        break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        shown = fmt::format("integer `{}`", value.dump());
        break;
    case nlohmann::json::value_t::number_float:
        shown = fmt::format("floating point `{}`", value.dump());
        break;
    case nlohmann::json::value_t::string:
        shown = "string " + quote_for_message(value.get_ref<const std::string&>());
        break;
    case nlohmann::json::value_t::object:
        shown = "map";
        break;
    case nlohmann::json::value_t::array:
        shown = "sequence";
        break;
    case nlohmann::json::value_t::binary:
        shown = "byte array";
        break;
    case nlohmann::json::value_t::discarded:
        shown = "discarded value";
        break;
    }
    return fmt::format("invalid type: {}, expected {}", shown, expected);
}

Result<ObjectReader> ObjectReader::open(const JsonDocument& document, const Json& value, std::string_view what)
{
    if (!value.is_object())
        return Error { describe_mismatch(value, fmt::format("struct {}", what)) };
    if (auto duplicate = document.duplicate_key_of(value))
        return Error { fmt::format("duplicate field `{}`", *duplicate) };
    return ObjectReader(document, value);
}

const Json* ObjectReader::find(std::string_view key) const
{
    auto it = m_object->find(key);
    if (it == m_object->end())
        return nullptr;
    return &*it;
}

bool ObjectReader::is_absent(std::string_view key) const
{
    const Json* value = find(key);
    return !value || value->is_null();
}

Result<std::string> ObjectReader::text(std::string_view key) const
{
    return read_required<std::string>(*this, key, read_text);
}

Result<std::optional<std::string>> ObjectReader::optional_text(std::string_view key) const
{
    return read_optional<std::string>(*this, key, read_text);
}

Result<bool> ObjectReader::boolean(std::string_view key) const
{
    return read_required<bool>(*this, key, read_boolean);
}

Result<std::optional<bool>> ObjectReader::optional_boolean(std::string_view key) const
{
    return read_optional<bool>(*this, key, read_boolean);
}

Result<double> ObjectReader::number(std::string_view key) const
{
    return read_required<double>(*this, key, read_number);
}

Result<std::optional<double>> ObjectReader::optional_number(std::string_view key) const
{
    return read_optional<double>(*this, key, read_number);
}

Result<uint32_t> ObjectReader::u32(std::string_view key) const
{
    return read_required<uint32_t>(*this, key, read_u32);
}

Result<std::optional<uint32_t>> ObjectReader::optional_u32(std::string_view key) const
{
    return read_optional<uint32_t>(*this, key, read_u32);
}

Result<uint64_t> ObjectReader::u64(std::string_view key) const
{
    return read_required<uint64_t>(*this, key, read_u64);
}

Result<std::optional<uint64_t>> ObjectReader::optional_u64(std::string_view key) const
{
    return read_optional<uint64_t>(*this, key, read_u64);
}

Result<ObjectReader> ObjectReader::object(std::string_view key, std::string_view what) const
{
    return read_required<ObjectReader>(*this, key, [&](const Json& value) { return open(*m_document, value, what); });
}

Result<std::optional<ObjectReader>> ObjectReader::optional_object(std::string_view key, std::string_view what) const
{
    return read_optional<ObjectReader>(*this, key, [&](const Json& value) { return open(*m_document, value, what); });
}

Result<const Json*> ObjectReader::array(std::string_view key) const
{
    return read_required<const Json*>(*this, key, [](const Json& value) -> Result<const Json*> {
        if (!value.is_array())
            return Error { describe_mismatch(value, "a sequence") };
        return &value;
    });
}

Result<const Json*> ObjectReader::any(std::string_view key) const
{
    return read_required<const Json*>(*this, key, [](const Json& value) -> Result<const Json*> { return &value; });
}

std::string to_store_text(const OrderedJson& value)
{
    return dump(value, 2);
}

std::string to_store_text(const Json& value)
{
    return dump(value, 2);
}

std::string to_compact_text(const OrderedJson& value)
{
    return dump(value, -1);
}

std::string to_compact_text(const Json& value)
{
    return dump(value, -1);
}

namespace {

/// Writes a tree as the library's compact dump does, structure by structure,
/// leaving the scalars and the keys to the library's own writer. The values
/// written already are not copied in: the writer notes where each goes in the
/// rest of the text, so that the payload can be put together in a buffer of
/// its exact size.
class SplicingWriter {
public:
    struct Splice {
        size_t at; ///< the offset in the rest of the text
        std::string_view text;
    };

    SplicingWriter(std::string& rest, std::vector<Splice>& splices, const WrittenValues& written)
        : m_rest(rest)
        , m_splices(splices)
        , m_written(written)
        , m_scalars(nlohmann::detail::output_adapter<char, std::string>(rest), ' ', OrderedJson::error_handler_t::replace)
    {
    }

    void write(const OrderedJson& value)
    {
        if (auto found = m_written.find(&value); found != m_written.end()) {
            m_splices.push_back({ m_rest.size(), found->second });
            return;
        }
        if (value.is_object()) {
            m_rest += '{';
            bool first = true;
            for (auto child = value.begin(); child != value.end(); ++child) {
                if (!first)
                    m_rest += ',';
                first = false;
                m_scalars.dump(OrderedJson(child.key()), false, false, 0);
                m_rest += ':';
                write(child.value());
            }
            m_rest += '}';
        } else if (value.is_array()) {
            m_rest += '[';
            bool first = true;
            for (auto& child : value) {
                if (!first)
                    m_rest += ',';
                first = false;
                write(child);
            }
            m_rest += ']';
        } else {
            m_scalars.dump(value, false, false, 0);
        }
    }

private:
    std::string& m_rest;
    std::vector<Splice>& m_splices;
    const WrittenValues& m_written;
    nlohmann::detail::serializer<OrderedJson> m_scalars;
};

} // namespace

std::string to_compact_text(const OrderedJson& value, const WrittenValues& written)
{
    if (written.empty())
        return to_compact_text(value);
    // The spliced texts are most of the payload (megabytes), the rest small.
    // The whole is put together in one buffer that holds it without growing
    // (one that grows copies the texts again, into fresh memory), and in the
    // buffer of an earlier payload when one was given back.
    std::string rest;
    std::vector<SplicingWriter::Splice> splices;
    splices.reserve(written.size());
    SplicingWriter(rest, splices, written).write(value);
    size_t size = rest.size();
    for (auto& splice : splices)
        size += splice.text.size();
    std::string out = take_text_buffer(size);
    size_t done = 0;
    for (auto& splice : splices) {
        out.append(rest, done, splice.at - done);
        out += splice.text;
        done = splice.at;
    }
    out.append(rest, done);
    return out;
}

SharedJson::SharedJson()
    : SharedJson(Json())
{
}

SharedJson::SharedJson(Json value)
    : m_shared(std::make_shared<Shared>(std::move(value)))
{
}

std::string_view SharedJson::compact_text() const
{
    Shared& shared = *m_shared;
    std::call_once(shared.written, [&] {
        shared.text = to_compact_text(shared.value);
        shared.has_text.store(true, std::memory_order_release);
    });
    return shared.text;
}

Json& SharedJson::edit()
{
    // A value that another copy holds is left to it, and one whose text is
    // written gets a fresh holder, whose text will be written anew.
    if (m_shared.use_count() != 1)
        m_shared = std::make_shared<Shared>(m_shared->value);
    else if (m_shared->has_text.load(std::memory_order_acquire))
        m_shared = std::make_shared<Shared>(std::move(m_shared->value));
    return m_shared->value;
}

bool json_nests_deeper_than(const Json& value, size_t levels)
{
    std::vector<std::pair<const Json*, size_t>> pending { { &value, 0 } };
    while (!pending.empty()) {
        auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured())
            continue;
        if (++depth > levels)
            return true;
        for (const Json& child : *current)
            pending.emplace_back(&child, depth);
    }
    return false;
}

OrderedJson to_ordered(const Json& value)
{
    // The library converts between its two object layouts element by element,
    // keeping integers and floats apart.
    return OrderedJson(value);
}

Json to_free_form(const OrderedJson& value)
{
    return Json(value);
}

} // namespace kobalune
