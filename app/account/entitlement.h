#pragma once
// Who may download what.
#include "model/pack.h"

namespace kestrel {

class Catalog;
class Session;

// Free, owned or a member; owning any entry of a resource permits all its
// entries, also when the owned one is archived or unlisted since.
bool permitted(const Session& session, const Catalog& catalog, const Pack& pack);

}  // namespace kestrel
