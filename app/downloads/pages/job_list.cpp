/*
 * Mirrors a job model as a column of cards. The model's signals drive everything: inserts and
 * removals change single positions, while a reset or a layout change rebuilds the whole list. The
 * card vector and the layout must hold the same cards at the same indexes, because rows are looked
 * up by position in both.
 */
#include "downloads/pages/job_list.h"
#include "downloads/job_list_model.h"
#include "downloads/pages/job_card.h"

#include <QBoxLayout>

namespace kestrel {

JobList::JobList(FrameState& state, JobListModel* model, QWidget* parent)
    : QWidget(parent), m_state(state), m_model(model)
{
    setObjectName(QStringLiteral("jobList"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(14);
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { insertRows(first, last); });
    connect(model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { removeRows(first, last); });
    connect(model, &QAbstractItemModel::modelReset, this, &JobList::resetRows);
    connect(model, &QAbstractItemModel::layoutChanged, this, &JobList::resetRows);
    connect(model, &QAbstractItemModel::dataChanged, this, &JobList::rowsChanged);
    resetRows();
}

JobCard* JobList::card(int row) const
{
    return row >= 0 && row < count() ? m_cards[size_t(row)] : nullptr;
}

// Goes upwards, so each card lands at its final row. With last below first nothing is added, which
// is how an empty model, called with 0 and -1, gives an empty list.
void JobList::insertRows(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        auto* card = new JobCard(m_state, this);
        card->bind(m_model->jobAt(row));
        m_cards.insert(m_cards.begin() + row, card);
        m_column->insertWidget(row, card);
    }
}

void JobList::removeRows(int first, int last)
{
    // A range that doesn't fit the cards means list and model are out of step, so everything is
    // rebuilt from the model.
    if (first < 0 || last >= count() || first > last)
        return resetRows();
    // Goes from the end so that erasing a card doesn't shift the rows still to be removed.
    for (int row = last; row >= first; --row) {
        dropCard(m_cards[size_t(row)]);
        m_cards.erase(m_cards.begin() + row);
    }
}

void JobList::resetRows()
{
    for (JobCard* card : m_cards)
        dropCard(card);
    m_cards.clear();
    insertRows(0, m_model->rowCount() - 1);
}

// A card may be gone while its own button's click is still being handled:
// it leaves the layout now and is deleted once control is back in the loop.
void JobList::dropCard(JobCard* card)
{
    card->hide();
    m_column->removeWidget(card);
    // Releases the job now and makes later clicks on this card do nothing until it is deleted.
    card->bind(nullptr);
    card->deleteLater();
}

void JobList::rowsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    // Clamps the reported range to the cards that exist.
    const int last = qMin(bottomRight.row(), count() - 1);
    for (int row = qMax(0, topLeft.row()); row <= last; ++row) {
        JobCard* card = m_cards[size_t(row)];
        const std::shared_ptr<Job> job = m_model->jobAt(row);
        if (card->job() != job)
            card->bind(job);
        else
            card->sync();
    }
}

}  // namespace kestrel
