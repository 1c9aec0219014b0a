#pragma once
// Turning the gateway's catalogue answer into records. The answer of an
// administrator lists every pack (10,000 in a large station), so it is read
// with Qt's JSON reader, which takes a fraction of the time of a full tree of
// the general one, on a worker thread.
#include "model/pack.h"

#include <QJsonValue>
#include <memory>
#include <vector>

namespace kestrel {

// One pack object of the catalogue. Throws on an element that is not an object,
// a price that is not a number or image_urls that is not a list.
Pack packFromJson(const QJsonValue& element);

// Merges the pack's source into `sources` (appends it, or renames the first
// source with its id) and returns the source id.
QString mergeSource(std::vector<std::shared_ptr<Source>>& sources, const QJsonValue& element);

// Pinned packs first; the server's order kept within both groups.
void sortPinnedFirst(std::vector<std::shared_ptr<Pack>>& packs);

// Drops every source that no pack uses.
void pruneUnusedSources(std::vector<std::shared_ptr<Source>>& sources, const std::vector<std::shared_ptr<Pack>>& packs);

struct CatalogAnswer {
    std::vector<std::shared_ptr<Source>> sources;
    std::vector<std::shared_ptr<Pack>> packs;
};

// A whole catalogue answer: its packs, pinned first, and the sources they use,
// merged into `known` (the administrator's answer lists its sources and keeps
// the unused ones). Touches nothing but its arguments: it runs on a worker.
// Throws on a body that is not a JSON object or a malformed pack.
CatalogAnswer catalogAnswer(const QByteArray& body, std::vector<std::shared_ptr<Source>> known, bool adminAnswer);

}  // namespace kestrel
