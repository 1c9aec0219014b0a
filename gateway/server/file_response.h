#pragma once

#include <httplib.h>

#include <QString>

namespace kestrel::gw {

// Answers with a file, or the single byte range the request asks for
// (206 with Content-Range, 416 past its end), streamed in chunks from an
// open descriptor: never the whole file in memory. Throws HttpFailure 404
// when the file cannot be opened.
void sendFile(const httplib::Request& req, httplib::Response& res, const QString& path, const std::string& contentType);

}  // namespace kestrel::gw
