#pragma once
// Who may download what.
#include "model/pack.h"

namespace kestrel {

class Catalog;
class Session;

// Free, owned or a member; buying one platform variant of a resource
// permits all its variants.
bool permitted(const Session& session, const Catalog& catalog, const Pack& pack);

}  // namespace kestrel
