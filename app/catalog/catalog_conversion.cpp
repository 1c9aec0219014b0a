/*
 * Reads a JSON catalogue body in one forward pass and builds pack and source records from it.
 * catalogAnswer checks the nesting depth, then walks the top-level object, handing each pack to
 * readPack and an administrator's source list to readSources. The sources named by the packs are
 * merged after the walk, so the order of the two members in the body does not matter. Unused
 * sources are then dropped for ordinary answers, and pinned packs move to the front. Nothing is
 * kept between calls, and parser errors leave as FormatError.
 */
#include "catalog/catalog_conversion.h"
#include "model/errors.h"
#include "model/json.h"

#include <simdjson.h>

#include <QSet>
#include <algorithm>

namespace kestrel {

namespace {

using simdjson::ondemand::json_type;
using Value = simdjson::ondemand::value;

QString text(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// simdjson's raw text of a value can run on into the white space before the next token, so the
// tail is cut: "12" followed by a line break becomes "12".
std::string_view trimmed(std::string_view raw)
{
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t'))
        raw.remove_suffix(1);
    return raw;
}

// Any value as text: a string as it is, anything else as its JSON. Null is
// handled by the callers (it means "missing").
QString textForm(Value value)
{
    // An on-demand value is read from the stream once, so each branch consumes it in one way.
    // Objects and arrays give their source text, inner spacing included; a number keeps its
    // spelling, so 1.50 stays "1.50".
    switch (value.type()) {
    case json_type::string: return text(value.get_string());
    case json_type::object: {
        simdjson::ondemand::object object = value.get_object();
        return text(trimmed(object.raw_json()));
    }
    case json_type::array: {
        simdjson::ondemand::array array = value.get_array();
        return text(trimmed(array.raw_json()));
    }
    default: return text(trimmed(value.raw_json_token()));
    }
}

// true, or the number 1; anything else is false.
bool isTrueOr1(Value value)
{
    switch (value.type()) {
    case json_type::boolean: return value.get_bool();
    // Compared as a double, so 1 and 1.0 both count, while 2 and the string "1" do not.
    case json_type::number: return double(value.get_double()) == 1.0;
    default: return false;
    }
}

// A pack as read, with its source's name set aside until catalogAnswer merges the sources.
// namesSource tells a source_name that is present but empty from one that is absent.
struct PackEntry {
    Pack pack;
    QString sourceName;  // as the pack names its source; empty when it does not
    bool namesSource = false;
};

// Fills one pack by walking its members in the order they arrive, which suits a reader that moves
// forward. Unknown keys are passed over, and a repeated key overwrites the earlier value.
PackEntry readPack(Value element)
{
    // The text is cut to 200 characters so that a large wrong element does not swell the error
    // message.
    if (element.type() != json_type::object)
        throw FormatError(QStringLiteral("catalogue pack is not an object: %1").arg(textForm(element).left(200)));
    PackEntry entry;
    Pack& pack = entry.pack;
    pack.source = QStringLiteral("other");
    pack.category = QStringLiteral("uncategorized");
    for (auto field : element.get_object()) {
        const std::string_view key = field.unescaped_key();
        Value value = field.value();
        // Skipping null leaves what the field already holds: the default, or the value of an
        // earlier member with the same key.
        if (value.is_null())
            continue;
        if (key == "id") {
            pack.id = textForm(value);
        } else if (key == "source") {
            pack.source = textForm(value);
        } else if (key == "source_name") {
            entry.sourceName = textForm(value);
            entry.namesSource = true;
        } else if (key == "game") {
            pack.game = textForm(value);
        } else if (key == "title") {
            pack.title = textForm(value);
        } else if (key == "size") {
            pack.size = textForm(value);
        } else if (key == "price") {
            if (value.type() != json_type::number)
                throw FormatError(QStringLiteral("catalogue price is not a number: %1").arg(textForm(value).left(200)));
            // The price arrives in hundredths: 1250 gives 12.5 and not free, 0 gives 0.0 and free.
            // Both fields are set together here, so without a price member both keep Pack's own
            // defaults.
            const double cents = value.get_double();
            pack.price = cents / 100.0;
            pack.free = cents == 0.0;
        } else if (key == "published") {
            pack.published = isTrueOr1(value);
        } else if (key == "pinned") {
            pack.pinned = isTrueOr1(value);
        } else if (key == "card_redeem") {
            pack.cardRedeem = isTrueOr1(value);
        } else if (key == "parent_id") {
            // A blank parent counts as none; otherwise the text is kept untrimmed.
            const QString parent = textForm(value);
            pack.parentId = parent.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(parent);
        } else if (key == "resource_id") {
            pack.resourceId = textForm(value);
        } else if (key == "resource_name") {
            pack.resourceName = textForm(value);
        } else if (key == "category") {
            pack.category = textForm(value);
        } else if (key == "description") {
            pack.description = textForm(value);
        } else if (key == "image_urls") {
            if (value.type() != json_type::array)
                throw FormatError(QStringLiteral("catalogue image_urls is not a list"));
            // A second image_urls replaces the first list rather than adding to it. Items that are
            // not strings are passed over without an error.
            pack.imageUrls.clear();
            for (auto url : value.get_array()) {
                Value item = url.value();
                if (item.type() == json_type::string)
                    pack.imageUrls << text(item.get_string());
            }
        } else if (key == "video_url") {
            pack.videoUrl = textForm(value);
        } else if (key == "icon_url") {
            pack.iconUrl = textForm(value);
        } else if (key == "cover_url") {
            pack.coverUrl = textForm(value);
        }
    }
    return entry;
}

// The administrator's list of sources; ids and names read as text.
std::vector<std::shared_ptr<Source>> readSources(Value list)
{
    std::vector<std::shared_ptr<Source>> sources;
    for (auto element : list.get_array()) {
        Value item = element.value();
        // An element without an id or name, or one that is not an object, still yields a source,
        // with the text "null" in the gaps.
        QString id = QStringLiteral("null");
        QString name = QStringLiteral("null");
        if (item.type() == json_type::object) {
            for (auto field : item.get_object()) {
                const std::string_view key = field.unescaped_key();
                Value value = field.value();
                if (value.is_null())
                    continue;
                if (key == "id")
                    id = textForm(value);
                else if (key == "name")
                    name = textForm(value);
            }
        }
        sources.push_back(std::make_shared<Source>(Source{id, name, kGatewaySourceColor}));
    }
    return sources;
}

}  // namespace

void sortPinnedFirst(std::vector<std::shared_ptr<Pack>>& packs)
{
    std::stable_partition(packs.begin(), packs.end(), [](const auto& p) { return p->pinned; });
}

void pruneUnusedSources(std::vector<std::shared_ptr<Source>>& sources, const std::vector<std::shared_ptr<Pack>>& packs)
{
    // Collecting the ids first means each source needs one hash lookup instead of a scan of the
    // packs.
    QSet<QString> used;
    for (const auto& p : packs)
        used.insert(p->source);
    std::erase_if(sources, [&](const auto& s) { return !used.contains(s->id); });
}

CatalogAnswer catalogAnswer(const QByteArray& body, std::vector<std::shared_ptr<Source>> known, bool adminAnswer)
{
    if (nestedDeeperThan(body, kMaxJsonDepth))
        throw FormatError(QStringLiteral("JSON nested deeper than %1 levels").arg(kMaxJsonDepth));
    std::vector<PackEntry> entries;
    std::optional<std::vector<std::shared_ptr<Source>>> listed;
    try {
        // The parser and the padded copy of the body must outlive the values and string views
        // taken from them. text() copies into QString, so entries and listed stay valid after this
        // block.
        simdjson::ondemand::parser parser;
        const simdjson::padded_string json(body.constData(), size_t(body.size()));
        simdjson::ondemand::document document = parser.iterate(json);
        if (document.type() != json_type::object)
            throw FormatError(QStringLiteral("Expected a JSON object"));
        for (auto field : document.get_object()) {
            const std::string_view key = field.unescaped_key();
            Value value = field.value();
            if (key == "packs") {
                // The last packs member counts. A null one, like a missing one, gives an empty
                // list of packs rather than an error.
                entries.clear();
                if (value.is_null())
                    continue;
                if (value.type() != json_type::array)
                    throw FormatError(QStringLiteral("catalogue packs is not a list"));
                for (auto element : value.get_array())
                    entries.push_back(readPack(element.value()));
            } else if (key == "sources" && adminAnswer) {
                // If the member is not an array, listed stays empty and the merge below starts
                // from `known`, as it does for an ordinary answer.
                listed.reset();
                if (value.type() == json_type::array)
                    listed = readSources(value);
            }
        }
        // Past the object there must be nothing left to read.
        if (document.current_location().error() != simdjson::OUT_OF_BOUNDS)
            throw FormatError(QStringLiteral("catalogue has trailing content"));
    } catch (const simdjson::simdjson_error& error) {
        throw FormatError(QStringLiteral("catalogue is not valid JSON: %1").arg(QString::fromUtf8(error.what())));
    }

    CatalogAnswer answer;
    answer.sources = listed ? std::move(*listed) : std::move(known);
    answer.packs.reserve(entries.size());
    for (PackEntry& entry : entries) {
        // A reference into entry.pack, so it must not be used once the pack is moved out at the
        // end of the loop body.
        const QString& id = entry.pack.source;
        auto it = std::find_if(answer.sources.begin(), answer.sources.end(), [&](const auto& s) { return s->id == id; });
        const QString name = entry.namesSource ? entry.sourceName : id;
        // Renaming writes through the shared pointer, so records passed in `known` are altered too
        // and must not be in use on another thread. When packs of one source give different names,
        // the last one stays: s1 named A, then B, ends as B.
        if (it == answer.sources.end())
            answer.sources.push_back(std::make_shared<Source>(Source{id, name, kGatewaySourceColor}));
        else
            (*it)->name = name;
        answer.packs.push_back(std::make_shared<Pack>(std::move(entry.pack)));
    }
    // Runs after the merge, so sources just added by packs count as used, while a known source
    // left without packs goes.
    if (!adminAnswer)
        pruneUnusedSources(answer.sources, answer.packs);
    sortPinnedFirst(answer.packs);
    return answer;
}

}  // namespace kestrel
