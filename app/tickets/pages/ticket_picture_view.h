#pragma once
// A ticket picture decoded off the UI thread and scaled to fit; "图片无法读取"
// when the data is no picture. A picture that is still to come shows
// "图片加载中…" until it arrives, or "图片加载失败" when it cannot be fetched.
#include <QCoro/QCoroTask>
#include <QLabel>

namespace kestrel {

class TicketPictureView : public QLabel {
public:
    enum class State { Loading, Shown, Unreadable, Failed };

    // `maxWidth` and `maxHeight` bound the shown picture; it keeps its aspect.
    // Without data the view waits for setPicture or setFailed.
    TicketPictureView(QString base64, int maxWidth, int maxHeight, QWidget* parent = nullptr);
    TicketPictureView(int maxWidth, int maxHeight, QWidget* parent = nullptr);
    State state() const { return m_state; }

    // The picture as standard Base64: decoded and shown.
    void setPicture(QByteArray base64);
    void setFailed();

private:
    QCoro::Task<void> load(QByteArray base64, QSize bound);
    void show(const QImage& image);
    void showProblem(State state, const QString& text);

    QSize m_bound;
    State m_state = State::Loading;
    int m_loads = 0;  // a later picture wins over an earlier decode
};

}  // namespace kestrel
