#pragma once
// One platform entry of a resource as the editor holds it: plain values the
// entry's widgets write into, and the object the save sends for it.
#include "model/json.h"

#include <QString>
#include <optional>

namespace kestrel {

struct PlatformDraft {
    std::optional<QString> id;  // absent for an entry that does not exist yet
    QString source;
    bool published = true;
    bool pinned = false;
    bool useOverrides = false;
    std::optional<bool> cardRedeem;  // carried through; no control edits it
    QString game;
    QString titleOverride;
    QString priceOverride;
    QString iconUrlOverride;
    QString coverUrlOverride;

    // A new entry for `source`: published, not pinned, no overrides.
    static PlatformDraft fresh(const QString& source);
    // An entry of the resource read; its id is kept only when `keepId`.
    static PlatformDraft fromAnswer(const Json& entry, bool keepId);

    // The entry's save object. Overrides are sent only while switched on;
    // an override price that is not a valid price fails with
    // "平台“{game}”的单独价格无效。".
    Json toJson() const;
};

}  // namespace kestrel
