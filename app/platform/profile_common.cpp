#include "platform/profile_common.h"

namespace kestrel::profile {

std::string sanitizeName(std::string_view name)
{
    std::string out(name);
    for (char& c : out) {
        switch (c) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|': c = '_'; break;
        default: break;
        }
    }
    return out;
}

std::string joinWith(std::string_view a, std::string_view b, std::string_view separators)
{
    if (a.empty())
        return std::string(b);
    if (b.empty())
        return std::string(a);
    const auto isSep = [&](char c) { return separators.find(c) != std::string_view::npos; };
    // Keep a root such as "/" or "C:\" intact: only drop the separators beyond
    // the last non-separator, and at least one of them stands in the result.
    std::size_t end = a.size();
    while (end > 0 && isSep(a[end - 1]))
        --end;
    std::size_t start = 0;
    while (start < b.size() && isSep(b[start]))
        ++start;
    std::string out(a.substr(0, end));
    out += separators.front();
    out += b.substr(start);
    return out;
}

}  // namespace kestrel::profile
