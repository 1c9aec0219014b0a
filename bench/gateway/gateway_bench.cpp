// gateway_bench: /catalog throughput and latency of kestrel_gateway against
// nginx serving the same bytes from a file, in one run, over plain HTTP and
// over TLS; /catalog latency while 20 sign-ins run and the gateway's peak
// memory meanwhile; /catalog latency with 64 slow clients connected, and
// with 64 silent ones (connected, never a byte) on each listener. Prints one
// "name value" line per figure. Runs as root or as a user that may start
// nginx on a free port; makes its certificate with the openssl command.
//
//   gateway_bench [--seconds N] [--clients N] [--gateway PATH] [--nginx PATH]
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <regex>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

namespace {

// Holds the process and the read end of the pipe spawn() gives it. A value of -1 means there is
// nothing to signal or close, and stopChild() checks each field separately.
struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output
};

// Returns right after the fork, without knowing whether the program started. If execv fails, the
// child exits with 127 and its end of the pipe closes, so readListeningPort() sees end of file.
// argv[0] has to be a path, because execv does not search PATH.
Child spawn(const std::vector<std::string>& argv)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        std::exit(1);
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        // Standard output and standard error share the pipe, so a startup error from the gateway
        // ends up in the text readListeningPort() prints.
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        // Nothing else of ours: a lock held by whoever started the bench
        // must not live on in a child that outlives it.
        closefrom(3);
        // execv wants an array of pointers closed by a null one. The pointers lead into argv's
        // strings, which stay alive in the child's copy of memory until the exec.
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // _exit rather than exit: the fork copied the parent's stdio buffers and exit handlers,
        // and these must not run a second time in the child.
        _exit(127);
    }
    // The parent must give up its copy of the write end. While any copy is open, read() never
    // reports end of file, and both readListeningPort() and drain() would wait forever on a dead
    // child.
    close(pipefd[1]);
    c.out = pipefd[0];
    return c;
}

void stopChild(Child& c)
{
    // The test also guards the kill: a pid of -1 would send the signal to every process this user
    // may signal. The wait has no time limit and reaps the child, so the process is gone when this
    // returns.
    if (c.pid > 0) {
        kill(c.pid, SIGTERM);
        waitpid(c.pid, nullptr, 0);
        c.pid = -1;
    }
    if (c.out >= 0)
        close(c.out);
}

// Blocks until the listening line appears or the child closes its output. What was read so far is
// kept, since other output may come first and the error message prints it all. Call it before
// drain(): both read the same pipe, and drain() would swallow the line.
int readListeningPort(Child& c)
{
    std::string seen;
    char buf[512];
    static const std::regex listening("listening on http://[^:]+:(\\d+)");
    ssize_t n;
    while ((n = read(c.out, buf, sizeof buf)) > 0) {
        seen.append(buf, size_t(n));
        std::smatch m;
        if (std::regex_search(seen, m, listening))
            return std::stoi(m[1]);
    }
    std::fprintf(stderr, "gateway did not start:\n%s\n", seen.c_str());
    return -1;
}

// Keeps the child's output flowing so it never blocks on a full pipe.
void drain(int fd)
{
    // The descriptor is captured by value, so the thread does not depend on the Child object. The
    // loop ends when read() returns 0 or an error, which happens once the child has exited.
    std::thread([fd] {
        char buf[4096];
        while (read(fd, buf, sizeof buf) > 0) {
        }
    }).detach();
}

// Binding with port 0 makes the kernel choose a free port, and getsockname() reads the choice
// back. The socket is closed again so that the server started next can bind the port itself.
int freePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// Defined below with the TLS clients.
std::unique_ptr<httplib::Client> clientFor(int port, bool tls);

// Any HTTP answer counts, whatever its status, so a 404 for "/" is enough. With tls set, the
// handshake and the certificate check must succeed too. The pauses alone add up to 400 x 25 ms =
// 10 s before it gives up.
bool waitForPort(int port, bool tls = false)
{
    for (int i = 0; i < 400; ++i) {
        auto c = clientFor(port, tls);
        c->set_connection_timeout(0, 200000);
        if (c->Get("/"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// Takes a copy because it sorts. The index is p times the count, rounded down and capped at the
// last element: 10 values at p = 0.50 give index 5, the sixth smallest; 64 values at 0.99 give 63,
// the largest. No values give 0, so a latency of 0 means nothing was measured.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size())));
    return v[i];
}

// Only answers with status 200 enter requests, rps and the percentiles; everything else is counted
// in errors alone. p50 and p99 are in milliseconds.
struct Load {
    double rps = 0;
    double p50 = 0;
    double p99 = 0;
    long errors = 0;
    long requests = 0;
};

// The CA file the TLS clients trust; empty: plain HTTP.
std::string g_tlsCa;

// The scheme in the URL selects a plain or a TLS connection. For TLS, g_tlsCa must be set already;
// main() writes it once before any load thread starts, so the threads read it without a lock.
std::unique_ptr<httplib::Client> clientFor(int port, bool tls)
{
    auto c =
        std::make_unique<httplib::Client>((tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port));
    if (tls) {
        c->set_ca_cert_path(g_tlsCa);
        c->enable_server_certificate_verification(true);
    }
    return c;
}

// `clients` keep-alive connections asking for `path` as fast as they can
// until `stop` (or for `seconds`); latencies in milliseconds.
Load runLoad(int port, const std::string& path, int clients, double seconds, std::atomic<bool>* stop = nullptr,
             bool tls = false)
{
    // One list per client, all created before the threads start. Each thread appends only to its
    // own, so the latencies need no lock and the outer vector never moves.
    std::vector<std::vector<double>> lat(static_cast<size_t>(clients));
    std::atomic<long> errors{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            auto c = clientFor(port, tls);
            // Without keep-alive each request would pay for a new connection, and the TLS figures
            // would mostly measure handshakes.
            c->set_keep_alive(true);
            auto& mine = lat[size_t(i)];
            // Room for 200000 doubles, 1.6 MB per client, so that growing the list does not
            // disturb the timed loop.
            mine.reserve(200000);
            // When stop is given, seconds is ignored. A request already under way at the end is
            // still finished and counted.
            while (stop ? !stop->load() : Clock::now() < until) {
                const auto t0 = Clock::now();
                auto r = c->Get(path.c_str());
                const auto t1 = Clock::now();
                if (!r || r->status != 200) {
                    ++errors;
                    continue;
                }
                mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // Taken after the joins, so it includes the last requests that ran past the deadline. Dividing
    // by the nominal seconds would overstate the rate.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& v : lat)
        all.insert(all.end(), v.begin(), v.end());
    Load l;
    l.requests = long(all.size());
    l.rps = double(all.size()) / elapsed;
    l.p50 = percentile(all, 0.50);
    l.p99 = percentile(all, 0.99);
    l.errors = errors.load();
    return l;
}

// Signs in, waiting out "busy" answers as a client would.
bool signIn(int port, const std::string& name, const std::string& password)
{
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    const std::string body = Json{{"username", name}, {"password", password}, {"device_id", "bench"}}.dump();
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto r = c.Post("/auth/login", body, "application/json");
        if (r && r->status == 200)
            return true;
        // Only 503 and 429 are worth another try. No answer at all, or any other status, ends the
        // sign-in as failed.
        if (!r || (r->status != 503 && r->status != 429))
            return false;
        // A missing or non-numeric Retry-After reads as 0 and is raised to 1 second; "3" waits 3
        // seconds.
        const int wait = std::max(1, std::atoi(r->get_header_value("Retry-After").c_str()));
        std::this_thread::sleep_for(std::chrono::seconds(wait));
    }
    return false;
}

// A 409 counts as success, since the account then exists already. Only 503 is retried, after a
// fixed second, for at most 50 attempts.
bool registerUser(int port, const std::string& name, const std::string& password)
{
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    const std::string body = Json{{"username", name}, {"password", password}, {"device_id", "bench"}}.dump();
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto r = c.Post("/auth/register", body, "application/json");
        if (r && (r->status == 201 || r->status == 409))
            return true;
        if (!r || r->status != 503)
            return false;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return false;
}

// Finds the line starting with the field name and a colon; atol skips the blanks and stops at the
// unit, so "VmHWM:   20480 kB" gives 20480, which main() prints as 20.00 MiB. Returns -1 if the
// process or the field is not there.
long statusField(pid_t pid, const char* field)  // kB
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

// Writing 5 to clear_refs makes Linux set VmHWM back to the current resident size, so a later
// reading covers only the time since this call.
void resetPeakRss(pid_t pid)
{
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// `count` connections to `port` that never send a byte; closed by the caller.
std::vector<int> silentConnections(int port, int count)
{
    // Connections that fail are closed and left out, so the result can be shorter than count.
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            fds.push_back(s);
        else
            close(s);
    }
    return fds;
}

void print(const char* name, double value)
{
    // Flushed at once, so finished figures are not held in a buffer when output goes to a pipe or
    // file and a later stage ends the run.
    std::printf("%s %.2f\n", name, value);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 5;
    int clients = 50;
    std::string gatewayBin = KESTREL_GATEWAY_BIN;
    std::string nginxBin = "/usr/sbin/nginx";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last without its value fails the i + 1 test and falls through to the
        // usage message.
        if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--clients" && i + 1 < argc)
            clients = std::atoi(argv[++i]);
        else if (a == "--gateway" && i + 1 < argc)
            gatewayBin = argv[++i];
        else if (a == "--nginx" && i + 1 < argc)
            nginxBin = argv[++i];
        else {
            std::fprintf(stderr, "usage: gateway_bench [--seconds N] [--clients N] [--gateway PATH] [--nginx PATH]\n");
            return 2;
        }
    }
    // Writing to a connection the peer has closed now returns an error instead of ending the
    // bench. An ignored signal stays ignored across exec, so both servers inherit this.
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/kestrel-gwbench-XXXXXX";
    const fs::path tmp = mkdtemp(tmpl);

    const fs::path cert = tmp / "cert.pem", key = tmp / "key.pem";
    const std::string makeCert = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
                                 "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                                 key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
    if (std::system(makeCert.c_str()) != 0) {
        std::fprintf(stderr, "openssl could not make a certificate\n");
        return 1;
    }
    g_tlsCa = cert.string();
    // Chosen here because only the plain HTTP port is read back from the gateway's output.
    const int gwTlsPort = freePort();
    Child gateway = spawn({gatewayBin, "--demo", "--port", "0", "--data-dir", (tmp / "data").string(), "--tls-port",
                           std::to_string(gwTlsPort), "--tls-cert", cert.string(), "--tls-key", key.string()});
    const int gwPort = readListeningPort(gateway);
    if (gwPort <= 0) {
        stopChild(gateway);
        return 1;
    }
    drain(gateway.out);

    // nginx serves the very bytes the gateway answers /catalog with.
    httplib::Client probe("127.0.0.1", gwPort);
    auto catalog = probe.Get("/catalog");
    if (!catalog || catalog->status != 200) {
        stopChild(gateway);
        return 1;
    }
    const fs::path front = tmp / "nginx";
    fs::create_directories(front / "logs");
    std::ofstream(front / "catalog.json") << catalog->body;
    const int ngPort = freePort();
    const int ngTlsPort = freePort();
    {
        // The enclosing block closes the file, and so flushes it, before nginx is started with it.
        std::ofstream conf(front / "nginx.conf");
        // Started as root, nginx would run its workers under another account, which cannot enter
        // the directory mkdtemp made for its owner alone. The temp paths further down keep nginx
        // out of system directories a normal user may not write to.
        conf << (geteuid() == 0 ? "user root root;\n" : "") << "worker_processes auto;\npid "
             << (front / "nginx.pid").string() << ";\nerror_log " << (front / "logs/error.log").string()
             << ";\nevents { worker_connections 4096; }\n"
             << "http { access_log off; keepalive_requests 1000;\n"
             << "  client_body_temp_path " << (front / "b").string() << "; proxy_temp_path " << (front / "p").string()
             << "; fastcgi_temp_path " << (front / "f").string() << "; uwsgi_temp_path " << (front / "u").string()
             << "; scgi_temp_path " << (front / "s").string() << ";\n"
             << "  server { listen 127.0.0.1:" << ngPort
             << "; location = /catalog { default_type \"application/json; charset=utf-8\"; alias "
             << (front / "catalog.json").string() << "; } }\n"
             << "  server { listen 127.0.0.1:" << ngTlsPort << " ssl; ssl_certificate " << cert.string()
             << "; ssl_certificate_key " << key.string()
             << "; location = /catalog { default_type \"application/json; charset=utf-8\"; alias "
             << (front / "catalog.json").string() << "; } }\n}\n";
    }
    // "daemon off" keeps nginx in the foreground, so the pid from spawn() stays the master process
    // that stopChild() must signal.
    Child nginx = spawn({nginxBin, "-p", front.string(), "-c", (front / "nginx.conf").string(), "-g", "daemon off;"});
    drain(nginx.out);
    if (!waitForPort(ngPort)) {
        std::fprintf(stderr, "nginx did not start\n");
        stopChild(gateway);
        return 1;
    }

    // Read before any load has run; the gateway has answered only the probe so far.
    print("idle_rss_mib", double(statusField(gateway.pid, "VmRSS")) / 1024.0);
    print("catalog_bytes", double(catalog->body.size()));

    // Warm both, then measure one after the other with the same clients.
    runLoad(gwPort, "/catalog", clients, 1.0);
    runLoad(ngPort, "/catalog", clients, 1.0);
    const Load ng = runLoad(ngPort, "/catalog", clients, seconds);
    const Load gw = runLoad(gwPort, "/catalog", clients, seconds);
    print("catalog_rps_nginx", ng.rps);
    print("catalog_rps_gateway", gw.rps);
    // Above 1 the gateway is faster: 9000 against 12000 requests per second prints 0.75.
    print("catalog_rps_ratio_vs_nginx", gw.rps / ng.rps);
    print("catalog_p99_ms_nginx", ng.p99);
    print("catalog_p99_ms_gateway", gw.p99);
    print("catalog_errors", double(gw.errors + ng.errors));

    // The same over TLS (handshakes once per keep-alive connection).
    if (!waitForPort(gwTlsPort, true) || !waitForPort(ngTlsPort, true)) {
        std::fprintf(stderr, "a TLS listener did not start\n");
        stopChild(nginx);
        stopChild(gateway);
        return 1;
    }
    runLoad(gwTlsPort, "/catalog", clients, 1.0, nullptr, true);
    runLoad(ngTlsPort, "/catalog", clients, 1.0, nullptr, true);
    const Load ngTls = runLoad(ngTlsPort, "/catalog", clients, seconds, nullptr, true);
    const Load gwTls = runLoad(gwTlsPort, "/catalog", clients, seconds, nullptr, true);
    print("tls_catalog_rps_nginx", ngTls.rps);
    print("tls_catalog_rps_gateway", gwTls.rps);
    print("tls_catalog_rps_ratio_vs_nginx", gwTls.rps / ngTls.rps);
    print("tls_catalog_p99_ms_nginx", ngTls.p99);
    print("tls_catalog_p99_ms_gateway", gwTls.p99);
    print("tls_catalog_errors", double(gwTls.errors + ngTls.errors));

    // 64 connections that open and never send a byte, on each listener; a
    // new client's /catalog meanwhile (one request per connection, so every
    // one waits its turn behind them if the listener does).
    for (const auto& [name, port, tls] : {std::tuple{"catalog_p99_ms_with_64_silent_clients", gwPort, false},
                                          std::tuple{"tls_catalog_p99_ms_with_64_silent_clients", gwTlsPort, true}}) {
        const std::vector<int> silent = silentConnections(port, 64);
        std::vector<double> took;
        const auto until = Clock::now() + std::chrono::duration<double>(std::min(seconds, 3.0));
        // do-while, so at least one request is made even with --seconds 0.
        do {
            auto c = clientFor(port, tls);
            c->set_read_timeout(30, 0);
            // The client connects only inside Get(), so the time includes the connection and, for
            // TLS, the handshake.
            const auto t0 = Clock::now();
            auto r = c->Get("/catalog");
            if (r && r->status == 200)
                took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        } while (Clock::now() < until);
        for (int s : silent)
            close(s);
        print(name, percentile(took, 0.99));
    }

    // 20 sign-ins at once (accounts made first), /catalog under load meanwhile.
    constexpr int kLogins = 20;
    for (int i = 0; i < kLogins; ++i)
        registerUser(gwPort, "bench_" + std::to_string(i), "bench-password");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Comes after the registrations and before the load, so the peak covers the sign-ins and the
    // /catalog traffic but not the making of the accounts.
    resetPeakRss(gateway.pid);
    std::atomic<bool> loginsDone{false};
    std::atomic<int> signedIn{0};
    Load during;
    // The 0 seconds are ignored because loginsDone is passed. The thread writes during, so it may
    // be read only after load.join().
    std::thread load([&] { during = runLoad(gwPort, "/catalog", clients, 0, &loginsDone); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto loginStart = Clock::now();
    std::vector<std::thread> logins;
    for (int i = 0; i < kLogins; ++i)
        logins.emplace_back([&, i] { signedIn += signIn(gwPort, "bench_" + std::to_string(i), "bench-password"); });
    for (auto& t : logins)
        t.join();
    // Includes the pauses signIn() makes after busy answers.
    const double loginSeconds = std::chrono::duration<double>(Clock::now() - loginStart).count();
    // Set only when every sign-in has ended; the load thread has no other way to stop.
    loginsDone.store(true);
    load.join();
    print("logins_completed", signedIn.load());
    print("logins_seconds", loginSeconds);
    print("catalog_rps_during_logins", during.rps);
    print("catalog_p99_ms_during_logins", during.p99);
    print("peak_rss_mib_during_logins", double(statusField(gateway.pid, "VmHWM")) / 1024.0);

    // 64 connections that never finish their request head.
    std::vector<int> slow;
    for (int i = 0; i < 64; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(gwPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            // The blank line that would end the head is left out, so the server keeps waiting for
            // more headers.
            const char* head = "GET /catalog HTTP/1.1\r\nHost: x\r\n";
            send(s, head, strlen(head), MSG_NOSIGNAL);
            slow.push_back(s);
        }
    }
    std::atomic<bool> slowDone{false};
    std::thread trickle([&] {
        // One more header line per connection every 500 ms keeps them all unfinished yet active.
        // The flag is looked at once per round, so the join below can take about half a second.
        for (int line = 0; !slowDone.load(); ++line) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const std::string h = "X-Slow-" + std::to_string(line) + ": 1\r\n";
            for (int s : slow)
                send(s, h.data(), h.size(), MSG_NOSIGNAL);
        }
    });
    const Load withSlow = runLoad(gwPort, "/catalog", 1, std::min(seconds, 3.0));
    // The trickle thread must be finished before the sockets are closed, or it would send to
    // closed descriptors.
    slowDone.store(true);
    trickle.join();
    for (int s : slow)
        close(s);
    // The number that really connected, which can be below 64.
    print("slow_clients", double(slow.size()));
    print("catalog_p99_ms_with_64_slow_clients", withSlow.p99);

    // Both servers are stopped first, as their files lie in the directory removed next.
    stopChild(nginx);
    stopChild(gateway);
    fs::remove_all(tmp);
    return 0;
}
