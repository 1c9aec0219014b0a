/*
 * Keeps built response bodies in memory and decides by version numbers when to build them again. A
 * poller thread copies the database's version rows into per-scope atomics; answer combines that
 * number with the count of local writes and compares the pair with the one stored beside each
 * copy. Each scope has its own slot, with one lock for the map and another for rebuilding, so a
 * slow build does not hold up hits.
 */
#include "content_cache.h"

#include "../storage/storage.h"

#include <QDebug>
#include <sodium.h>

namespace kestrel::gw {

namespace {

constexpr size_t kMaxVariants = 16;  // Host headers are the client's to choose

// These names are the keys looked up in dataVersions(); a name without a row there reads as
// version 0.
const char* scopeName(ContentCache::Scope scope)
{
    switch (scope) {
    case ContentCache::Scope::Catalog: return "catalog";
    case ContentCache::Scope::Texts: return "texts";
    case ContentCache::Scope::Plans: return "plans";
    }
    return "";
}

std::string trimmed(const std::string& s)
{
    const auto begin = s.find_first_not_of(" \t");
    const auto end = s.find_last_not_of(" \t");
    return begin == std::string::npos ? std::string() : s.substr(begin, end - begin + 1);
}

}  // namespace

std::string etagOf(const std::string& body)
{
    // 16 bytes become 32 hex digits, 34 characters with the quotes.
    unsigned char digest[16];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(body.data()), body.size(), nullptr,
                       0);
    static const char hex[] = "0123456789abcdef";
    std::string tag = "\"";
    for (unsigned char b : digest) {
        tag += hex[b >> 4];
        tag += hex[b & 15];
    }
    return tag + "\"";
}

bool etagMatches(const std::string& ifNoneMatch, const std::string& etag)
{
    size_t start = 0;
    // Walks the comma-separated list. For W/"a", "b" it compares "a" and then "b", with the quotes
    // kept as part of the tag.
    while (start <= ifNoneMatch.size()) {
        size_t comma = ifNoneMatch.find(',', start);
        if (comma == std::string::npos)
            comma = ifNoneMatch.size();
        std::string tag = trimmed(ifNoneMatch.substr(start, comma - start));
        if (tag == "*")
            return true;
        if (tag.rfind("W/", 0) == 0)  // weak comparison, as If-None-Match asks
            tag = tag.substr(2);
        if (!tag.empty() && tag == etag)
            return true;
        start = comma + 1;
    }
    return false;
}

ContentCache::ContentCache(Storage& storage, std::chrono::milliseconds pollEvery)
    : storage_(storage), pollEvery_(pollEvery)
{}

ContentCache::~ContentCache()
{
    stop();
}

void ContentCache::start()
{
    // Read once before the thread starts, so early requests already see real versions. A failure
    // here reaches the caller, while later ones in the poller are only logged.
    refreshVersions();
    poller_ = std::thread([this] { pollLoop(); });
}

void ContentCache::stop()
{
    {
        // Setting the flag under the lock keeps the poller from missing the wake-up between its
        // test and its wait. A second call finds nothing to join.
        std::lock_guard lock(pollMutex_);
        stopping_ = true;
    }
    pollWake_.notify_all();
    if (poller_.joinable())
        poller_.join();
}

void ContentCache::pollLoop()
{
    std::unique_lock lock(pollMutex_);
    while (!pollWake_.wait_for(lock, pollEvery_, [this] { return stopping_; })) {
        // Released during the database read so that stop() can set its flag meanwhile; a failed
        // read leaves the last known versions in force.
        lock.unlock();
        try {
            refreshVersions();
        } catch (const std::exception& e) {
            qWarning("content versions could not be read: %s", e.what());
        }
        lock.lock();
    }
}

void ContentCache::refreshVersions()
{
    const QHash<QString, qint64> versions = storage_.catalog().dataVersions();
    for (Scope scope : {Scope::Catalog, Scope::Texts, Scope::Plans})
        slots_[size_t(scope)].databaseVersion.store(quint64(versions.value(QString::fromLatin1(scopeName(scope)))));
}

ContentCache::Version ContentCache::currentVersion(Scope scope)
{
    return {slots_[size_t(scope)].databaseVersion.load(), storage_.catalog().localChanges()};
}

std::shared_ptr<const CachedAnswer> ContentCache::answer(Scope scope, const std::string& variant,
                                                         const std::function<std::string()>& build)
{
    Slot& slot = slots_[size_t(scope)];
    auto lookup = [&](const Version& version) -> std::shared_ptr<const CachedAnswer> {
        std::lock_guard lock(slot.mutex);
        const auto it = slot.entries.find(variant);
        return it != slot.entries.end() && it->second.version == version ? it->second.answer : nullptr;
    };
    if (auto hit = lookup(currentVersion(scope)))
        return hit;

    // Requests that missed together queue here. The first one builds, and the rest find its copy
    // in the second lookup instead of building again.
    std::lock_guard building(slot.buildMutex);
    // The version is read before the rows, so a change landing meanwhile
    // leaves the copy marked old and it is built again next time.
    const Version version = currentVersion(scope);
    if (auto hit = lookup(version))
        return hit;
    auto fresh = std::make_shared<CachedAnswer>();
    fresh->body = build();
    fresh->etag = etagOf(fresh->body);
    std::lock_guard lock(slot.mutex);
    // A new variant beyond the limit empties the whole map; answers already handed out live on
    // through their shared pointers.
    if (slot.entries.size() >= kMaxVariants && !slot.entries.count(variant))
        slot.entries.clear();
    slot.entries[variant] = {version, fresh};
    return fresh;
}

}  // namespace kestrel::gw
