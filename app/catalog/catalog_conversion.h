#pragma once
// Turning the gateway's catalogue answer into records. An administrator's
// answer lists every pack, 10,000 in a large station (5 MB): it is read with
// an on-demand reader straight into packs, on a worker thread, because a
// tree of the whole answer took longer to build than the rest of a reload.
#include "model/pack.h"

#include <QByteArray>
#include <memory>
#include <vector>

namespace kestrel {

// Pinned packs first; the server's order kept within both groups.
void sortPinnedFirst(std::vector<std::shared_ptr<Pack>>& packs);

// Drops every source that no pack uses.
void pruneUnusedSources(std::vector<std::shared_ptr<Source>>& sources, const std::vector<std::shared_ptr<Pack>>& packs);

struct CatalogAnswer {
    std::vector<std::shared_ptr<Source>> sources;
    std::vector<std::shared_ptr<Pack>> packs;
};

// A whole catalogue answer: its packs, pinned first, and the sources they use.
// Each pack's source is merged into `known` (added, or renamed by the pack's
// source_name); the administrator's answer lists its sources instead of
// `known` and keeps the unused ones. Missing and null members take their
// defaults; a member of another type than expected is read as its JSON text.
// Throws FormatError on a body that is not a JSON object, packs that is not a
// list, a pack that is not an object, a price that is not a number or
// image_urls that is not a list. Touches nothing but its arguments: it runs
// on a worker.
CatalogAnswer catalogAnswer(const QByteArray& body, std::vector<std::shared_ptr<Source>> known, bool adminAnswer);

}  // namespace kestrel
