#pragma once
// The step before an order: what is bought, the amount, a note, and
// "取消" / "微信支付". Used by the membership checkout and the pack purchase.
#include <QDialog>

class QLabel;
class QPushButton;

namespace kestrel {

class OrderDialog : public QDialog {
    Q_OBJECT
public:
    OrderDialog(const QString& title, const QString& item, const QString& amount, const QString& note,
                QWidget* parent = nullptr);

    // While the order is being created the pay button is disabled and says so.
    void setBusy(bool busy);
    bool busy() const { return m_busy; }

    QLabel* itemLabel() const { return m_item; }
    QLabel* amountLabel() const { return m_amount; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* payButton() const { return m_pay; }

signals:
    void payRequested();

private:
    bool m_busy = false;
    QLabel* m_item;
    QLabel* m_amount;
    QPushButton* m_cancel;
    QPushButton* m_pay;
};

}  // namespace kestrel
