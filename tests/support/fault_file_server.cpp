/*
 * Serves files over raw sockets so that a test can break a download in a chosen way. One thread
 * accepts connections and starts a worker for each, which reads a single request, takes the next
 * queued fault for its path, sends the head and body accordingly and closes. Resources, faults,
 * the request log and the list of open sockets share one mutex, which is not held while data is
 * sent. Stalled workers wait on a condition variable until a time limit, a release or the
 * shutdown.
 */
#include "support/fault_file_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>

namespace kestrel::test {

namespace {

// send() may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a connection closed by the client into a false result; otherwise the signal would end the
// test process.
bool sendAll(int socket, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::send(socket, data, length, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

bool sendText(int socket, const std::string& text)
{
    return sendAll(socket, text.data(), text.size());
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

const char* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Error";
    }
}

std::string head(int status, const std::vector<std::pair<std::string, std::string>>& headers)
{
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    // A connection carries one request, since handle() returns after one answer, and the head says
    // so to the client.
    text += "Connection: close\r\n\r\n";
    return text;
}

}  // namespace

FaultFileServer::FaultFileServer()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname() below reads back which one it was.
    address.sin_port = 0;
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listen, 64);
    socklen_t length = sizeof address;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

FaultFileServer::~FaultFileServer()
{
    // Set before the listening socket is shut down, so the accept loop sees it when accept() fails
    // and returns instead of trying again.
    m_stopping = true;
    ::shutdown(m_listen, SHUT_RDWR);
    ::close(m_listen);
    {
        std::lock_guard lock(m_mutex);
        // The shutdown wakes workers blocked in recv() or send(). The descriptors are not closed
        // here, as each worker closes its own.
        for (int socket : m_openSockets)
            ::shutdown(socket, SHUT_RDWR);
        ++m_stallGeneration;
    }
    m_stallCv.notify_all();
    // The acceptor is joined before the worker list is taken, so no worker can be added to it
    // afterwards.
    m_acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        // The threads are moved out under the lock but joined without it, because a finishing
        // worker needs the same lock to remove its socket.
        workers.swap(m_workers);
    }
    for (auto& worker : workers)
        worker.join();
}

QString FaultFileServer::url(const std::string& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QString::fromStdString(path));
}

void FaultFileServer::serve(const std::string& path, QByteArray content)
{
    std::lock_guard lock(m_mutex);
    Resource resource;
    // The size is read before the content is moved away.
    resource.size = content.size();
    resource.content = std::move(content);
    m_resources[path] = std::move(resource);
}

void FaultFileServer::serveFile(const std::string& path, const QString& file)
{
    std::lock_guard lock(m_mutex);
    Resource resource;
    resource.file = file;
    // The file is opened here only to measure it. sendBody() opens it again for each request, so
    // large files are not kept in memory, and the file must keep its size while it is served.
    const int fd = ::open(file.toLocal8Bit().constData(), O_RDONLY);
    if (fd >= 0) {
        resource.size = ::lseek(fd, 0, SEEK_END);
        ::close(fd);
    }
    m_resources[path] = std::move(resource);
}

void FaultFileServer::pushFault(const std::string& path, FileFault fault)
{
    std::lock_guard lock(m_mutex);
    // Faults queue up per path and each is used for one request: with two pushed, the third
    // request is served normally.
    m_faults[path].push_back(std::move(fault));
}

void FaultFileServer::releaseStalls()
{
    {
        std::lock_guard lock(m_mutex);
        // A changed number frees the workers waiting now, while a stall that begins later waits
        // for the next release.
        ++m_stallGeneration;
    }
    m_stallCv.notify_all();
}

std::vector<ServedRequest> FaultFileServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int FaultFileServer::count(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_requests.begin(), m_requests.end(), [&](const auto& r) { return r.path == path; }));
}

void FaultFileServer::acceptLoop()
{
    while (!m_stopping) {
        const int socket = ::accept(m_listen, nullptr, nullptr);
        if (socket < 0) {
            if (m_stopping)
                return;
            continue;
        }
        // Turns off the gathering of small packets, so that dribbled pieces leave as they are
        // written.
        int yes = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // The lock covers both lists, which finishing workers and the destructor also use.
        std::lock_guard lock(m_mutex);
        m_openSockets.push_back(socket);
        m_workers.emplace_back([this, socket] {
            handle(socket);
            std::lock_guard inner(m_mutex);
            // The socket leaves the list before it is closed, and both happen under the lock.
            // Otherwise the destructor could shut down a descriptor number that the system had
            // already given to something else.
            m_openSockets.erase(std::remove(m_openSockets.begin(), m_openSockets.end(), socket), m_openSockets.end());
            ::close(socket);
        });
    }
}

bool FaultFileServer::waitStall(int delayMs)
{
    std::unique_lock lock(m_mutex);
    // The number is remembered on entry and compared on each wake-up, so spurious wake-ups do not
    // end the stall.
    const int generation = m_stallGeneration;
    const auto released = [&] { return m_stallGeneration != generation || m_stopping; };
    // A positive delay is an upper limit; with 0 or less the stall lasts until a release or the
    // shutdown.
    if (delayMs > 0)
        m_stallCv.wait_for(lock, std::chrono::milliseconds(delayMs), released);
    else
        m_stallCv.wait(lock, released);
    return !m_stopping;
}

bool FaultFileServer::sendBody(int socket, const Resource& resource, qint64 from, qint64 length, const FileFault& fault,
                               qint64& sent)
{
    // For these two faults the body is cut: with a length of 1000 and 300 fault bytes, 300 are
    // sent. The minimum keeps a larger fault value from reading past the end.
    qint64 limit = length;
    if (fault.kind == FileFault::DropAfter || fault.kind == FileFault::Stall)
        limit = std::min(length, fault.bytes);
    // A dribble sends pieces of the given size, at least one byte so that the loop advances;
    // otherwise pieces are 256 KiB.
    const qint64 piece = fault.kind == FileFault::Dribble ? std::max<qint64>(1, fault.bytes) : 256 * 1024;
    int fd = -1;
    if (!resource.file.isEmpty())
        fd = ::open(resource.file.toLocal8Bit().constData(), O_RDONLY);
    std::vector<char> buffer(size_t(std::min<qint64>(piece, 256 * 1024)));
    bool ok = true;
    while (ok && sent < limit && !m_stopping) {
        // The last piece is shortened to what is left: 600000 bytes go out as 262144, 262144 and
        // 75712.
        const qint64 n = std::min<qint64>(qint64(buffer.size()), limit - sent);
        const char* data = nullptr;
        if (fd >= 0) {
            // The position is computed from the range start and the bytes already sent, so a short
            // read is simply continued. The loop ends early if the file has become shorter.
            const ssize_t got = ::pread(fd, buffer.data(), size_t(n), off_t(from + sent));
            if (got <= 0)
                break;
            data = buffer.data();
            ok = sendAll(socket, data, size_t(got));
            if (ok) {
                sent += got;
                m_bodyBytes += got;
            }
        } else {
            data = resource.content.constData() + from + sent;
            ok = sendAll(socket, data, size_t(n));
            if (ok) {
                sent += n;
                m_bodyBytes += n;
            }
        }
        if (ok && fault.kind == FileFault::Dribble && fault.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
    }
    if (fd >= 0)
        ::close(fd);
    // The part sent so far stays with the client while the connection is held open without further
    // data.
    if (ok && fault.kind == FileFault::Stall)
        waitStall(fault.delayMs);
    // A close that lands before the client read the head makes the network
    // library resend the request by itself, hiding the drop from the job.
    if (ok && fault.kind == FileFault::DropAfter)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // True means that the planned amount went out, which for a cut body is less than the announced
    // length.
    return ok && sent == limit;
}

void FaultFileServer::handle(int socket)
{
    std::string request;
    char buffer[4096];
    // Reads up to the blank line that ends the head. The size limit bounds a head that never ends,
    // and a client that leaves early gets no answer or log entry.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        request.append(buffer, size_t(n));
    }
    ServedRequest served;
    const size_t lineEnd = request.find("\r\n");
    // From "GET /a.bin?x=1 HTTP/1.1" the target is "/a.bin?x=1" and the path "/a.bin". Resources
    // and faults are looked up by the path alone.
    const std::string line = request.substr(0, lineEnd);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    served.path = target.substr(0, target.find('?'));
    size_t at = lineEnd + 2;
    while (at < request.size()) {
        const size_t end = request.find("\r\n", at);
        if (end == std::string::npos || end == at)
            break;
        const std::string header = request.substr(at, end - at);
        const size_t colon = header.find(':');
        // Header names are compared in lower case, since their case is free in HTTP; spaces before
        // the value are skipped.
        if (colon != std::string::npos && lower(header.substr(0, colon)) == "range")
            served.range = header.substr(header.find_first_not_of(' ', colon + 1));
        at = end + 2;
    }

    Resource resource;
    FileFault fault;
    bool found = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_resources.find(served.path);
        if (it != m_resources.end()) {
            found = true;
            // A copy is taken, so the test may replace the resource while this worker is still
            // sending the old one.
            resource = it->second;
        }
        auto& queue = m_faults[served.path];
        if (!queue.empty()) {
            fault = queue.front();
            // The fault is used up even if the path has no resource.
            queue.pop_front();
        }
    }
    size_t index = 0;
    // Runs once on each way out that follows, before anything is sent, so a client that has its
    // answer finds the request logged. The index lets the byte count be filled in later.
    const auto record = [&] {
        std::lock_guard lock(m_mutex);
        index = m_requests.size();
        m_requests.push_back(served);
    };

    // The client gets no head at all: the connection closes once the stall ends.
    if (fault.kind == FileFault::StallBeforeHead) {
        record();
        waitStall(fault.delayMs);
        return;
    }
    // A missing resource takes precedence, so a Status fault on an unknown path still gives 404.
    if (!found || fault.kind == FileFault::Status) {
        served.status = found ? fault.status : 404;
        record();
        const std::string body = "no file here";
        sendText(socket, head(served.status, {{"Content-Length", std::to_string(body.size())}}) + body);
        return;
    }

    qint64 offset = 0;
    std::smatch match;
    // Only open ranges such as "bytes=400-" match. Another form, such as "bytes=0-99", is treated
    // as no range and gets the whole file with status 200.
    static const std::regex rangePattern("^bytes=(\\d+)-$");
    const bool ranged = std::regex_match(served.range, match, rangePattern);
    if (ranged)
        offset = std::stoll(match[1].str());
    const qint64 size = resource.size;
    if (fault.kind == FileFault::IgnoreRange || fault.kind == FileFault::NoLength || fault.kind == FileFault::BadLength)
        offset = 0;
    if (offset >= size && ranged && offset > 0) {
        served.status = 416;
        record();
        sendText(socket, head(416, {{"Content-Range", "bytes */" + std::to_string(size)}, {"Content-Length", "0"}}));
        return;
    }

    const bool partial = ranged && fault.kind != FileFault::IgnoreRange && fault.kind != FileFault::NoLength &&
                         fault.kind != FileFault::BadLength;
    served.status = partial ? 206 : 200;
    const qint64 length = size - offset;
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/octet-stream"}};
    // The end position is inclusive: size 1000 from offset 400 gives "bytes 400-999/1000" with a
    // length of 600.
    const std::string contentRange =
        "bytes " + std::to_string(offset) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
    if (partial) {
        if (fault.kind == FileFault::WrongRange)
            headers.emplace_back("Content-Range", fault.contentRange);
        else if (fault.kind != FileFault::OmitContentRange)
            headers.emplace_back("Content-Range", contentRange);
        // The header is then present twice with the same value.
        if (fault.kind == FileFault::RepeatContentRange)
            headers.emplace_back("Content-Range", contentRange);
    }
    if (fault.kind == FileFault::BadLength)
        headers.emplace_back("Content-Length", "many");
    else if (fault.kind != FileFault::NoLength)
        headers.emplace_back("Content-Length", std::to_string(length));
    record();
    if (!sendText(socket, head(served.status, headers)))
        return;
    qint64 sent = 0;
    const bool complete = sendBody(socket, resource, offset, length, fault, sent);
    if (complete && fault.kind == FileFault::LongerBody) {
        // The extra bytes come after the announced length, which is left unchanged in the head.
        const std::string extra(size_t(fault.bytes), 'X');
        if (sendText(socket, extra))
            sent += fault.bytes;
    }
    std::lock_guard lock(m_mutex);
    // The count is written only after sending has ended, and it includes the extra bytes. A test
    // that reads it earlier sees the value from before the body was sent.
    m_requests[index].bodyBytes = sent;
}

}  // namespace kestrel::test
