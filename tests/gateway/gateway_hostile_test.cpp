// The gateway against hostile and slow clients: deep and huge bodies,
// compressed and chunked bodies, slow, silent and endless headers, ranges
// past the end, look-alike names, and storms of sign-ins. Every row runs
// against both API listeners, the plain one and the TLS one.
#include "gateway_fixture.h"

#include "auth/backoff.h"
#include "auth/credentials.h"

#include <QFile>
#include <QTest>
#include <atomic>
#include <future>
#include <thread>
#include <zlib.h>

using namespace kestrel::gw;
using kestrel::gw::test::credentials;
using kestrel::gw::test::Endpoint;
using kestrel::gw::test::GatewayFixture;
using kestrel::gw::test::Listener;
using kestrel::gw::test::RawConnection;
using kestrel::gw::test::Reply;
using Ms = std::chrono::milliseconds;

// Lets Listener travel through QVariant, which QTest's addColumn, row streaming and QFETCH rely
// on. It has to stand at global scope.
Q_DECLARE_METATYPE(Listener)

namespace {

// One row per listener: "plain: <name>" and "tls: <name>", the listener first.
template <typename... Values>
void listenerRows(const char* name, const Values&... values)
{
    // The fold streams the listener first and then the values from left to right, so their order
    // and types must match the columns declared by the caller. The name "gzip" gives the rows
    // "plain: gzip" and "tls: gzip".
    for (const auto& [label, listener] : {std::pair{"plain", Listener::Plain}, std::pair{"tls", Listener::Tls}})
        ((QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(label), QLatin1String(name))))
          << listener)
         << ... << values);
}

// Must come before a test's own addColumn calls, because the row helpers stream the listener as
// the first value.
void listenerColumn()
{
    QTest::addColumn<Listener>("listener");
}

// Data for tests that vary by nothing but the listener; startWith() fetches it, so such a test
// needs no QFETCH of its own.
void listenersOnly()
{
    listenerColumn();
    QTest::newRow("plain") << Listener::Plain;
    QTest::newRow("tls") << Listener::Tls;
}

// Clients that trickle a head that never ends, and clients that never speak.
void slowClientRows()
{
    listenerColumn();
    QTest::addColumn<bool>("silent");
    listenerRows("trickling heads", false);
    listenerRows("silent connections", true);
}

// Takes the first status line only, even when several answers follow each other. Gives 0 for an
// empty answer or one too short to hold a three-digit status, so a connection closed without a
// reply fails the comparison.
int statusOf(const std::string& response)
{
    // "HTTP/1.1 413 Payload Too Large" → 413
    if (response.rfind("HTTP/1.", 0) != 0 || response.size() < 12)
        return 0;
    // "HTTP/1.1 " is nine characters long, so the digits begin at offset 9; atoi stops at the
    // space after them.
    return std::atoi(response.c_str() + 9);
}

std::string gzipOf(const std::string& data)
{
    // Zeroed fields leave the allocator hooks null, which makes zlib use its default ones.
    z_stream z{};
    // 15 is the largest window; adding 16 asks zlib for a gzip header and trailer instead of the
    // zlib wrapper.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    // The bound is taken after deflateInit2 so that it covers these settings. With that much room,
    // a single deflate call with Z_FINISH can complete the stream.
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    // The buffer was sized for the worst case; cut it to the bytes really written, since the
    // caller sends its size as Content-Length.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Each line in extraHeaders must bring its own CR LF, because the blank line that ends the head is
// added directly after them. The caller also supplies the body's length or framing.
std::string postHead(const std::string& path, const std::string& extraHeaders)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extraHeaders +
           "\r\n";
}

// Clients that open a request and then send one header line now and then,
// never finishing it, until told to stop; or, silent, that connect and never
// send a byte (over TLS not even their side of the handshake).
class SlowClients {
public:
    // Opens the connections one after another before the thread starts, so the list no longer
    // changes once two threads use it. Clients that fail to connect or to send their first lines
    // are left out, and count() can then be lower than asked.
    SlowClients(const Endpoint& at, int count, Ms every, bool silent = false) : every_(every)
    {
        for (int i = 0; i < count; ++i) {
            auto c = std::make_unique<RawConnection>(at, !silent);
            if (c->connected() && (silent || c->send("GET /catalog HTTP/1.1\r\nHost: 127.0.0.1\r\n")))
                connections_.push_back(std::move(c));
        }
        // silent is captured by value because the thread outlives the constructor's parameters.
        thread_ = std::thread([this, silent] {
            int line = 0;
            while (!stop_.load()) {
                std::this_thread::sleep_for(every_);
                // The result of send is ignored: the gateway may already have cut a client off,
                // and the others must go on trickling. Silent clients are merely held open.
                for (auto& c : connections_)
                    if (!silent)
                        c->send("X-Slow-" + std::to_string(line) + ": 1\r\n");
                ++line;
            }
        });
    }
    // The thread uses the connections, so it is joined before they are destroyed; destroying a
    // joinable std::thread would also end the program. The join can take one pause of every_ plus
    // a round of sends.
    ~SlowClients()
    {
        stop_.store(true);
        thread_.join();
    }
    int count() const { return int(connections_.size()); }
    // How many of them the gateway has cut off within the time given.
    int closedWithin(Ms within)
    {
        int closed = 0;
        const auto until = std::chrono::steady_clock::now() + within;
        for (auto& c : connections_) {
            // The clients share one deadline instead of getting the full time each. Once it has
            // passed, the rest still get 1 ms apiece: with 64 live clients and 100 ms, the first
            // uses up the 100 and the other 63 add about 63 more.
            const auto left = std::max(Ms(1), std::chrono::duration_cast<Ms>(until - std::chrono::steady_clock::now()));
            closed += c->closedWithin(left);
        }
        return closed;
    }

private:
    Ms every_;
    // Held by pointer because a RawConnection can't be copied or moved.
    std::vector<std::unique_ptr<RawConnection>> connections_;
    // Written by the destroying thread and read by the trickling one, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Uses the steady clock so that a change of the system time can't distort the result, which is cut
// to whole milliseconds.
Ms timed(const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
}

// Bounds well above a healthy answer (also on a loaded machine or under the
// sanitizers), far below the 16 s and longer stalls these tests catch.
constexpr Ms kPromptly{4000};

}  // namespace

// Qt Test runs each private slot once per row of its _data partner and calls cleanup() after each
// row. Helpers that are not tests stay outside the slots section, or they would be run as tests
// too.
class GatewayHostileTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayFixture> gw;

    // Starts a gateway with the row's listener under test.
    void startWith(const ServerLimits& limits = {}, const PasswordHasher::Limits& hashing = {})
    {
        // Reads the current row, so a test that calls startWith() must have a "listener" column.
        QFETCH(Listener, listener);
        gw = std::make_unique<GatewayFixture>();
        QString error;
        QVERIFY2(gw->start(&error, limits, hashing, listener), qPrintable(error));
    }

    // Requests run one after another and each is timed by itself, so a single stall fails the test
    // instead of vanishing in an average.
    void catalogAnswersPromptly(int times)
    {
        for (int i = 0; i < times; ++i) {
            int status = 0;
            const Ms took = timed([&] { status = gw->get("/catalog").status; });
            QCOMPARE(status, 200);
            QVERIFY2(took < kPromptly, qPrintable(QStringLiteral("/catalog took %1 ms").arg(took.count())));
        }
    }

private slots:
    // Also runs after a failed row, so the next one doesn't inherit its gateway. The test's local
    // connections are already gone by then.
    void cleanup() { gw.reset(); }

    void deepJsonIsRefusedBeforeItIsBuilt_data()
    {
        listenerColumn();
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("objects");
        QTest::addColumn<int>("status");
        // The body itself is one level; the login fields sit beside the nested value.
        listenerRows("50000 arrays", 50000, false, 400);
        listenerRows("50000 objects", 50000, true, 400);
        // The body's own object adds a level: kMaxJsonDepth nested arrays make kMaxJsonDepth + 1
        // in total and are refused, while one array fewer lands exactly on the limit and signs in.
        listenerRows("one past the limit", kMaxJsonDepth, false, 400);
        listenerRows("at the limit", kMaxJsonDepth - 1, false, 200);
    }

    void deepJsonIsRefusedBeforeItIsBuilt()
    {
        QFETCH(int, depth);
        QFETCH(bool, objects);
        QFETCH(int, status);
        startWith();
        std::string nested;
        for (int i = 0; i < depth; ++i)
            nested += objects ? "{\"x\":" : "[";
        // A value in the middle keeps the JSON well formed, so depth is the one thing wrong with
        // it. Two objects deep gives {"x":{"x":1}}.
        nested += "1";
        for (int i = 0; i < depth; ++i)
            nested += objects ? "}" : "]";
        const std::string body =
            R"({"username":"demo_member","password":"member123","device_id":"d","pad":)" + nested + "}";
        const Reply r = gw->post("/auth/login", body);
        QCOMPARE(r.status, status);
        // Comparing the message tells the depth refusal apart from other 400 answers.
        if (status == 400)
            QCOMPARE(QString::fromStdString(r.json.value("error", "")), QStringLiteral("请求体嵌套过深。"));
        QCOMPARE(gw->get("/catalog").status, 200);  // still alive
    }

    void bodiesNeverOutgrowTheLimit_data()
    {
        listenerColumn();
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("bodyBytes");
        QTest::addColumn<bool>("gzip");
        QTest::addColumn<int>("status");
        // 1 MiB of gzip that would inflate to about 1 GiB.
        listenerRows("gzip", QByteArray("Content-Encoding: gzip\r\n"), 0, true, 415);
        listenerRows("deflate", QByteArray("Content-Encoding: deflate\r\nContent-Length: 4\r\n"), 4, false, 415);
        // The body is well framed and carries no Content-Length; the expected 411 asks for one.
        listenerRows("chunked", QByteArray("Transfer-Encoding: chunked\r\n"), 9 * 1024 * 1024, false, 411);
        // No body follows, so the refusal has to come from the announced length alone.
        listenerRows("length above the limit", QByteArray("Content-Length: 9000000\r\n"), 0, false, 413);
        // Three bytes are sent, matching the second length but not the first; the gateway must
        // refuse rather than choose one.
        listenerRows("two lengths", QByteArray("Content-Length: 2\r\nContent-Length: 3\r\n"), 3, false, 400);
        listenerRows("length not a number", QByteArray("Content-Length: 1e3\r\n"), 0, false, 400);
    }

    void bodiesNeverOutgrowTheLimit()
    {
        QFETCH(QByteArray, headers);
        QFETCH(int, bodyBytes);
        QFETCH(bool, gzip);
        QFETCH(int, status);
        startWith();
        std::string extra = headers.toStdString();
        std::string body;
        if (gzip) {
            body = gzipOf("[" + std::string(1 << 30 >> 4, ' ') + "]");  // 64 MiB of blanks, about 64 KiB packed
            // The packed size is known only now, so this row can't carry its Content-Length in the
            // table as others do.
            extra += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        } else if (headers.contains("chunked")) {
            // 64 KiB is 0x10000, the hexadecimal chunk size written below. 9 MiB makes 144 such
            // chunks, and the zero-size chunk then ends the body.
            const std::string chunk(64 * 1024, 'a');
            for (int sent = 0; sent < bodyBytes; sent += int(chunk.size()))
                body += "10000\r\n" + chunk + "\r\n";
            body += "0\r\n\r\n";
        } else {
            body = std::string(size_t(bodyBytes), 'x');
        }
        RawConnection c(gw->endpoint());
        QVERIFY(c.connected());
        c.send(postHead("/auth/login", extra));
        c.send(body);  // may fail part-way once the gateway has closed
        // Returns what has arrived after three seconds even if the gateway keeps the connection
        // open.
        const std::string answer = c.readAll(Ms(3000));
        QCOMPARE(statusOf(answer), status);
        QVERIFY2(answer.find("\"error\"") != std::string::npos, answer.c_str());
        QCOMPARE(gw->get("/catalog").status, 200);
    }

    void slowAndEndlessHeadsAreCutOff_data()
    {
        listenerColumn();
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status");
        std::string many = "GET /catalog HTTP/1.1\r\nHost: x\r\n";
        for (int i = 0; i < 200; ++i)
            many += "X-Line-" + std::to_string(i) + ": 1\r\n";
        // These lines come to less than 3 KB together, so the row tests their number, while the
        // next one tests the size of a single line.
        listenerRows("200 header lines", QByteArray::fromStdString(many + "\r\n"), 431);
        listenerRows(
            "one 40 KiB line",
            QByteArray::fromStdString("GET /catalog HTTP/1.1\r\nX-Big: " + std::string(40 * 1024, 'a') + "\r\n\r\n"),
            431);
        // The empty head tells the test to produce the flood itself, which avoids storing it in
        // the table.
        listenerRows("128 MiB of header lines, stopped at the cap", QByteArray(), 431);
    }

    void slowAndEndlessHeadsAreCutOff()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        startWith();
        RawConnection c(gw->endpoint());
        QVERIFY(c.connected());
        if (head.isEmpty()) {
            c.send("GET /catalog HTTP/1.1\r\n");
            // Each line is 111 bytes, so a batch is 111,000 bytes and 1300 batches are about 138
            // MiB. The loop ends early when send fails, and the blank line that would finish the
            // head is never sent.
            const std::string lines = [] {
                std::string s;
                for (int i = 0; i < 1000; ++i)
                    s += "X-Flood: " + std::string(100, 'f') + "\r\n";
                return s;
            }();
            for (int i = 0; i < 1300 && c.send(lines); ++i) {
            }
        } else {
            c.send(head.toStdString());
        }
        QCOMPARE(statusOf(c.readAll(Ms(3000))), status);
        // An answer is not enough: the connection must be closed as well, or the client could keep
        // sending.
        QVERIFY(c.closedWithin(Ms(3000)));
    }

    // A request whose head or body stops arriving is answered 408 and closed
    // at its deadline; until then it holds no worker.
    void stalledRequestsEndAtTheirDeadline_data() { listenersOnly(); }

    void stalledRequestsEndAtTheirDeadline()
    {
        ServerLimits limits;
        limits.headDeadline = Ms(800);
        limits.bodyDeadline = Ms(800);
        limits.idleTimeout = Ms(800);
        // Fewer workers than the three stalled connections below: if each of those held a worker,
        // the catalogue could not answer.
        limits.workers = 2;
        startWith(limits);
        RawConnection head(gw->endpoint()), body(gw->endpoint()), idle(gw->endpoint());
        head.send("GET /catalog HTTP/1.1\r\nHost: x\r\n");
        // Six of the 100 announced bytes arrive, so the head is complete and the body deadline is
        // the one that applies.
        body.send(postHead("/auth/login", "Content-Length: 100\r\n") + "{\"user");
        catalogAnswersPromptly(5);  // two workers, yet nothing waits for the stalled ones
        QCOMPARE(statusOf(head.readAll(Ms(3000))), 408);
        QCOMPARE(statusOf(body.readAll(Ms(3000))), 408);
        // The idle connection never began a request, so only its closing is checked, not a 408.
        QVERIFY(idle.closedWithin(Ms(3000)));
    }

    void manySlowClientsLeaveTheCatalogueAnswering_data() { slowClientRows(); }

    void manySlowClientsLeaveTheCatalogueAnswering()
    {
        QFETCH(bool, silent);
        startWith();  // the embedded defaults
        SlowClients slow(gw->endpoint(), 64, Ms(200), silent);
        QCOMPARE(slow.count(), 64);
        catalogAnswersPromptly(20);
        // Shows that the catalogue answered beside the slow clients, not because they had been cut
        // off first.
        QCOMPARE(slow.closedWithin(Ms(100)), 0);  // still connected, still trickling
    }

    void slowClientsAreCutAtTheHeadDeadline_data() { slowClientRows(); }

    void slowClientsAreCutAtTheHeadDeadline()
    {
        QFETCH(bool, silent);
        ServerLimits limits;
        // A trickling client sends a line every 200 ms, about five before the deadline. If each
        // line restarted the clock, the client would never be cut.
        limits.headDeadline = Ms(1000);
        startWith(limits);
        SlowClients slow(gw->endpoint(), 100, Ms(200), silent);
        // Compared with count(), the clients that really connected. The four seconds are shared by
        // the whole group.
        QCOMPARE(slow.closedWithin(Ms(4000)), slow.count());
    }

    // Bytes that are no TLS handshake end the connection at once; the
    // listener goes on serving.
    void plainBytesOnTheTlsListenerAreDropped_data()
    {
        listenerColumn();
        // No plain row: on that listener the same bytes are an ordinary request.
        QTest::newRow("tls") << Listener::Tls;
    }

    void plainBytesOnTheTlsListenerAreDropped()
    {
        startWith();
        // Without the handshake, the request text reaches the TLS listener as it is.
        RawConnection c(gw->endpoint(), false);
        QVERIFY(c.connected());
        QVERIFY(c.send("GET /catalog HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        QVERIFY(c.closedWithin(Ms(3000)));
        QCOMPARE(gw->get("/catalog").status, 200);
    }

    void stoppingIsNotHeldUpBySlowClients_data() { listenersOnly(); }

    void stoppingIsNotHeldUpBySlowClients()
    {
        startWith();
        SlowClients slow(gw->endpoint(), 64, Ms(200));
        // And one request mid-body, and one sign-in hashing.
        RawConnection body(gw->endpoint());
        body.send(postHead("/auth/login", "Content-Length: 100\r\n") + "{");
        auto login = std::async(std::launch::async,
                                [this] { return gw->post("/auth/login", credentials("demo_member", "member123")); });
        // Gives the sign-in a moment to reach the gateway before it is stopped.
        std::this_thread::sleep_for(Ms(50));
        const Ms took = timed([this] {
            gw->server().stop();
            gw->server().wait();
        });
        QVERIFY2(took < kPromptly, qPrintable(QStringLiteral("stopping took %1 ms").arg(took.count())));
        // Its reply is not checked, since stopping may cut it off. The wait matters because the
        // task still uses gw.
        login.wait();
        QCOMPARE(slow.closedWithin(Ms(2000)), slow.count());
    }

    void keepAliveAndPipelining_data() { listenersOnly(); }

    void keepAliveAndPipelining()
    {
        startWith();
        RawConnection c(gw->endpoint());
        const std::string get = "GET /membership/plans HTTP/1.1\r\nHost: x\r\n\r\n";
        // Sent back to back without waiting for answers, so the gateway must keep the bytes left
        // over after one request for the next.
        c.send(get + get + get);
        std::string all = c.readUntil("]}", 3, Ms(3000));  // each answer ends its plan list
        int answers = 0;
        for (size_t at = all.find("HTTP/1.1 200"); at != std::string::npos; at = all.find("HTTP/1.1 200", at + 1))
            ++answers;
        QCOMPARE(answers, 3);
        // Expect: 100-continue is answered once, then the request itself.
        const std::string body = credentials("nobody_here", "secret12").dump();
        c.send(
            postHead("/auth/login", "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"));
        // The interim answer is a head without a body, so the blank line marks its end. The body
        // is held back until it has come.
        QCOMPARE(statusOf(c.readUntil("\r\n\r\n", 1, Ms(3000))), 100);
        c.send(body);
        all = c.readUntil("}", 1, Ms(3000));
        QCOMPARE(statusOf(all), 401);
        // The 100 was already read above; finding it again would mean it had been sent twice.
        QVERIFY(all.find("100 Continue") == std::string::npos);
    }

    void rangesOnPictures_data()
    {
        listenerColumn();
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("first");  // -1: whole file
        QTest::addColumn<int>("last");   // -1: end of file; -2: last ten bytes
        // For the 416 rows first and last are placeholders; the test returns before using them.
        listenerRows("past the end", "bytes=99999999-", 416, 0, 0);
        listenerRows("first byte", "bytes=0-0", 206, 0, 0);
        listenerRows("middle", "bytes=100-199", 206, 100, 199);
        listenerRows("open end", "bytes=100-", 206, 100, -1);
        listenerRows("end beyond the file", "bytes=100-99999999", 206, 100, -1);
        // The file's size is known only in the test, so -2 is turned into real offsets there.
        listenerRows("last ten", "bytes=-10", 206, -2, -2);
        listenerRows("zero suffix", "bytes=-0", 416, 0, 0);
        // Ranges that the gateway ignores must give the whole file with 200, not an error.
        listenerRows("reversed, ignored", "bytes=20-10", 200, -1, -1);
        listenerRows("two ranges, ignored", "bytes=0-1,4-5", 200, -1, -1);
        listenerRows("other unit, ignored", "items=0-1", 200, -1, -1);
    }

    void rangesOnPictures()
    {
        QFETCH(QString, range);
        QFETCH(int, status);
        QFETCH(int, first);
        QFETCH(int, last);
        startWith();
        const QString path = QStringLiteral("icons/pk-starfall-pc.png");
        QFile file(gw->mediaDir() + QLatin1Char('/') + path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const qsizetype size = bytes.size();
        const Reply r = gw->get("/media/" + path.toStdString(), {}, {{"Range", range.toStdString()}});
        QCOMPARE(r.status, status);
        if (status == 416) {
            QCOMPARE(QString::fromStdString(r.header("Content-Range")), QStringLiteral("bytes */%1").arg(size));
            QVERIFY(r.isJsonError());
            return;
        }
        // For a file of 1000 bytes this gives 990 to 999, the last byte included.
        if (first == -2) {
            first = int(size - 10);
            last = int(size - 1);
        }
        if (first == -1) {
            QCOMPARE(QByteArray::fromStdString(r.body), bytes);
            return;
        }
        if (last == -1)
            last = int(size - 1);
        QCOMPARE(QString::fromStdString(r.header("Content-Range")),
                 QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(size));
        // Both ends are inclusive, hence the + 1: bytes 100 to 199 are 100 bytes.
        QCOMPARE(QByteArray::fromStdString(r.body), bytes.mid(first, last - first + 1));
    }

    void lookAlikeNamesAreRefused_data()
    {
        listenerColumn();
        QTest::addColumn<QString>("name");
        listenerRows("trailing newline", QStringLiteral("demo_member\n"));
        listenerRows("trailing CR LF", QStringLiteral("demo_member\r\n"));
        listenerRows("leading newline", QStringLiteral("\ndemo_member"));
        // The length is passed because a NUL would otherwise end the string early: 4 letters, the
        // NUL and 6 letters make 11.
        listenerRows("NUL inside", QString::fromUtf8("demo\0member", 11));
        listenerRows("tab", QStringLiteral("demo_member\t"));
        listenerRows("full-width letters", QString::fromUtf8("ｄｅｍｏ_member"));
        listenerRows("Cyrillic e", QString::fromUtf8("demo_m\xd0\xb5mber"));
        listenerRows("zero-width space", QString::fromUtf8("demo_\xe2\x80\x8bmember"));
        listenerRows("no-break space", QString::fromUtf8("demo\xc2\xa0member"));
        listenerRows("combining accent", QString::fromUtf8("demo_membe\xcc\x81r"));
        listenerRows("Arabic-Indic digit", QString::fromUtf8("demo_member\xd9\xa1"));
    }

    void lookAlikeNamesAreRefused()
    {
        QFETCH(QString, name);
        startWith();
        const Reply r = gw->post("/auth/register", credentials(name.toStdString(), "secret12"));
        QCOMPARE(r.status, 400);
        QVERIFY(r.isJsonError());
        // Counts the rows in the database itself, since a 400 alone would not prove that no user
        // was stored.
        QSqlQuery q = gw->storage().database().exec(QStringLiteral("SELECT COUNT(*) AS n FROM users"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 3);  // the demo users only
    }

    void parallelFailedSignInsAreTurnedAwayAtOnce_data() { listenersOnly(); }

    void parallelFailedSignInsAreTurnedAwayAtOnce()
    {
        startWith();
        std::vector<std::future<Reply>> attempts;
        const Ms took = timed([&] {
            // std::launch::async gives each attempt its own thread; with the default policy they
            // might run one by one when waited for.
            for (int i = 0; i < 16; ++i)
                attempts.push_back(std::async(std::launch::async, [this] {
                    return gw->post("/auth/login", credentials("demo_member", "wrong-pw"));
                }));
            catalogAnswersPromptly(5);
            for (auto& a : attempts)
                a.wait();
        });
        int refused = 0, wrong = 0;
        for (auto& a : attempts) {
            const Reply r = a.get();
            if (r.status == 429) {
                ++refused;
                // The wait must be at least a second, and the message below must name the same
                // number as the header.
                QVERIFY(std::stoi(r.header("Retry-After")) >= 1);
                QCOMPARE(QString::fromStdString(r.json.value("error", "")),
                         QStringLiteral("登录尝试过于频繁，请 %1 秒后再试。")
                             .arg(QString::fromStdString(r.header("Retry-After"))));
            } else {
                QCOMPARE(r.status, 401);
                ++wrong;
            }
        }
        // Parallel guesses are counted as they arrive, so only the free ones are checked.
        QCOMPARE(wrong, LoginBackoff::kFreeAttempts);
        // Follows from the replies being either 401 or 429: those not checked were turned away.
        QCOMPARE(refused, 16 - LoginBackoff::kFreeAttempts);
        QVERIFY2(took < Ms(12000), qPrintable(QStringLiteral("%1 ms").arg(took.count())));
    }

    void signInStormsHashTwoAtATime_data() { listenersOnly(); }

    void signInStormsHashTwoAtATime()
    {
        // Queued sign-ins wait as long as the slowest machine needs: what is
        // checked is how many run at once and how many may queue, not speed.
        PasswordHasher::Limits hashing;
        // With a long wait, a queued sign-in isn't refused merely because hashing is slow here.
        hashing.maxWait = std::chrono::minutes(2);
        startWith({}, hashing);
        // Hashed once and stored for all 20 users, which spares 19 slow hashings during the setup.
        const QString hash = hashPassword(QStringLiteral("storm-pw"));
        for (int i = 0; i < 20; ++i)
            QVERIFY(gw->storage().users().createUser(QStringLiteral("storm_%1").arg(i), hash));
        // Clears the peak so that it reflects the sign-ins below and not earlier hashing.
        gw->server().hasher().resetPeak();
        std::vector<std::future<Reply>> logins;
        for (int i = 0; i < 20; ++i)
            logins.push_back(std::async(std::launch::async, [this, i] {
                return gw->post("/auth/login", credentials("storm_" + std::to_string(i), "storm-pw"));
            }));
        catalogAnswersPromptly(10);
        int ok = 0;
        for (auto& l : logins) {
            const Reply r = l.get();
            // 503 is the expected answer for sign-ins that find the queue full; it must say when
            // to retry.
            QVERIFY2(r.status == 200 || r.status == 503, qPrintable(QString::number(r.status)));
            if (r.status == 503)
                QVERIFY(!r.header("Retry-After").empty());
            ok += r.status == 200;
        }
        // Two running plus a full queue must succeed. The default Limits serve here because only
        // maxWait was changed above. More may pass, as places free up while the 20 arrive.
        QVERIFY(ok >= 2 + PasswordHasher::Limits().maxWaiting);
        QVERIFY(gw->server().hasher().peakRunning() <= 2);
    }
};

// Supplies a main() with a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(GatewayHostileTest)
#include "gateway_hostile_test.moc"
