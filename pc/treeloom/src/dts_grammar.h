// Lexical rules of the annotated device-tree language: the syntax marks that
// classify a line, the annotation keywords, trimming and numbers.
#pragma once

#include <string>

// Ordered by precedence: a line is classified by the first that occurs in it.
extern const char *const kKeyMarks[];
extern const int kKeyMarkCount;
extern const char *const kDtdKeywords[];
extern const int kDtdKeywordCount;

constexpr const char *kMarkDescript = "/** ";
constexpr const char *kMarkComment = "/*";
constexpr const char *kMarkCommentEnd = "*/";
constexpr const char *kMarkDtd = "//$$ ";
constexpr const char *kMarkLineComment = "//";
constexpr const char *kMarkSlash = "/";
constexpr const char *kMarkBrace = "{";
constexpr const char *kMarkAssign = "=";

// Index of the first mark (in list order) found anywhere in text, or -1.
int find_first_keystr(const std::string &text);
// Index of the first keyword (in list order) found anywhere in text, or -1.
int find_first_keyword(const std::string &text);
bool has_keystr(const std::string &text);

// text without its leading and trailing characters that are no ASCII letter or digit.
std::string get_alpha_str(const std::string &text);
// A cell: hexadecimal behind "0x"/"0X" (last eight digits), else decimal.
int parse_int_text(const std::string &token);
// Leading decimal digits as C reads them (0 when there are none), clamped to int.
int c_decimal(const std::string &text);
// A cell as the source writes it: lowercase hexadecimal without prefix, or decimal.
std::string format_cell(int cell, bool hex);
