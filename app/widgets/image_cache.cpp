/*
 * Fetches pictures, decodes them to the size a view needs and keeps bytes and pixels in a cache
 * limited by cost. load() answers from lookup() or joins or starts a request; finished() hands the
 * bytes to a worker thread, and decoded() returns to the cache's thread to store and deliver() the
 * result. Open loads are held by address in m_pending and by ticket in m_tickets, and both must be
 * kept in step. Only the static decode() runs on the workers, so the members need no lock.
 */
#include "widgets/image_cache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <cmath>

namespace kestrel {

namespace {

// Pictures decoded without a known view size are bounded to this many pixels on their longer side.
constexpr int kUnsizedBound = 2048;

// Both the kept bytes and the pixels count: a 100000-byte file decoded to 300x200 at 4 bytes a
// pixel costs 340000.
qsizetype entryCost(const QByteArray& bytes, const QImage& image)
{
    return std::max<qsizetype>(1, bytes.size() + image.sizeInBytes());
}

}  // namespace

ImageCache& ImageCache::instance()
{
    // The application object owns the cache. The QPointer turns null when the cache is destroyed,
    // so no dangling pointer is left here.
    static QPointer<ImageCache> cache;
    if (!cache)
        cache = new ImageCache(QCoreApplication::instance());
    return *cache;
}

ImageCache::ImageCache(QObject* parent) : QObject(parent)
{
    m_entries.setMaxCost(kDefaultCapacity);
    m_decoders.setMaxThreadCount(2);
}

QNetworkAccessManager* ImageCache::network()
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        // Replies are released by hand in finished(), cancel() and clear().
        m_network->setAutoDeleteReplies(false);
    }
    return m_network;
}

QSize ImageCache::decodeSize(QSize source, QSize target)
{
    if (!source.isValid() || source.isEmpty())
        return source;
    // Without a target only the bound applies: 4096x1024 becomes 2048x512.
    if (!target.isValid() || target.isEmpty()) {
        const int longer = std::max(source.width(), source.height());
        if (longer <= kUnsizedBound)
            return source;
        return source.scaled(kUnsizedBound, kUnsizedBound, Qt::KeepAspectRatio);
    }
    // The larger ratio makes the picture cover the target on both sides: 800x400 for 200x200 takes
    // max(0.25, 0.5) and gives 400x200.
    const double scale = std::max(double(target.width()) / source.width(), double(target.height()) / source.height());
    if (scale >= 1.0)
        return source;
    return QSize(std::max(1, int(std::ceil(source.width() * scale))),
                 std::max(1, int(std::ceil(source.height() * scale))));
}

QImage ImageCache::decode(const QByteArray& bytes, QSize target, QSize* sourceSize)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QSize source = reader.size();
    // Rotated pictures report their stored size; the view sees them turned.
    if (source.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90))
        source.transpose();
    const QSize wanted = decodeSize(source, target);
    if (wanted.isValid() && wanted != source) {
        // The reader scales before it rotates, so the size is turned back first. A picture stored
        // as 4000x2000 and seen as 2000x4000 is wanted at 500x1000 for that target, and the reader
        // is asked for 1000x500.
        QSize scaled = wanted;
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            scaled.transpose();
        reader.setScaledSize(scaled);
    }
    QImage image = reader.read();
    if (image.isNull())
        return image;
    // Some formats do not tell their size beforehand. Nothing was scaled then, so the decoded size
    // is the source size.
    if (!source.isValid())
        source = image.size();
    if (sourceSize)
        *sourceSize = source;
    if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32)
        image =
            image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    return image;
}

std::optional<QImage> ImageCache::lookup(const QString& url, QSize target)
{
    Entry* entry = m_entries.object(url);
    if (!entry)
        return std::nullopt;
    const QSize needed = decodeSize(entry->sourceSize, target);
    // One pixel of slack keeps a rounding difference from causing another decode: 399x200 is
    // enough for 400x200.
    if (entry->image.width() + 1 >= needed.width() && entry->image.height() + 1 >= needed.height())
        return entry->image;
    // Held smaller than this view needs: decode the kept bytes again.
    Entry larger{entry->bytes, decode(entry->bytes, target), entry->sourceSize};
    // If the second decode fails, the smaller picture is still better than none. This decode runs
    // on the calling thread.
    if (larger.image.isNull())
        return entry->image;
    // Taken before store(), which moves the new entry away and replaces the old one, so `entry`
    // must not be used after it.
    QImage image = larger.image;
    store(url, std::move(larger));
    return image;
}

void ImageCache::store(const QString& url, Entry entry)
{
    // Worked out before the insert, which moves the entry's contents away.
    const qsizetype cost = entryCost(entry.bytes, entry.image);
    m_entries.insert(url, new Entry(std::move(entry)), cost);  // too large for the cache: dropped
}

quint64 ImageCache::load(const QString& url, QSize target, QObject* context, Callback done)
{
    // Tickets start at 1, so 0 stands for "already answered" and cancelling it does nothing.
    if (url.isEmpty()) {
        done(QImage());
        return 0;
    }
    if (std::optional<QImage> image = lookup(url, target)) {
        done(*image);
        return 0;
    }
    const quint64 ticket = m_nextTicket++;
    m_tickets.insert(ticket, url);
    Pending& pending = m_pending[url];
    // A running request or decode already ends in deliver(), so a later caller only joins the
    // waiters.
    if (!pending.reply && !pending.decoding) {
        QNetworkRequest request{QUrl(url)};
        request.setTransferTimeout(kTransferTimeoutMs);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply* reply = network()->get(request);
        ++m_requests;
        pending.reply = reply;
        // abort() ends in finished() with an error, so an oversized picture is delivered as a null
        // image. The received count covers servers that announce no length.
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
            if (received > kMaxDownloadBytes || total > kMaxDownloadBytes)
                reply->abort();
        });
        connect(reply, &QNetworkReply::finished, this, [this, url, reply] { finished(url, reply); });
    }
    pending.waiters.push_back(Waiter{ticket, context, target, std::move(done)});
    return ticket;
}

void ImageCache::cancel(quint64 ticket)
{
    const QString url = m_tickets.take(ticket);
    if (url.isEmpty())
        return;
    auto it = m_pending.find(url);
    if (it == m_pending.end())
        return;
    auto& waiters = it->waiters;
    waiters.erase(
        std::remove_if(waiters.begin(), waiters.end(), [ticket](const Waiter& w) { return w.ticket == ticket; }),
        waiters.end());
    if (!waiters.empty())
        return;
    // Nobody waits any more: drop the request.
    QPointer<QNetworkReply> reply = it->reply;
    // The entry goes before abort(), which can emit finished at once; finished() then finds
    // nothing to answer. If the decode is already running there is no reply to stop, and its
    // picture is still stored.
    m_pending.erase(it);
    if (reply) {
        reply->abort();
        reply->deleteLater();
    }
}

void ImageCache::finished(const QString& url, QNetworkReply* reply)
{
    auto it = m_pending.find(url);
    // The address may have been cancelled and loaded again, so the reply is compared too: an old
    // one must not answer the new load.
    if (it == m_pending.end() || it->reply != reply) {
        reply->deleteLater();  // cancelled or replaced
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply without an HTTP status reads as 0 and counts as failed.
    const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    const QByteArray bytes = ok ? reply->readAll() : QByteArray();
    reply->deleteLater();
    if (bytes.isEmpty()) {
        deliver(url, QImage());
        return;
    }

    // One decode for everybody, large enough for the largest view, on a worker
    // thread: a large picture must not stall the window.
    QSize target(0, 0);
    // Width and height grow separately: views of 300x100 and 100x200 ask for 300x200. One live
    // view without a size overrides this with the bounded full size.
    bool unsized = false;
    for (const Waiter& waiter : it->waiters) {
        if (!waiter.context)
            continue;
        if (!waiter.target.isValid() || waiter.target.isEmpty())
            unsized = true;
        else
            target = target.expandedTo(waiter.target);
    }
    // With no reply but the flag set, load() joins this decode instead of starting a second
    // request.
    it->reply = nullptr;
    it->decoding = true;
    const QSize wanted = unsized ? QSize() : target;
    const quint64 generation = m_generation;
    m_decoders.start([this, url, bytes, wanted, generation] {
        QSize source;
        QImage image = decode(bytes, wanted, &source);
        // The cache lives as long as the application; the answer is handled on its thread.
        QMetaObject::invokeMethod(
            this, [this, url, bytes, image, source, generation] { decoded(url, generation, bytes, image, source); },
            Qt::QueuedConnection);
    });
}

void ImageCache::decoded(const QString& url, quint64 generation, QByteArray bytes, QImage image, QSize source)
{
    // Otherwise a decode from before clear() would refill the cache or answer a newer load of the
    // same address.
    if (generation != m_generation)
        return;  // cleared meanwhile
    if (!image.isNull())
        store(url, Entry{std::move(bytes), image, source});
    // An entry that is not decoding belongs to a newer load and waits for its own reply.
    auto it = m_pending.find(url);
    if (it != m_pending.end() && it->decoding)
        deliver(url, image);
}

void ImageCache::deliver(const QString& url, const QImage& image)
{
    auto it = m_pending.find(url);
    if (it == m_pending.end())
        return;
    // Moved out first, because a callback may call load() or cancel() and change m_pending during
    // the loop.
    Pending pending = std::move(*it);
    m_pending.erase(it);
    for (const Waiter& waiter : pending.waiters)
        m_tickets.remove(waiter.ticket);
    // The context is checked right before each call, so a view deleted by an earlier callback is
    // skipped.
    for (const Waiter& waiter : pending.waiters)
        if (waiter.context)
            waiter.done(image);
}

void ImageCache::clear()
{
    // The table is emptied before the aborts, so finished() finds no entry and the waiters are
    // dropped without an answer.
    const auto pending = std::exchange(m_pending, {});
    ++m_generation;
    m_givenUp.clear();
    m_tickets.clear();
    for (const Pending& p : pending)
        if (p.reply) {
            p.reply->abort();
            p.reply->deleteLater();
        }
    m_entries.clear();
    m_requests = 0;
}

void ImageCache::setCapacity(qsizetype bytes)
{
    m_entries.setMaxCost(bytes);
}

}  // namespace kestrel
