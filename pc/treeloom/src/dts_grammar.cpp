/*
 * Classifies source lines by plain substring search and converts cell text to int and back. Both
 * searches share one list scan, so the order of each table decides the result, and the index they
 * return is a position in that table. Hexadecimal cells are handled as raw 32-bit patterns in both
 * directions, so a cell above INT_MAX becomes a negative int and still prints with its original
 * digits. No state is kept between calls.
 */
#include "dts_grammar.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

// A mark has to stand before the shorter marks it contains: "//$$ " also contains "//" and "/", so
// with "/" first an annotation would be classified as a plain slash.
const char *const kKeyMarks[] = {kMarkDescript,    kMarkComment, kMarkCommentEnd, kMarkDtd,
                                 kMarkLineComment, kMarkSlash,   kMarkBrace,      kMarkAssign};
const int kKeyMarkCount = sizeof(kKeyMarks) / sizeof(kKeyMarks[0]);

const char *const kDtdKeywords[] = {"PROJECT",     "MODULE", "DEVICE", "PROP_U32", "PROP_STR",
                                    "PROP_CHOICE", "MATCH",  "REMOVE", "ADD"};
const int kDtdKeywordCount = sizeof(kDtdKeywords) / sizeof(kDtdKeywords[0]);

// The list order decides, not the place in the text: for "a = 1; // b" the key marks give 4
// ("//"), although "=" occurs earlier.
static int find_first_of_list(const std::string &text, const char *const *list, int count) {
    for (int i = 0; i < count; i++) {
        if (text.find(list[i]) != std::string::npos) {
            return i;
        }
    }
    return -1;
}

int find_first_keystr(const std::string &text) {
    return find_first_of_list(text, kKeyMarks, kKeyMarkCount);
}

int find_first_keyword(const std::string &text) {
    return find_first_of_list(text, kDtdKeywords, kDtdKeywordCount);
}

bool has_keystr(const std::string &text) {
    return find_first_keystr(text) >= 0;
}

static bool is_alnum_ascii(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string get_alpha_str(const std::string &text) {
    size_t first = 0;
    while (first < text.size() && !is_alnum_ascii(text[first])) {
        first++;
    }
    if (first == text.size()) {
        return std::string();
    }
    size_t last = text.size() - 1;
    // Needs no lower bound: the first loop stopped on a letter or digit, and this one ends there
    // at the latest.
    while (!is_alnum_ascii(text[last])) {
        last--;
    }
    return text.substr(first, last - first + 1);
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

int parse_int_text(const std::string &token) {
    size_t pos = token.find("0x");
    if (pos == std::string::npos) {
        pos = token.find("0X");
    }
    if (pos != std::string::npos) {
        uint32_t value = 0;
        int taken = 0;
        const std::string digits = token.substr(pos + 2);
        // Reads from the end, so the lowest digit comes first, and skips closing characters such
        // as ">" or ";": "0x1F>" gives 15, then 1 << 4, together 31.
        for (size_t i = digits.size(); i-- > 0 && taken < 8;) {
            int d = hex_digit(digits[i]);
            if (d < 0) {
                continue;
            }
            value |= static_cast<uint32_t>(d) << (4 * taken);
            taken++;
        }
        return static_cast<int>(value);
    }
    std::istringstream in(token);
    int value = 0;
    in >> value;  // out of range leaves the nearest limit
    return value;
}

int c_decimal(const std::string &text) {
    long v = std::strtol(text.c_str(), nullptr, 10);
    // Where long is wider than int, the cast below would drop the high bits without these two
    // checks.
    if (v > INT_MAX) {
        return INT_MAX;
    }
    if (v < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

std::string format_cell(int cell, bool hex) {
    char buf[16];
    if (hex) {
        std::snprintf(buf, sizeof(buf), "%x", static_cast<unsigned>(cell));
    } else {
        std::snprintf(buf, sizeof(buf), "%d", cell);
    }
    return buf;
}
