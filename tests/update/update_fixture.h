#pragma once
// What the update tests share: a certificate authority made with the openssl
// command line, an HTTPS file server signed by it (and one that is not), a
// platform that records the hand-off and an exit recorder.
#include "support/fake_platform.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace kestrel::test {

// A CA and a server certificate for 127.0.0.1 made once per test program,
// and a second self-signed certificate nobody trusts.
struct TestCertificates {
    QString caFile;
    QString serverCert;
    QString serverKey;
    QString strangerCert;
    QString strangerKey;
};
const TestCertificates& testCertificates();
// The client trusts the test CA from now on (SSL_CERT_FILE, as the demo does).
void trustTestCertificates();

struct TlsFile {
    enum Mode { Normal, NoLength, Status, Redirect, Slow };
    QByteArray content;
    Mode mode = Normal;
    int status = 200;
    std::string location;  // Redirect
    int chunkBytes = 16 * 1024;
    int delayMs = 0;  // Slow: before each chunk
};

class TlsFileServer {
public:
    explicit TlsFileServer(bool trusted = true);
    ~TlsFileServer();
    TlsFileServer(const TlsFileServer&) = delete;
    TlsFileServer& operator=(const TlsFileServer&) = delete;

    QString url(const std::string& path) const;  // https://127.0.0.1:<port><path>
    void serve(const std::string& path, TlsFile file);
    int count(const std::string& path) const;
    int total() const { return m_total.load(); }
    // Ends every slow answer at once.
    void release() { m_released = true; }

private:
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::map<std::string, TlsFile> m_files;
    std::map<std::string, int> m_counts;
    std::atomic<int> m_total{0};
    std::atomic<bool> m_released{false};
};

// Records the hand-off instead of starting it (or starts it for real), with
// the client's path and the script forms of either OS.
class UpdatePlatform : public FakePlatform {
public:
    explicit UpdatePlatform(const QString& root) : FakePlatform(root) {}

    QString tempDir() const override { return temp; }
    QString executablePath() const override { return client; }
    QString joinPath(const QString& a, const QString& b) const override;
    QString handOffScriptName() const override;
    QByteArray handOffScript(const QString& installer, const QString& client, const QString& script) const override;
    QStringList handOffCommand(const QString& script) const override;
    bool startDetached(const QString& program, const QStringList& arguments) override;

    QString temp;
    QString client;
    bool windowsForms = false;  // write the .ps1 and its PowerShell command
    bool startResult = true;
    bool reallyStart = false;          // run the command detached for real
    std::vector<QStringList> started;  // program first
};

// Exit codes asked for while it lives (nothing really exits).
class ExitRecorder {
public:
    ExitRecorder();
    ~ExitRecorder();
    std::vector<int> codes;
};

QByteArray sha256Hex(const QByteArray& bytes);

}  // namespace kestrel::test
