#pragma once
// The cards of the download queue, one per row of the job model, kept in
// step with its signals: rows added and removed create and drop cards, a
// changed row re-reads only its own card.
#include <QWidget>
#include <vector>

class QModelIndex;
class QVBoxLayout;

namespace kestrel {

class JobCard;
class JobListModel;
class FrameState;

class JobList : public QWidget {
public:
    JobList(FrameState& state, JobListModel* model, QWidget* parent = nullptr);

    int count() const { return int(m_cards.size()); }
    JobCard* card(int row) const;

private:
    void insertRows(int first, int last);
    void removeRows(int first, int last);
    void resetRows();
    void rowsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    void dropCard(JobCard* card);

    FrameState& m_state;
    JobListModel* m_model;
    QVBoxLayout* m_column;
    std::vector<JobCard*> m_cards;
};

}  // namespace kestrel
