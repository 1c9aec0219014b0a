#pragma once
// The administrator's sign-in page (and the set-up of the first one), shown
// in the console's place while no administrator is signed in. Name, password
// and confirmation stay for the whole run; a success wipes the secrets.
#include "shell/frame/scrolling_page.h"

#include <QCoro/QCoroTask>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrel {

class AdminSignInPage : public ScrollingPage {
public:
    static constexpr int kFormWidth = 420;

    explicit AdminSignInPage(FrameState& state, QWidget* parent = nullptr);
    Changes shows() const override { return Change::Admin; }

    bool setupMode() const { return m_setup; }
    void setSetupMode(bool setup);
    bool running() const { return m_running; }

    QLabel* titleLabel() const { return m_title; }
    QLabel* explanationLabel() const { return m_explanation; }
    QWidget* form() const { return m_form; }
    QLineEdit* nameField() const { return m_name; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* confirmField() const { return m_confirm; }
    QPushButton* toggleButton() const { return m_toggle; }
    QPushButton* submitButton() const { return m_submit; }

    // The main button: checks the form and signs in (or sets up).
    QCoro::Task<void> submit();

private:
    void applyMode();
    void setRunning(bool running);

    bool m_setup = false;
    bool m_running = false;
    QLabel* m_title;
    QLabel* m_explanation;
    QWidget* m_form;
    QLineEdit* m_name;
    QLineEdit* m_password;
    QWidget* m_confirmBox;
    QLineEdit* m_confirm;
    QPushButton* m_toggle;
    QPushButton* m_submit;
};

}  // namespace kestrel
