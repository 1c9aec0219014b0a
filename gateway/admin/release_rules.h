#pragma once

#include "../routes/route_context.h"

namespace kestrel::gw {

// The release an administrator publishes, read from the request and held
// to what clients can install: throws HttpFailure 400 otherwise.
//  - version: 1 to 4 dot-separated decimal numbers;
//  - windows: an absolute HTTPS address without user info, a 64-hex
//    digest, never mandatory;
//  - android: an HTTPS address and a version; a digest, if any, 64 hex;
//  - notes: at most kMaxReleaseNotes characters;
//  - an address of this gateway's /releases/ must name a file there whose
//    SHA-256 is the digest.
// The digest is stored lower-cased.
inline constexpr qsizetype kMaxReleaseNotes = 5000;
ReleaseRecord readRelease(RouteContext& ctx, const httplib::Request& req, bool viaTls);

// The rules on their own.
bool validReleaseVersion(const QString& version);
bool validReleaseAddress(const QString& url);

}  // namespace kestrel::gw
