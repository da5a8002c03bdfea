// Reading the one JSON object a browser run of the web pages prints: the
// raw text of a key's value and numbers or strings inside it. The runs'
// output is judged as text so that a failing case can show what it saw.
#pragma once

#include <regex>
#include <string>

namespace webpagestest {

// The JSON value of the first key named key: an object or array up to its
// closing bracket (strings skipped), anything else up to the next comma.
inline std::string Value(const std::string &out, const std::string &key) {
    size_t p = out.find("\"" + key + "\":");
    if (p == std::string::npos)
        return "";
    size_t i = p + key.size() + 3;
    int depth = 0;
    bool inString = false;
    for (; i < out.size(); i++) {
        char c = out[i];
        if (inString) {
            if (c == '\\')
                i++;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            depth++;
        } else if (c == '}' || c == ']') {
            if (--depth <= 0)
                break;
        } else if (c == ',' && depth == 0) {
            break;
        }
    }
    return out.substr(p, i + 1 - p);
}

inline double Num(const std::string &text, const std::string &key) {
    std::smatch m;
    return std::regex_search(text, m, std::regex("\"" + key + "\":\"?(-?[0-9.e+-]+)")) ? std::stod(m.str(1))
                                                                                       : -1;
}

inline std::string Str(const std::string &text, const std::string &key) {
    std::smatch m;
    return std::regex_search(text, m, std::regex("\"" + key + "\":\"((?:[^\"\\\\]|\\\\.)*)\"")) ? m.str(1)
                                                                                                : "<none>";
}

}  // namespace webpagestest
