/*
 * Turns gateway bytes into Json values and reads single fields from them leniently. Text passes
 * the depth scan first, then the parser, and parseObject adds the check on the outermost kind. The
 * readers return a plain answer for an unexpected kind, whereas the parsing functions throw.
 */
#include "model/json.h"
#include "model/errors.h"

#include <QByteArray>

namespace kestrel {

QString textForm(const Json& value)
{
    if (value.is_string())
        return qs(value.get_ref<const std::string&>());
    return qs(value.dump());
}

bool isTrueOr1(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number_integer() || value.is_number_unsigned())
        return value.get<long long>() == 1;
    if (value.is_number_float())
        return value.get<double>() == 1.0;
    return false;
}

const Json* member(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    // Points into `object`, so it is valid only while that object lives unchanged.
    return &*it;
}

// With limit 1, "[[1]]" is refused at its second bracket, while "[1,[" would pass if the last
// bracket stood in quotes. A backslash shields the next character, so an escaped quote does not
// end the string.
bool nestedDeeperThan(const QByteArray& utf8, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : utf8) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

Json parseJson(const QByteArray& utf8)
{
    if (nestedDeeperThan(utf8, kMaxJsonDepth))
        throw FormatError(QStringLiteral("JSON nested deeper than %1 levels").arg(kMaxJsonDepth));
    return Json::parse(utf8.constBegin(), utf8.constEnd());
}

Json parseObject(const QByteArray& utf8)
{
    Json value = parseJson(utf8);
    if (!value.is_object())
        throw FormatError(QStringLiteral("Expected a JSON object but got %1").arg(qs(value.type_name())));
    return value;
}

}  // namespace kestrel
