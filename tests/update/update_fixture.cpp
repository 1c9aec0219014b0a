/*
 * Gives the update tests real TLS and a fake operating system. Certificates are generated on first
 * use and kept for the whole process. A file server loads one pair and answers on its own thread
 * while the test thread adds files and reads counters, so the maps sit behind a mutex and the
 * total and release flag are atomic. The platform takes its scripts and commands from the profile
 * functions of either OS and records each start. The exit recorder replaces the exit handler for
 * as long as it lives.
 */
#include "update_fixture.h"

#include "core/gateway_client.h"
#include "platform/process_exit.h"
#include "platform/profile_linux.h"
#include "platform/profile_windows.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <stdexcept>

namespace kestrel::test {

namespace {

void openssl(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished also returns false when the program cannot be started, so a missing openssl
    // ends here too, with an empty error text.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("openssl failed: " + process.readAllStandardError().toStdString());
}

TestCertificates makeCertificates()
{
    // Static because the returned paths point into this folder; a local one would delete the files
    // on return.
    static QTemporaryDir dir;
    const QString d = dir.path();
    // -nodes leaves the private keys unencrypted, so the server can load them without a
    // passphrase.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes")};
    openssl(d, QStringList{"req", "-x509"} + ec +
                   QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "30", "-subj", "/CN=update test CA",
                               "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                               "keyUsage=critical,keyCertSign,cRLSign"});
    openssl(d, QStringList{"req"} + ec +
                   QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"});
    QFile ext(d + QStringLiteral("/server.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write server.ext");
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    ext.close();
    openssl(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                "server.pem", "-days", "30", "-extfile", "server.ext"});
    // Names the same hosts as the good certificate, so only its missing issuer can make a client
    // refuse it.
    openssl(d, QStringList{"req", "-x509"} + ec +
                   QStringList{"-keyout", "stranger.key", "-out", "stranger.pem", "-days", "30", "-subj",
                               "/CN=127.0.0.1", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    return {d + "/ca.pem", d + "/server.pem", d + "/server.key", d + "/stranger.pem", d + "/stranger.key"};
}

}  // namespace

const TestCertificates& testCertificates()
{
    static const TestCertificates made = makeCertificates();
    return made;
}

void trustTestCertificates()
{
    qputenv("SSL_CERT_FILE", testCertificates().caFile.toLocal8Bit());
    trustCertificatesFromEnvironment();
}

TlsFileServer::TlsFileServer(bool trusted)
{
    const TestCertificates& c = testCertificates();
    const QString cert = trusted ? c.serverCert : c.strangerCert;
    const QString key = trusted ? c.serverKey : c.strangerKey;
    m_server = std::make_unique<httplib::SSLServer>(cert.toLocal8Bit().constData(), key.toLocal8Bit().constData());
    m_server->set_keep_alive_max_count(1);
    m_server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        TlsFile file;
        {
            // Held only to count and to copy the entry, so serve() can replace a file while an old
            // answer is still being sent. Counting comes before the lookup, so a 404 counts too.
            std::lock_guard lock(m_mutex);
            ++m_counts[req.path];
            ++m_total;
            const auto it = m_files.find(req.path);
            if (it == m_files.end()) {
                res.status = 404;
                return;
            }
            file = it->second;
        }
        switch (file.mode) {
        case TlsFile::Status:
            res.status = file.status;
            res.set_content("no", "text/plain");
            return;
        case TlsFile::Redirect:
            res.status = 302;
            res.set_header("Location", file.location);
            return;
        case TlsFile::Normal: res.set_content(file.content.toStdString(), "application/octet-stream"); return;
        case TlsFile::NoLength:
        case TlsFile::Slow: break;
        }
        // The provider runs after this handler has returned, so it shares ownership of the bytes
        // instead of referring to the local file.
        auto body = std::make_shared<QByteArray>(file.content);
        auto provide = [this, body, file](size_t offset, httplib::DataSink& sink) -> bool {
            if (offset >= size_t(body->size())) {
                if (file.mode == TlsFile::NoLength)
                    sink.done();
                return true;
            }
            // Sleeps in steps of 10 ms to notice release() soon: a delay of 50 is five steps, a
            // delay of 1 still one whole step.
            for (int waited = 0; waited < file.delayMs && !m_released; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const size_t n = std::min(size_t(file.chunkBytes), size_t(body->size()) - offset);
            return sink.write(body->constData() + offset, n);
        };
        if (file.mode == TlsFile::NoLength)
            res.set_chunked_content_provider("application/octet-stream", provide);
        else
            res.set_content_provider(
                size_t(body->size()), "application/octet-stream",
                [provide](size_t offset, size_t, httplib::DataSink& sink) mutable { return provide(offset, sink); });
    });
    // Binding before the thread starts makes the port known to url() once the constructor returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TlsFileServer::~TlsFileServer()
{
    // Slow answers are released first so that they stop pausing; the join then keeps the maps and
    // mutex alive until the handlers are done with them.
    m_released = true;
    m_server->stop();
    m_thread.join();
}

QString TlsFileServer::url(const std::string& path) const
{
    // The path is inserted last, so an escape such as %2F in it is not taken for a placeholder.
    return QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(QString::fromStdString(path));
}

void TlsFileServer::serve(const std::string& path, TlsFile file)
{
    std::lock_guard lock(m_mutex);
    m_files[path] = std::move(file);
}

int TlsFileServer::count(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_counts.find(path);
    return it == m_counts.end() ? 0 : it->second;
}

QString UpdatePlatform::joinPath(const QString& a, const QString& b) const
{
    if (!windowsForms)
        return FakePlatform::joinPath(a, b);
    return QString::fromStdString(windows_profile::joinPath(a.toStdString(), b.toStdString()));
}

QString UpdatePlatform::handOffScriptName() const
{
    return QString::fromStdString(windowsForms ? windows_profile::handOffScriptName()
                                               : linux_profile::handOffScriptName());
}

QByteArray UpdatePlatform::handOffScript(const QString& installer, const QString& clientPath,
                                         const QString& script) const
{
    const std::string i = installer.toStdString(), c = clientPath.toStdString(), s = script.toStdString();
    return QByteArray::fromStdString(windowsForms ? windows_profile::handOffScript(i, c, s)
                                                  : linux_profile::handOffScript(i, c, s));
}

QStringList UpdatePlatform::handOffCommand(const QString& script) const
{
    const auto command = windowsForms ? windows_profile::handOffCommand(script.toStdString())
                                      : linux_profile::handOffCommand(script.toStdString());
    QStringList out;
    for (const auto& part : command)
        out << QString::fromStdString(part);
    return out;
}

bool UpdatePlatform::startDetached(const QString& program, const QStringList& arguments)
{
    // Recorded before the outcome is decided, so a start that reports failure is listed as well.
    started.push_back(QStringList{program} + arguments);
    if (reallyStart)
        return QProcess::startDetached(program, arguments);
    return startResult;
}

ExitRecorder::ExitRecorder()
{
    // The handler returns, so code after an exit request goes on running in a test.
    setExitHandler([this](int code) { codes.push_back(code); });
}

ExitRecorder::~ExitRecorder()
{
    // The handler holds this object's address and must not outlive it.
    setExitHandler({});
}

QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

}  // namespace kestrel::test
