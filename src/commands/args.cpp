/*
 * Looks up and type-checks the arguments of one command, turning each failure into an error that
 * names the key and the command. The required getters go through required(), while the optional
 * ones call find() directly and take a missing key and null alike as no value. Texts, booleans and
 * numbers are copied out, but objects and arrays come back as pointers into the document and must
 * not be used after it is gone.
 */
#include "commands/args.h"

#include <fmt/format.h>

namespace kobalune {

Error CommandArgs::error(std::string_view key, std::string_view reason) const
{
    return Error { fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, reason) };
}

const Json* CommandArgs::find(std::string_view key) const
{
    // With a root that is not an object every key counts as missing: required getters fail and
    // optional ones give nothing.
    const Json& root = m_document.root();
    if (!root.is_object())
        return nullptr;
    auto it = root.find(key);
    return it == root.end() ? nullptr : &*it;
}

// A null value counts as present here; the typed getters then reject it as a type mismatch.
Result<const Json*> CommandArgs::required(std::string_view key) const
{
    const Json* value = find(key);
    if (!value)
        return error(key, fmt::format("command {} missing required key {}", m_command, key));
    return value;
}

Result<std::string> CommandArgs::text(std::string_view key) const
{
    TRY_RESULT(value, required(key));
    if (!value->is_string())
        return error(key, describe_mismatch(*value, "a string"));
    return value->get<std::string>();
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const
{
    const Json* value = find(key);
    if (!value || value->is_null())
        return std::optional<std::string>();
    if (!value->is_string())
        return error(key, describe_mismatch(*value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
}

Result<bool> CommandArgs::boolean(std::string_view key) const
{
    TRY_RESULT(value, required(key));
    if (!value->is_boolean())
        return error(key, describe_mismatch(*value, "a boolean"));
    return value->get<bool>();
}

// Whole numbers pass too and become doubles, exact up to 2^53; a text such as "3" is refused.
Result<double> CommandArgs::number(std::string_view key) const
{
    TRY_RESULT(value, required(key));
    if (!value->is_number())
        return error(key, describe_mismatch(*value, "f64"));
    return value->get<double>();
}

Result<const Json*> CommandArgs::object(std::string_view key) const
{
    TRY_RESULT(value, required(key));
    if (!value->is_object())
        return error(key, describe_mismatch(*value, "a map"));
    return value;
}

// Success can carry a null pointer, so a caller must test the pointer as well as the result.
Result<const Json*> CommandArgs::optional_object(std::string_view key) const
{
    const Json* value = find(key);
    if (!value || value->is_null())
        return static_cast<const Json*>(nullptr);
    if (!value->is_object())
        return error(key, describe_mismatch(*value, "a map"));
    return value;
}

// Only the container is checked: an empty array passes, and the types of its entries are left to
// the caller.
Result<const Json*> CommandArgs::array(std::string_view key) const
{
    TRY_RESULT(value, required(key));
    if (!value->is_array())
        return error(key, describe_mismatch(*value, "a sequence"));
    return value;
}

} // namespace kobalune
