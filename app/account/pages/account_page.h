#pragma once
// Page 4: the signed-in user, the membership, and the orders and
// entitlement records kept by the gateway.
#include "model/history_record.h"
#include "shell/frame/scrolling_page.h"

#include <vector>

class QLabel;

namespace kestrel {

class AccountPanel;
class HistoryRow;

class AccountPage : public ScrollingPage {
public:
    AccountPage(FrameState& state, QWidget* parent = nullptr);
    void refresh() override;
    Changes shows() const override { return Change::Texts | Change::Session | Change::AccountHistory; }

    AccountPanel* panel() const { return m_panel; }
    // The empty state shown now (signed out or no records), or null with rows.
    QWidget* shownEmptyState() const;
    QWidget* signedOutState() const { return m_signedOut; }
    QWidget* noRecordsState() const { return m_noRecords; }
    QList<HistoryRow*> rows() const;

private:
    void rebuildNoRecords();
    void rebuildRows(const std::vector<HistoryRecord>& records);

    QLabel* m_title;
    AccountPanel* m_panel;
    QLabel* m_entitlements;
    QWidget* m_signedOut;
    QWidget* m_noRecordsSlot;
    QWidget* m_noRecords = nullptr;
    QString m_noRecordsTexts;
    QWidget* m_rows;
    std::vector<HistoryRecord> m_shown;
    bool m_rowsBuilt = false;
};

}  // namespace kestrel
