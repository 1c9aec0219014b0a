#pragma once
// One remote picture, cover fit with rounded corners. A failed load shows the
// error view and is tried again after 1 s and then 3 s: at most three attempts
// per view until the address changes or a refresh (reload token) comes while failed.
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QSizeF>
#include <QWidget>
#include <functional>
#include <limits>

class QTimer;

namespace kestrel {

class RetryNetworkImage : public QWidget {
    Q_OBJECT
public:
    using ErrorViewFactory = std::function<QWidget*(QWidget* parent)>;
    static constexpr qreal kFill = std::numeric_limits<qreal>::infinity();

    explicit RetryNetworkImage(QWidget* parent = nullptr);
    ~RetryNetworkImage() override;

    // `url` is already usable (imageNetworkUrl). A finite width or height fixes
    // that side; an infinite one fills what the layout gives.
    void setValues(const QString& url, ErrorViewFactory errorView, QSizeF size = QSizeF(kFill, kFill),
                   int reloadToken = 0);
    void setRadius(qreal radius);
    // Delays before the first and the second retry.
    void setRetryDelays(QList<int> delaysMs) { m_retryDelays = std::move(delaysMs); }
    QList<int> retryDelays() const { return m_retryDelays; }

    QString url() const { return m_url; }
    int attempt() const { return m_attempt; }
    int loadKey() const { return m_loadKey; }
    bool failed() const { return m_failed; }
    bool retryPending() const { return m_retryTimer != nullptr; }
    bool hasImage() const { return !m_image.isNull(); }
    QWidget* errorView() const { return m_errorView; }

    QSize sizeHint() const override;

signals:
    void loaded();
    void loadFailed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void startLoad();
    void onLoaded(int key, const QImage& image);
    void onRetryTimer();
    void cancelTimer();
    void cancelLoad();
    void showErrorView(bool shown);
    QSize targetPixels() const;

    QString m_url;
    ErrorViewFactory m_errorFactory;
    QSizeF m_size{kFill, kFill};
    int m_reloadToken = 0;
    bool m_hasValues = false;
    QList<int> m_retryDelays{1000, 3000};
    qreal m_radius = 0;

    int m_attempt = 0;
    int m_loadKey = 0;
    bool m_failed = false;
    QTimer* m_retryTimer = nullptr;
    quint64 m_ticket = 0;

    QImage m_image;
    QPixmap m_scaled;  // m_image cropped and scaled to the view in device pixels
    QPointer<QWidget> m_errorView;
};

}  // namespace kestrel
