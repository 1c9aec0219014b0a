#pragma once
// A file host for transfer tests that speaks just enough HTTP/1.1 to break it
// on purpose: each request for a path can take the next scripted fault (drop
// the connection after n bytes, a wrong, missing or repeated Content-Range,
// ignore the range, an error status, stall, dribble, say more than it sends).
// Raw sockets on background threads, one connection per request.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::test {

struct FileFault {
    enum Kind {
        None,
        DropAfter,           // the right head, then `bytes` body bytes, then the connection closes
        WrongRange,          // 206 with `contentRange` as Content-Range
        IgnoreRange,         // 200 and the whole file whatever the range
        OmitContentRange,    // 206 without Content-Range
        RepeatContentRange,  // 206 with the right Content-Range given twice
        Status,              // `status` with a short text body
        Stall,               // the right head and `bytes` body bytes, then silence until released or stopped
        StallBeforeHead,     // silence before any byte
        Dribble,             // the right answer in pieces of `bytes` every `delayMs`
        LongerBody,          // the right head, then the body plus `bytes` extra bytes
        NoLength,            // 200 without Content-Length; the body ends with the connection
        BadLength,           // 200 with a Content-Length that is not a number
    };
    Kind kind = None;
    qint64 bytes = 0;
    int status = 0;
    int delayMs = 0;
    std::string contentRange;
};

struct ServedRequest {
    std::string path;
    std::string range;  // the Range header, empty when none
    int status = 0;
    qint64 bodyBytes = 0;  // body bytes actually sent
};

class FaultFileServer {
public:
    FaultFileServer();
    ~FaultFileServer();
    FaultFileServer(const FaultFileServer&) = delete;
    FaultFileServer& operator=(const FaultFileServer&) = delete;

    QString url(const std::string& path) const;  // http://127.0.0.1:<port><path>
    int port() const { return m_port; }

    void serve(const std::string& path, QByteArray content);
    // Streams a file from disk (large files for benchmarks).
    void serveFile(const std::string& path, const QString& file);
    // The next request for `path` gets this fault; queued faults are used in order.
    void pushFault(const std::string& path, FileFault fault);
    // Wakes every stalled connection (it then closes).
    void releaseStalls();

    std::vector<ServedRequest> requests() const;
    int count(const std::string& path) const;
    qint64 bodyBytesSent() const { return m_bodyBytes.load(); }

private:
    struct Resource {
        QByteArray content;
        QString file;
        qint64 size = 0;
    };
    void acceptLoop();
    void handle(int socket);
    bool sendBody(int socket, const Resource& resource, qint64 from, qint64 length, const FileFault& fault,
                  qint64& sent);
    bool waitStall(int delayMs);

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::condition_variable m_stallCv;
    int m_stallGeneration = 0;
    std::map<std::string, Resource> m_resources;
    std::map<std::string, std::deque<FileFault>> m_faults;
    std::vector<ServedRequest> m_requests;
    std::vector<std::thread> m_workers;
    std::vector<int> m_openSockets;
    std::atomic<qint64> m_bodyBytes{0};
};

}  // namespace kestrel::test
