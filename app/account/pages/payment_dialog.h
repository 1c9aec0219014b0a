#pragma once
// The payment of an order: its number and amount, the QR code to scan, what
// to pay attention to, and "稍后支付" / "我已支付". Nothing here talks to the
// gateway: the payment service confirms payments to it directly.
#include "model/json.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace kestrel {

class QrView;

class PaymentDialog : public QDialog {
    Q_OBJECT
public:
    PaymentDialog(const Json& order, const QString& title, const QString& description, QWidget* parent = nullptr);

    QLabel* orderLine() const { return m_orderLine; }
    QrView* qrView() const { return m_qr; }
    QPushButton* laterButton() const { return m_later; }
    QPushButton* paidButton() const { return m_paid; }

private:
    QLabel* m_orderLine;
    QrView* m_qr;
    QPushButton* m_later;
    QPushButton* m_paid;
};

}  // namespace kestrel
