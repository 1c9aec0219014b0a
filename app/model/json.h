#pragma once
// JSON as the gateway speaks it: key order kept, integers and floats apart.
#include <QString>
#include <nlohmann/json.hpp>

namespace kestrel {

using Json = nlohmann::ordered_json;

inline QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}
inline std::string ss(const QString& s)
{
    return s.toStdString();
}

// The text form of a value: strings as they are, 12 → "12", 12.5 → "12.5", null → "null".
QString textForm(const Json& value);

// Gateway flags: true or the number 1.
bool isTrueOr1(const Json& value);

// Member lookup that treats a missing member and null alike.
const Json* member(const Json& object, const char* key);

// Parses a body that must hold a JSON object; throws nlohmann's parse error or a
// FormatError when the value is of another kind.
Json parseObject(const QByteArray& utf8);

// Deeper than any answer or file of ours. A deeper text is refused before a
// value is built: printing or walking one would recurse that deep and end the
// program on its stack.
inline constexpr int kMaxJsonDepth = 64;
// One pass over the bytes, brackets inside strings not counted.
bool nestedDeeperThan(const QByteArray& utf8, int limit);
// Json::parse after that check; throws FormatError for a deeper text and
// nlohmann's parse_error for a malformed one.
Json parseJson(const QByteArray& utf8);

}  // namespace kestrel
