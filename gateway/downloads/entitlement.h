#pragma once

#include <QDateTime>
#include <QString>

namespace kestrel::gw {

class Storage;
struct PackRecord;

// Whether a user may download a pack, by the client's own four rules, in
// order: the pack is free; the user owns it; the user's membership runs;
// the user owns another entry of the same resource (its resource id, else
// its pack id), published or not, removed or not.
bool permitted(Storage& storage, const QString& userId, const PackRecord& pack, const QDateTime& now);

}  // namespace kestrel::gw
