#pragma once
// The download queue as a list model, newest first. Structural changes of the
// store move rows; a progress tick repaints only the row of its job.
#include "core/store.h"
#include "downloads/job.h"

#include <QAbstractListModel>
#include <QPointer>
#include <memory>
#include <vector>

namespace kestrel {

class JobListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        JobRole = Qt::UserRole + 1,  // Job* (valid while the row exists)
        StateRole,                   // JobState as int
        ProgressRole,
        CurrentBytesRole,
        TotalBytesRole,
        SpeedRole,
        CopyingRole,
        NoteRole,
        ErrorRole,
        ExtractStatusRole,
        RequestIdRole,
    };

    explicit JobListModel(Store* store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    std::shared_ptr<Job> jobAt(int row) const;
    int rowOf(const Job* job) const;

private:
    void onStoreChanged(StoreAspects aspects);
    void onJobProgress(Job* job);
    void sync();

    QPointer<Store> m_store;
    std::vector<std::shared_ptr<Job>> m_rows;  // the rows as the view knows them
};

}  // namespace kestrel

Q_DECLARE_METATYPE(kestrel::Job*)
