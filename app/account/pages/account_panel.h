#pragma once
// Who is signed in: the name (or "尚未登录"), the member badge, the session
// line, the membership and owned-pack tiles, and "退出登录".
#include <QFrame>

class QLabel;
class QPushButton;

namespace kestrel {

class Tag;
class FrameState;

class AccountPanel : public QFrame {
public:
    AccountPanel(FrameState& state, QWidget* parent = nullptr);
    // Re-reads the session.
    void refresh();

    QLabel* nameLabel() const { return m_name; }
    QLabel* sessionLine() const { return m_line; }
    QLabel* memberValue() const { return m_memberValue; }
    QLabel* ownedValue() const { return m_ownedValue; }
    Tag* memberBadge() const { return m_badge; }
    QPushButton* logoutButton() const { return m_logout; }

private:
    FrameState& m_state;
    QLabel* m_name;
    Tag* m_badge;
    QLabel* m_line;
    QLabel* m_memberValue;
    QLabel* m_ownedValue;
    QPushButton* m_logout;
};

}  // namespace kestrel
