#pragma once
// A page whose content is one scrolling column with side margins of 28, or 16
// when the window is at most 600 wide.
#include "shell/frame/page.h"

class QScrollArea;
class QVBoxLayout;

namespace kestrel {

class ScrollingPage : public Page {
public:
    ScrollingPage(FrameState& state, QWidget* parent = nullptr);

    QScrollArea* scrollArea() const { return m_scroll; }
    bool wideWindow() const;

protected:
    QVBoxLayout* column() const { return m_column; }
    QWidget* columnWidget() const { return m_inner; }
    void resizeEvent(QResizeEvent* event) override;
    void updateMargins();

private:
    QScrollArea* m_scroll;
    QWidget* m_inner;
    QVBoxLayout* m_column;
};

}  // namespace kestrel
