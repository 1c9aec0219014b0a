#pragma once
// Decoded remote pictures kept in memory by address, so a rebuild, a recycled
// card or a second card never downloads the same picture again. Loads of one
// address that overlap share one request. An address whose view used up all
// its attempts is remembered as given up for that reload token, so a rebuilt
// or recycled view does not ask again until a refresh raises the token.
#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QThreadPool>
#include <functional>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace kestrel {

class ImageCache : public QObject {
    Q_OBJECT
public:
    // A null image means the load failed.
    using Callback = std::function<void(const QImage& image)>;

    static constexpr qsizetype kDefaultCapacity = 64 * 1024 * 1024;
    static constexpr qint64 kMaxDownloadBytes = 32 * 1024 * 1024;
    static constexpr int kTransferTimeoutMs = 30000;

    static ImageCache& instance();

    // Delivers the picture decoded to cover `target` device pixels (never
    // enlarged; an invalid target means the picture's own size, bounded), or a
    // null image. A memory hit answers before returning and gives 0; otherwise
    // the answer comes later, only while `context` lives, and the ticket cancels it.
    quint64 load(const QString& url, QSize target, QObject* context, Callback done);
    void cancel(quint64 ticket);

    // Memory only: the picture for `target` when its bytes are held.
    std::optional<QImage> lookup(const QString& url, QSize target);

    void giveUp(const QString& url, int reloadToken) { m_givenUp.insert(url, reloadToken); }
    bool gaveUp(const QString& url, int reloadToken) const
    {
        auto it = m_givenUp.constFind(url);
        return it != m_givenUp.constEnd() && *it == reloadToken;
    }

    void clear();
    void setCapacity(qsizetype bytes);
    qsizetype capacity() const { return m_entries.maxCost(); }
    qsizetype cost() const { return m_entries.totalCost(); }
    int networkRequests() const { return m_requests; }

    QNetworkAccessManager* network();

    // The size a picture of `source` pixels is decoded at to cover `target`.
    static QSize decodeSize(QSize source, QSize target);
    static QImage decode(const QByteArray& bytes, QSize target, QSize* sourceSize = nullptr);

private:
    explicit ImageCache(QObject* parent);

    struct Entry {
        QByteArray bytes;  // kept so a larger view decodes again without a download
        QImage image;
        QSize sourceSize;
    };
    struct Waiter {
        quint64 ticket;
        QPointer<QObject> context;
        QSize target;
        Callback done;
    };
    struct Pending {
        QPointer<QNetworkReply> reply;
        bool decoding = false;  // the bytes are being decoded on a worker thread
        std::vector<Waiter> waiters;
    };

    const Entry* hit(const QString& url, QSize target);
    void store(const QString& url, Entry entry);
    void finished(const QString& url, QNetworkReply* reply);
    void decoded(const QString& url, quint64 generation, QByteArray bytes, QImage image, QSize source);
    void deliver(const QString& url, const QImage& image);

    QNetworkAccessManager* m_network = nullptr;
    QCache<QString, Entry> m_entries;
    QHash<QString, Pending> m_pending;
    QHash<quint64, QString> m_tickets;
    QHash<QString, int> m_givenUp;  // address → reload token of its last failed attempt
    quint64 m_nextTicket = 1;
    int m_requests = 0;
    quint64 m_generation = 0;  // raised by clear(): decodes started before it are dropped
    // Declared last, so it is destroyed first: it waits for running decodes
    // while the rest of the cache still exists.
    QThreadPool m_decoders;
};

}  // namespace kestrel
