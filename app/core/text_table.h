#pragma once
// The built-in text table: every key a page may show, in the editor's order.
#include <QString>
#include <span>
#include <utility>

namespace kestrel {

struct TextEntry {
    const char* key;
    const char* text;  // UTF-8
};

std::span<const TextEntry> builtInTexts();

// Lookups in the table; builtInText gives the key itself when the table has none.
bool hasBuiltInText(const QString& key);
QString builtInText(const QString& key);  // the key itself when not in the table

}  // namespace kestrel
