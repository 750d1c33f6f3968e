/*
 * Carries either a value or an Error out of a function without throwing for ordinary failures.
 * Result<T> keeps both in one variant, Result<void> keeps an error beside a flag, and the macros
 * pass a failure up to the caller. Test is_error or the bool conversion before reading the value.
 */
#pragma once

// Errors are values with a message. The message is the plain English sentence
// that reaches the page or the log.

#include <string>
#include <utility>
#include <variant>

namespace kobalune {

struct Error {
    std::string message;
};

template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_value(std::move(value))
    {
    }
    Result(Error error)
        : m_value(std::move(error))
    {
    }

    bool is_error() const { return std::holds_alternative<Error>(m_value); }
    explicit operator bool() const { return !is_error(); }

    // std::get throws std::bad_variant_access when an error is held, so this is no substitute for
    // the check.
    T& value() & { return std::get<T>(m_value); }
    const T& value() const& { return std::get<T>(m_value); }
    T&& value() && { return std::get<T>(std::move(m_value)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { return std::get<Error>(m_value); }
    Error release_error() { return std::get<Error>(std::move(m_value)); }

private:
    std::variant<T, Error> m_value;
};

// A variant cannot hold void, so success is the default state with m_is_error false and an empty
// message.
template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
        , m_is_error(true)
    {
    }

    bool is_error() const { return m_is_error; }
    explicit operator bool() const { return !m_is_error; }
    const Error& error() const { return m_error; }
    Error release_error() { return std::move(m_error); }

private:
    Error m_error;
    bool m_is_error { false };
};

} // namespace kobalune

// Early return of an error from a function that returns a Result.
#define TRY_RESULT(var, expr)                           \
    auto var##_result = (expr);                         \
    if (var##_result.is_error())                        \
        return var##_result.release_error();            \
    auto var = std::move(var##_result).value()

// The loop makes the macro one statement, so it works under an unbraced if; TRY_RESULT cannot do
// this because its variable must outlive the macro.
#define TRY_VOID(expr)                                  \
    do {                                                \
        auto try_void_result_ = (expr);                 \
        if (try_void_result_.is_error())                \
            return try_void_result_.release_error();    \
    } while (0)
