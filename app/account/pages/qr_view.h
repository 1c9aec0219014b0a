#pragma once
// The payment QR code, 230 × 230: an image loaded from an address, a PNG sent
// inline, the pay link as selectable text, or a notice in its place.
#include "account/purchase_rules.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace kestrel {

class Spinner;

class QrView : public QWidget {
public:
    static constexpr int kSide = 230;

    explicit QrView(const QrChoice& choice, QWidget* parent = nullptr);
    ~QrView() override;

    bool hasImage() const { return !m_image.isNull(); }
    bool loading() const { return m_ticket != 0 || m_waiting; }
    // The notice shown instead of a code (empty while an image or the link shows).
    QString notice() const;
    // The link text, when that is what shows.
    QString linkText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void load(const QString& url);
    void showImage(const QImage& image);
    void showNotice(const QString& text);

    QImage m_image;
    QLabel* m_notice = nullptr;
    QPlainTextEdit* m_link = nullptr;
    Spinner* m_spinner = nullptr;
    quint64 m_ticket = 0;
    bool m_waiting = false;
};

// Texts shown where no code can be drawn.
inline const QString kNoQrText = QStringLiteral("易支付未返回二维码图片。");
inline const QString kQrLoadFailedText = QStringLiteral("二维码加载失败，请关闭后重新创建订单。");
inline const QString kQrInvalidText = QStringLiteral("二维码无法显示，请关闭后重新创建订单。");

}  // namespace kestrel
