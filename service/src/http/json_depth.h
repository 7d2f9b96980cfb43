#pragma once
// Watches a JSON text go by and tells when its arrays and objects nest deeper than a bound, so
// a body of nothing but '[' is refused at its 65th byte instead of being parsed.

#include <cstddef>
#include <string_view>

namespace zub::http {

inline constexpr int max_json_depth = 64;

class JsonDepth {
public:
    // False once the text seen so far nests deeper than max_json_depth.
    bool take(std::string_view text)
    {
        for (char c : text) {
            if (m_in_string) {
                if (m_escaped)
                    m_escaped = false;
                else if (c == '\\')
                    m_escaped = true;
                else if (c == '"')
                    m_in_string = false;
            } else if (c == '"') {
                m_in_string = true;
            } else if (c == '[' || c == '{') {
                if (++m_depth > max_json_depth)
                    return false;
            } else if ((c == ']' || c == '}') && m_depth > 0) {
                --m_depth;
            }
        }
        return true;
    }

private:
    int m_depth { 0 };
    bool m_in_string { false };
    bool m_escaped { false };
};

}
