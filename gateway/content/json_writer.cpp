/*
 * Appends JSON pieces to a caller's string without building a tree. Commas, brackets and nesting
 * are left to the caller; key and the value functions only add their own text at the end.
 */
#include "json_writer.h"

#include <charconv>

namespace kestrel::gw::jsonw {

void string(std::string& out, const std::string& utf8)
{
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    size_t plain = 0;  // start of the run not yet copied
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The byte is unsigned, so the parts of multi-byte UTF-8 characters, all 0x80 or above,
        // count as plain and are copied unchanged.
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // Copies the plain run before the escaped character in one go, then starts the next run
        // behind it.
        out.append(utf8, plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    out.append(utf8, plain, std::string::npos);
    out.push_back('"');
}

void string(std::string& out, const QString& text)
{
    // toStdString() gives valid UTF-8 (a lone surrogate becomes U+FFFD), so
    // nothing else needs replacing.
    string(out, text.toStdString());
}

void stringOrNull(std::string& out, const QString& text)
{
    if (text.isEmpty())
        out += "null";
    else
        string(out, text);
}

void key(std::string& out, const char* name)
{
    out.push_back('"');
    out += name;
    out += "\":";
}

void boolean(std::string& out, bool value)
{
    out += value ? "true" : "false";
}

void integer(std::string& out, long long value)
{
    // The longest value, the most negative 64-bit number, takes 20 characters. to_chars adds no
    // terminator, hence the explicit end.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

}  // namespace kestrel::gw::jsonw
