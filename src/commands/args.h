#pragma once

// Reading a command's arguments by key. Every failure carries the text the
// pages see: "invalid args `{key}` for command `{cmd}`: {reason}".

#include "base/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace kobalune {

class CommandArgs {
public:
    CommandArgs(std::string_view command, const JsonDocument& document)
        : m_command(command)
        , m_document(document)
    {
    }

    const JsonDocument& document() const { return m_document; }

    Result<std::string> text(std::string_view key) const;
    /// Missing and null both give nothing.
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<double> number(std::string_view key) const;
    /// Any JSON object under the key.
    Result<const Json*> object(std::string_view key) const;
    Result<const Json*> optional_object(std::string_view key) const;
    Result<const Json*> array(std::string_view key) const;

    /// The argument error for a key, for readers of nested records.
    Error error(std::string_view key, std::string_view reason) const;

private:
    /// The value under the key, or the "missing required key" error.
    Result<const Json*> required(std::string_view key) const;
    const Json* find(std::string_view key) const;

    std::string_view m_command;
    const JsonDocument& m_document;
};

} // namespace kobalune
