/*
 * Answers HTTP requests on the loopback address from a table of scripted routes and logs them for
 * the test to inspect. The library's threads end up in handle(), which logs the request, looks up
 * the route and sends its reply. The test thread scripts routes and reads the log at the same
 * time, so both are guarded by one mutex. The server is listening when the constructor returns,
 * and the destructor waits for its thread.
 */
#include "support/fake_http_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

namespace kestrel::test {

namespace {
std::string lower(std::string s)
{
    // The parameter is unsigned because tolower() is undefined for negative char values.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}
}  // namespace

std::string RecordedRequest::header(const std::string& name) const
{
    // Names are stored in lower case, so the lookup ignores case. For a repeated header one of its
    // values is returned, and for an absent one an empty string; hasHeader() tells absent from
    // empty.
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::hasHeader(const std::string& name) const
{
    return headers.count(lower(name)) > 0;
}

FakeHttpServer::FakeHttpServer() : m_server(std::make_unique<httplib::Server>())
{
    auto route = [this](const std::string& method) {
        // The method is captured by value, since the handler outlives this constructor's locals.
        return [this, method](const httplib::Request& req, httplib::Response& res) { handle(method, &req, &res); };
    };
    // The pattern matches every path, so requests without a script also reach handle() and get
    // recorded.
    m_server->Get(".*", route("GET"));
    m_server->Post(".*", route("POST"));
    m_server->Put(".*", route("PUT"));
    m_server->Delete(".*", route("DELETE"));
    // One request per connection: a test's server then stops at once instead
    // of waiting out a client's idle keep-alive connection.
    m_server->set_keep_alive_max_count(1);
    // Binding happens before the thread starts, so the port is known to baseUrl() at once. A free
    // port chosen by the system lets several servers run side by side.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = new std::thread([this] { m_server->listen_after_bind(); });
    // Without this wait a server destroyed right away could be told to stop before it had begun to
    // listen.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer()
{
    // stop() makes the listening call return; joining first would wait forever.
    m_server->stop();
    m_thread->join();
    delete m_thread;
}

QString FakeHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FakeHttpServer::on(const std::string& method, const std::string& path, FakeReply reply)
{
    // Naming the Handler type picks the other overload, and the reply is copied into it for
    // repeated use.
    on(method, path, Handler([reply](const RecordedRequest&) { return reply; }));
}

void FakeHttpServer::on(const std::string& method, const std::string& path, Handler handler)
{
    std::lock_guard lock(m_mutex);
    // Assignment replaces an earlier script for the same method and path.
    m_routes[{method, path}] = std::move(handler);
}

void FakeHttpServer::handle(const std::string& method, const void* request, void* response)
{
    const auto& req = *static_cast<const httplib::Request*>(request);
    auto& res = *static_cast<httplib::Response*>(response);
    RecordedRequest record;
    record.method = method;
    record.path = req.path;
    record.target = req.target;
    for (const auto& [name, value] : req.headers)
        record.headers.emplace(lower(name), value);
    record.body = req.body;

    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(record);
        // The key is the path without its query, so a request for /catalog?page=2 finds the route
        // /catalog.
        auto it = m_routes.find({method, req.path});
        if (it != m_routes.end())
            handler = it->second;
    }
    // The handler runs after the lock is released, so it may call on() or count() itself, and a
    // slow reply does not block the log. The request is already recorded by then.
    FakeReply reply = handler ? handler(record) : FakeReply{404, R"({"error":"not scripted"})"};
    if (reply.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        res.set_header(name.c_str(), value);
    res.set_content(reply.body, reply.contentType.c_str());
}

std::vector<RecordedRequest> FakeHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<std::string> FakeHttpServer::paths() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& r : m_requests)
        out.push_back(r.method + " " + r.path);
    return out;
}

int FakeHttpServer::count(const std::string& method, const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_requests.begin(), m_requests.end(),
                             [&](const RecordedRequest& r) { return r.method == method && r.path == path; }));
}

void FakeHttpServer::clear()
{
    // Only the log is emptied; the scripted routes stay.
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

}  // namespace kestrel::test
