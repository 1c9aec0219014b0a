#pragma once
// A ticket picture decoded off the UI thread and scaled to fit; "图片无法读取"
// when the data is no picture.
#include <QCoro/QCoroTask>
#include <QLabel>

namespace kestrel {

class TicketPictureView : public QLabel {
public:
    enum class State { Loading, Shown, Unreadable };

    // `maxWidth` and `maxHeight` bound the shown picture; it keeps its aspect.
    TicketPictureView(QString base64, int maxWidth, int maxHeight, QWidget* parent = nullptr);
    State state() const { return m_state; }

private:
    QCoro::Task<void> load(QString base64, QSize bound);
    void show(const QImage& image);

    State m_state = State::Loading;
};

}  // namespace kestrel
