#pragma once
// Appends JSON text straight to a string, for the large lists served from
// memory (the catalogue): building an object tree of 10,000 packs first and
// dumping it took several times as long as the text itself. Strings are
// escaped as nlohmann's dump escapes them, so both give the same bytes.
#include <QString>
#include <string>

namespace kestrel::gw::jsonw {

// A JSON string literal of `text` (UTF-8, quotes, escapes).
void string(std::string& out, const QString& text);
void string(std::string& out, const std::string& utf8);
// A string literal, or null for an empty text.
void stringOrNull(std::string& out, const QString& text);
// `"name":` — names are our own plain ASCII keys, never escaped.
void key(std::string& out, const char* name);
void boolean(std::string& out, bool value);
void integer(std::string& out, long long value);

}  // namespace kestrel::gw::jsonw
