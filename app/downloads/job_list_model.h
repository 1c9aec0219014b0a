#pragma once
// The download queue as a list model, newest first. Structural changes of the
// queue move rows; a progress tick repaints only the row of its job.
#include "downloads/download_queue.h"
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

    explicit JobListModel(DownloadQueue* queue, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    std::shared_ptr<Job> jobAt(int row) const;
    int rowOf(const Job* job) const;

private:
    void onJobProgress(Job* job);
    void sync();

    QPointer<DownloadQueue> m_queue;
    std::vector<std::shared_ptr<Job>> m_rows;  // the rows as the view knows them
};

}  // namespace kestrel

Q_DECLARE_METATYPE(kestrel::Job*)
