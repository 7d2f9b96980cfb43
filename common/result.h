#pragma once
// Errors travel as values: a command or store operation either yields its
// value or the text of the error that stopped it, passed on unchanged.

#include <string>
#include <utility>
#include <variant>

namespace zub {

struct Error {
    std::string text;
};

template<typename T>
class [[nodiscard]] Expected {
public:
    Expected(T value)
        : m_value(std::move(value))
    {
    }
    Expected(Error error)
        : m_value(std::move(error))
    {
    }

    bool has_value() const { return std::holds_alternative<T>(m_value); }
    explicit operator bool() const { return has_value(); }

    T& value() { return std::get<T>(m_value); }
    T const& value() const { return std::get<T>(m_value); }
    T& operator*() { return value(); }
    T const& operator*() const { return value(); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }

    std::string const& error() const { return std::get<Error>(m_value).text; }

private:
    std::variant<T, Error> m_value;
};

// For operations that return nothing on success.
struct Done { };
using Status = Expected<Done>;

}
