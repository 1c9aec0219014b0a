#pragma once
// The sign-in dialog: sign in with an existing account or register one. It
// only collects and checks the form; loginAction sends it.
#include "account/login_form.h"

#include <QCoro/QCoroTask>
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrel {

class FrameState;

// Opens the sign-in dialog; signing in loads the user's records and tickets.
QCoro::Task<void> loginAction(FrameState& state);

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoginDialog(QWidget* parent = nullptr);

    bool registering() const { return m_registering; }
    void setRegistering(bool registering);

    // Shows `text` under the fields and focuses `field` (if any).
    void showError(const QString& text, SignInField field = SignInField::None);
    // While the form is being sent the main button is disabled and says so.
    void setBusy(bool busy);
    bool busy() const { return m_busy; }

    QLineEdit* nameField() const { return m_name; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* confirmField() const { return m_confirm; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* introLabel() const { return m_intro; }
    QLabel* errorLabel() const { return m_error; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* modeButton() const { return m_mode; }
    QPushButton* submitButton() const { return m_submit; }

    // Closing, however it happens, wipes what was typed.
    void done(int result) override;

signals:
    void submitRequested();

private:
    void applyMode();
    void fitHeight();

    bool m_registering = false;
    bool m_busy = false;
    QLabel* m_title;
    QLabel* m_intro;
    QLineEdit* m_name;
    QLineEdit* m_password;
    QLabel* m_confirmLabel;
    QLineEdit* m_confirm;
    QLabel* m_error;
    QPushButton* m_cancel;
    QPushButton* m_mode;
    QPushButton* m_submit;
};

}  // namespace kestrel
