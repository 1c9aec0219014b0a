/*
 * Keeps a view's rows in step with the download queue. The model holds its own copy of the job
 * list; after a change signal sync compares it with the queue and sends the matching row signals,
 * while a progress signal touches a single row. Reads go to that copy and not to the queue, so the
 * rows a view sees change only between the begin and end calls in sync.
 */
#include "downloads/job_list_model.h"

#include <algorithm>

namespace kestrel {

JobListModel::JobListModel(DownloadQueue* queue, QObject* parent) : QAbstractListModel(parent), m_queue(queue)
{
    m_rows = queue->jobs();
    connect(queue, &DownloadQueue::changed, this, &JobListModel::sync);
    connect(queue, &DownloadQueue::jobProgress, this, &JobListModel::onJobProgress);
}

int JobListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

std::shared_ptr<Job> JobListModel::jobAt(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)] : nullptr;
}

int JobListModel::rowOf(const Job* job) const
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].get() == job)
            return int(i);
    return -1;
}

QVariant JobListModel::data(const QModelIndex& index, int role) const
{
    const std::shared_ptr<Job> job = jobAt(index.row());
    if (!job || index.parent().isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole: return QStringLiteral("%1 · %2").arg(job->pack.game, job->pack.title);
    // A bare pointer: the shared_ptr in m_rows keeps the job alive until its row is erased or the
    // list is reset.
    case JobRole: return QVariant::fromValue(job.get());
    case StateRole: return int(jobState(*job));
    case ProgressRole: return job->progress;
    case CurrentBytesRole: return job->currentBytes;
    case TotalBytesRole: return job->totalBytes;
    case SpeedRole: return job->speed;
    case CopyingRole: return job->copying;
    case NoteRole: return job->note;
    case ErrorRole: return job->error ? QVariant(*job->error) : QVariant();
    case ExtractStatusRole: return job->extractStatus;
    case RequestIdRole: return job->requestId;
    default: return {};
    }
}

QHash<int, QByteArray> JobListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert({{JobRole, "job"},
                  {StateRole, "state"},
                  {ProgressRole, "progress"},
                  {CurrentBytesRole, "currentBytes"},
                  {TotalBytesRole, "totalBytes"},
                  {SpeedRole, "speed"},
                  {CopyingRole, "copying"},
                  {NoteRole, "note"},
                  {ErrorRole, "error"},
                  {ExtractStatusRole, "extractStatus"},
                  {RequestIdRole, "requestId"}});
    return names;
}

void JobListModel::onJobProgress(Job* job)
{
    const int row = rowOf(job);
    // A tick for a job that has no row is dropped.
    if (row < 0)
        return;
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {ProgressRole, CurrentBytesRole, TotalBytesRole, SpeedRole});
}

// The queue changes by new jobs at the top and jobs removed anywhere; those
// become row insertions and removals, anything else a reset.
void JobListModel::sync()
{
    if (!m_queue)
        return;
    const auto& now = m_queue->jobs();
    // Runs from the last row up, so an erase shifts only rows already checked. With rows C, B, A
    // and a queue of E, D, C, A, row 1 (B) goes and C, A stay.
    for (int row = int(m_rows.size()) - 1; row >= 0; --row) {
        if (std::find(now.begin(), now.end(), m_rows[size_t(row)]) == now.end()) {
            beginRemoveRows({}, row, row);
            m_rows.erase(m_rows.begin() + row);
            endRemoveRows();
        }
    }
    // What stays must keep its order at the end of the new list.
    const size_t added = now.size() >= m_rows.size() ? now.size() - m_rows.size() : 0;
    // In that example two jobs are new and C, A match the queue from position 2, so E and D go in
    // as rows 0 and 1. The size test has to come first: it keeps the comparison from reading past
    // the end of the queue's list.
    if (now.size() < m_rows.size() || !std::equal(m_rows.begin(), m_rows.end(), now.begin() + qsizetype(added))) {
        beginResetModel();
        m_rows = now;
        endResetModel();
        return;
    }
    if (added > 0) {
        beginInsertRows({}, 0, int(added) - 1);
        m_rows.insert(m_rows.begin(), now.begin(), now.begin() + qsizetype(added));
        endInsertRows();
    }
    // A change that leaves the list itself alone still has to reach the view, so the whole range
    // is reported; giving no roles means any role may differ.
    if (!m_rows.empty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

}  // namespace kestrel
