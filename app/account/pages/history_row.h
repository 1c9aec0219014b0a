/*
 * Declares the row widget for one record, which keeps its own copy of that record and offers its
 * parts through read-only accessors.
 */
#pragma once
// One order or entitlement record: state icon, title, subtitle, delete.
#include "model/history_record.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace kestrel {

class FrameState;

class HistoryRow : public QWidget {
public:
    HistoryRow(FrameState& state, HistoryRecord record, QWidget* parent = nullptr);

    const HistoryRecord& record() const { return m_record; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    QPushButton* deleteButton() const { return m_delete; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HistoryRecord m_record;
    // These children belong to the row through Qt's parent link, so the pointers stay valid as
    // long as the row does.
    QLabel* m_title;
    QLabel* m_subtitle;
    QPushButton* m_delete;
};

}  // namespace kestrel
