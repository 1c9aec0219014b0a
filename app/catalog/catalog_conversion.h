#pragma once
// Turning the gateway's catalogue answer into records.
#include "model/pack.h"
#include "model/json.h"

#include <memory>
#include <vector>

namespace kestrel {

// One pack object of the catalogue. Throws on an element that is not an object,
// a price that is not a number or image_urls that is not a list.
Pack packFromJson(const Json& element);

// Merges the pack's source into `sources` (appends it, or renames the first
// source with its id) and returns the source id.
QString mergeSource(std::vector<std::shared_ptr<Source>>& sources, const Json& element);

// Pinned packs first; the server's order kept within both groups.
void sortPinnedFirst(std::vector<std::shared_ptr<Pack>>& packs);

// Drops every source that no pack uses.
void pruneUnusedSources(std::vector<std::shared_ptr<Source>>& sources, const std::vector<std::shared_ptr<Pack>>& packs);

}  // namespace kestrel
