#pragma once

#include <QDateTime>
#include <QString>

namespace kestrel::gw {

class Storage;
struct PackRecord;

// Whether a user may download a pack, by the client's own four rules, in
// order: the pack is free; the user owns it; the user's membership runs;
// the user owns another published pack with the same resource id.
bool permitted(Storage& storage, const QString& userId, const PackRecord& pack, const QDateTime& now);

}  // namespace kestrel::gw
