/*
 * Gives tests a local HTTP station they can script and question. A test registers a reply or a
 * handler for a method and path, points the client at baseUrl(), and then reads what arrived. A
 * fixed reply is turned into a handler as well, so there is a single route table.
 */
#pragma once
// A scriptable HTTP server on a background thread that records every request.
// Unscripted requests get 404.
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
// The forward declaration keeps the library's header out of the tests. It requires the destructor
// to be defined in the source file, where the type is complete.
class Server;
}

namespace kestrel::test {

struct RecordedRequest {
    std::string method;
    std::string path;                                 // without the query
    std::string target;                               // path with the query as sent
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string body;

    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

struct FakeReply {
    // Declared explicitly because the constructor below would otherwise suppress it.
    FakeReply() = default;
    FakeReply(int code, std::string text) : status(code), body(std::move(text)) {}

    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // The wait happens on the thread serving the request, before the reply is sent.
    int delayMs = 0;
};

class FakeHttpServer {
public:
    using Handler = std::function<FakeReply(const RecordedRequest&)>;

    FakeHttpServer();
    ~FakeHttpServer();

    QString baseUrl() const;  // http://127.0.0.1:<port>
    int port() const { return m_port; }

    void on(const std::string& method, const std::string& path, FakeReply reply);
    void on(const std::string& method, const std::string& path, Handler handler);
    void json(const std::string& method, const std::string& path, int status, const std::string& body)
    {
        on(method, path, FakeReply{status, body});
    }

    // Returns a copy, so the caller can walk through it while further requests arrive.
    std::vector<RecordedRequest> requests() const;
    std::vector<std::string> paths() const;  // "GET /catalog", in arrival order
    int count(const std::string& method, const std::string& path) const;
    void clear();

private:
    // Untyped pointers, again to keep the library's request and response types out of this header.
    void handle(const std::string& method, const void* request, void* response);

    std::unique_ptr<httplib::Server> m_server;
    std::thread* m_thread = nullptr;
    int m_port = 0;
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, Handler> m_routes;
    std::vector<RecordedRequest> m_requests;
};

}  // namespace kestrel::test
