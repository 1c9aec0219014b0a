#pragma once

#include <QHash>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace kestrel::gw {

class Storage;

// One ready answer: its JSON text and a validator for If-None-Match.
struct CachedAnswer {
    std::string body;
    std::string etag;  // quoted, from a hash of the body: equal on every gateway process
};

// In-memory copies of the answers every client asks for all the time
// (catalogue, texts, plans), so they are served at memory speed. A copy is
// rebuilt when the rows behind it change: changes made through this
// process's CatalogStore are seen at once; changes by other processes on
// the same database, or by plain SQL, through the version rows the
// database's triggers bump, which a background thread reads every pollEvery.
class ContentCache {
public:
    enum class Scope { Catalog = 0, Texts = 1, Plans = 2 };

    ContentCache(Storage& storage, std::chrono::milliseconds pollEvery);
    ~ContentCache();
    ContentCache(const ContentCache&) = delete;
    ContentCache& operator=(const ContentCache&) = delete;

    void start();
    void stop();

    // The answer of `scope` for one variant (the catalogue differs by the
    // address its picture URLs are built on, and the administrators' list
    // of every pack is a variant of its own), built by `build` when missing
    // or out of date. `build` may throw; nothing is cached then.
    std::shared_ptr<const CachedAnswer> answer(Scope scope, const std::string& variant,
                                               const std::function<std::string()>& build);

    // Reads the version rows now (normally the poller does).
    void refreshVersions();

private:
    struct Version {
        quint64 database = 0;  // version row, as last read
        quint64 local = 0;     // writes through this process's CatalogStore
        bool operator==(const Version&) const = default;
    };
    struct Entry {
        Version version;
        std::shared_ptr<const CachedAnswer> answer;
    };
    struct Slot {
        std::mutex mutex;       // guards entries
        std::mutex buildMutex;  // one rebuild at a time
        std::unordered_map<std::string, Entry> entries;
        std::atomic<quint64> databaseVersion{0};
    };

    Version currentVersion(Scope scope);
    void pollLoop();

    Storage& storage_;
    std::chrono::milliseconds pollEvery_;
    std::array<Slot, 3> slots_;
    std::thread poller_;
    std::mutex pollMutex_;
    std::condition_variable pollWake_;
    bool stopping_ = false;
};

// A strong ETag of exactly these bytes (quoted), the same on every gateway process.
std::string etagOf(const std::string& body);

// True when an If-None-Match header value names the given ETag (or "*").
bool etagMatches(const std::string& ifNoneMatch, const std::string& etag);

}  // namespace kestrel::gw
