#pragma once
// An outlined button that also takes a picture dragged from the desktop.
#include <QPushButton>
#include <QStringList>

namespace kestrel {

class ProductImageDropButton : public QPushButton {
    Q_OBJECT
public:
    ProductImageDropButton(const QIcon& icon, const QString& label, QWidget* parent = nullptr);

    bool dragging() const { return m_dragging; }

signals:
    // The local path of every dropped item, in order; an item without one
    // gives an empty text.
    void dropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setDragging(bool dragging);

    bool m_dragging = false;
};

}  // namespace kestrel
