#pragma once
// The one observable state and service object of the application. Pages read
// its fields when they rebuild; operations change them and emit changed().
// Operation bodies live in the folder of their subsystem.
#include "account/history_record.h"
#include "account/membership_plan.h"
#include "catalog/pack.h"
#include "core/json.h"
#include "core/single_flight.h"
#include "tickets/ticket.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFlags>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrel {

struct Job;
struct DownloadedItem;

// What a change touched. Views refresh only for the aspects they show.
enum class StoreAspect : unsigned {
    Catalog = 1u << 0,         // packs and sources
    CatalogLoading = 1u << 1,  // catalogLoading
    Session = 1u << 2,         // user, token, membership, owned packs, expiry
    AccountHistory = 1u << 3,
    Tickets = 1u << 4,
    Texts = 1u << 5,
    Plans = 1u << 6,
    Update = 1u << 7,
    Downloads = 1u << 8,        // jobs added, removed or changing state
    DownloadHistory = 1u << 9,  // downloadedItems
    Admin = 1u << 10,
};
Q_DECLARE_FLAGS(StoreAspects, StoreAspect)
Q_DECLARE_OPERATORS_FOR_FLAGS(StoreAspects)
inline constexpr StoreAspects kAllAspects = StoreAspects::fromInt(0x7FF);

class Store : public QObject {
    Q_OBJECT
public:
    explicit Store(QObject* parent = nullptr);
    ~Store() override;

    // --- fields ---
    std::vector<std::shared_ptr<Source>> sources;
    std::vector<std::shared_ptr<Pack>> packs;
    std::vector<std::shared_ptr<Job>> jobs;
    std::vector<std::shared_ptr<DownloadedItem>> downloadedItems;
    QSet<QString> ownedPackIds;
    QStringList activatedOrders;
    std::vector<HistoryRecord> accountHistory;
    QMap<QString, QString> customTexts;
    std::vector<MembershipPlan> membershipPlans;
    std::vector<RemoteTicket> remoteTickets;
    std::vector<std::shared_ptr<Ticket>> localTickets;
    std::optional<QString> username;
    std::optional<QString> sessionToken;
    bool sessionExpired = false;
    std::optional<QString> adminToken;
    std::optional<QDateTime> memberUntil;
    bool adminEnabled = false;
    bool catalogLoading = false;
    std::optional<QString> latestVersion;
    std::optional<QString> releaseUrl;
    std::optional<QString> releaseNotes;
    std::optional<QString> releaseSha256;
    bool updateMandatory = false;
    const QString deviceId = QStringLiteral("QGE-NWZOM-668");

    // Raised whenever packs are replaced or edited or sources renamed, so
    // caches built from the catalogue know when to start over.
    quint64 catalogRevision = 0;

    // Injectable clock (tests fix it).
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    // Tells the listeners that the given aspects changed.
    void notify(StoreAspects aspects) { emit changed(aspects); }
    // Fast-changing values of one job (progress, speed): reach only the rows
    // that show that job.
    void notifyJobProgress(Job* job) { emit jobProgress(job); }

    // --- configuration ---
    std::optional<Json> _clientConfig() const;
    bool _cloudTestEnabled() const;

    // --- catalogue ---
    QCoro::Task<void> loadCloudCatalog();
    std::shared_ptr<Source> source(const QString& id) const;
    int sourcePackCount(const Source& source) const;

    // --- texts ---
    QString text(const QString& key, const QString& fallback) const;
    QCoro::Task<void> loadCustomTexts();

    // --- membership plans ---
    QCoro::Task<void> loadMembershipPlans();

    // --- entitlement ---
    bool permitted(const Pack& pack) const;
    QString resourceGroupKey(const Pack& pack) const;

    // --- session ---
    bool signedIn() const { return username.has_value() && sessionToken.has_value(); }
    QCoro::Task<void> login(QString name, QString password, bool registering);
    void logout(bool expired = false);
    QCoro::Task<void> refreshAccount();
    bool handleAuthenticationStatus(int status, const std::optional<QString>& tokenUsed);
    bool memberActive() const;
    QString memberExpiryText() const;
    QString memberBadgeText() const;

    // --- account history and tickets ---
    QCoro::Task<void> loadAccountHistory();
    // Ticket endpoints of the user (admin false) or the administrator; gives the ticket list.
    QCoro::Task<std::vector<RemoteTicket>> _ticketRequest(QString path, bool admin = false, bool get = false,
                                                          std::optional<Json> payload = std::nullopt);
    QCoro::Task<void> loadTickets();

    // --- orders (account/orders.cpp) ---
    // Creates an order for a membership plan ("membership") or a pack ("pack").
    QCoro::Task<Json> createOrder(QString kind, std::optional<QString> packId = std::nullopt,
                                  std::optional<QString> planId = std::nullopt);
    QCoro::Task<void> deleteAccountHistory(QString type, QString id);

    // --- ticket submission (tickets/ticket_submit.cpp) ---
    // Gives the ticket number.
    QCoro::Task<QString> submitTicketRemote(QString subject, QString detail,
                                            std::optional<QString> imagePath = std::nullopt);
    QString submitTicket();
    QCoro::Task<void> deleteMyTicket(QString id);
    // Reloads the list after a change; a load that was already running may
    // have been answered before it, so that one does not count.
    QCoro::Task<void> _reloadTicketsAfterChange();

    // --- updates ---
    QCoro::Task<void> checkForUpdate();
    bool updateAvailable() const;

    // --- downloads ---
    // Queue (downloads/download_queue.cpp). Page-facing operations never
    // raise: they return the message to show.
    QCoro::Task<QString> download(Pack pack, std::optional<QString> targetPath,
                                  std::optional<QString> retryRequestId = std::nullopt);
    void toggleJobPause(const std::shared_ptr<Job>& job);
    QCoro::Task<QString> retryJob(std::shared_ptr<Job> job);
    void deleteJob(const std::shared_ptr<Job>& job);
    void deleteCompletedJobRecord(const std::shared_ptr<Job>& job);
    // Display text of a failed job from the caught error's text form.
    static QString downloadErrorText(const QString& errorText);
    // Gateway control requests of a download, on the job's own client.
    QCoro::Task<Json> _downloadControl(class DownloadClient& client, QString path, Json body);
    QCoro::Task<Json> _resourceDownloadInfo(DownloadClient& client, QString packId, int fileIndex,
                                            std::optional<Json> config, QString requestId);
    // One file into target, resumable; the provider gives a fresh address per attempt.
    using AddressProvider = std::function<QCoro::Task<QString>()>;
    QCoro::Task<QString> _downloadResourceFile(DownloadClient& client, std::optional<qint64> expected,
                                               std::shared_ptr<Job> job, QString target, AddressProvider provider,
                                               std::optional<QByteArray> sha256 = std::nullopt);
    QCoro::Task<QString> _downloadFromNetdisk(Pack pack, std::shared_ptr<Job> job, QString target);
    // Volume cache, 7-Zip and the folder layout.
    std::optional<QStringList> _matchingCachedVolumes(const Pack& pack, const std::vector<Json>& entries) const;
    QCoro::Task<QString> _copyLocalVolume(std::optional<qint64> expected, std::shared_ptr<Job> job, QString source,
                                          QString target);
    QString _findSevenZip() const;
    QCoro::Task<void> _extractArchive(QString archive, QString outputFolder, QString password);
    QString _desktopRoot() const;
    QString _exportRoot() const;
    static QString _joinPath(const QString& left, const QString& right);
    static QString _safePathName(const QString& text);
    // History (downloads/download_history.cpp).
    QCoro::Task<void> loadDownloadedItems();
    void _saveDownloadedItems();
    QString _downloadHistoryFile() const;
    std::shared_ptr<DownloadedItem> completedLocalItemFor(const Pack& pack) const;
    void openDownloaded(const std::shared_ptr<DownloadedItem>& item);
    void openCompletedJob(const std::shared_ptr<Job>& job);
    void deleteDownloaded(const std::shared_ptr<DownloadedItem>& item);
    static QString _androidLocationName();
    // Waits, free space and limits of the download engine; tests shrink them.
    struct DownloadHooks& downloadHooks();

private:
    std::shared_ptr<DownloadHooks> m_downloadHooks;

signals:
    void changed(kestrel::StoreAspects aspects);
    void jobProgress(kestrel::Job* job);

private:
    void installDemoCatalog();
    int m_catalogLoads = 0;
    // Loads already running are joined, never started twice.
    SingleFlight* m_flights;
};

}  // namespace kestrel
