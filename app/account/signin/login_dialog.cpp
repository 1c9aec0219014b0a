// The sign-in dialog and the flow that sends it.
#include "account/signin/login_dialog.h"
#include "account/session.h"
#include "account/account_history.h"
#include "tickets/tickets.h"
#include "shell/frame/dialogs.h"
#include "model/errors.h"
#include "widgets/theme.h"
#include "shell/frame/frame_state.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace kestrel {

namespace {

// Shared by the constructor and fitHeight(), which must compute the wrapped height for the very
// width the dialog has.
constexpr int kDialogWidth = 410;

QLabel* fieldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    theme::setTone(label, "hint");
    return label;
}

// A field is read by the short name of its label; the whole label (with its
// rule) is the description, and the label points at the field.
void labelField(QLabel* label, QLineEdit* field, const QString& name)
{
    label->setBuddy(field);
    field->setAccessibleName(name);
    field->setAccessibleDescription(label->text());
}

QLineEdit* passwordEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    // No completion or input-method history for secrets.
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    return edit;
}

}  // namespace

// Builds both modes at once; applyMode() then picks the texts and shows or hides the confirmation.
// It has to come after all widgets exist, since it reaches the title, the mode button and, through
// setBusy(), the submit button.
LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("loginDialog"));
    setFixedWidth(kDialogWidth);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 22, 24, 20);
    col->setSpacing(6);

    m_title = new QLabel(this);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    // Relative to the inherited font, so a 10 pt base gives a 13.5 pt title.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    m_title->setFont(titleFont);
    col->addWidget(m_title);

    m_intro = new QLabel(this);
    m_intro->setWordWrap(true);
    theme::setTone(m_intro, "muted");
    col->addWidget(m_intro);
    col->addSpacing(16);

    QLabel* nameLabel = fieldLabel(QStringLiteral("账号（3–32 位英文、数字或下划线）"), this);
    col->addWidget(nameLabel);
    m_name = new QLineEdit(this);
    m_name->setPlaceholderText(QStringLiteral("例如 kestrel_user"));
    labelField(nameLabel, m_name, QStringLiteral("账号"));
    col->addWidget(m_name);
    col->addSpacing(10);

    QLabel* passwordLabel = fieldLabel(QStringLiteral("密码（至少 6 位）"), this);
    col->addWidget(passwordLabel);
    m_password = passwordEdit(this);
    labelField(passwordLabel, m_password, QStringLiteral("密码"));
    col->addWidget(m_password);

    m_confirmLabel = fieldLabel(QStringLiteral("确认密码（至少 6 位）"), this);
    m_confirm = passwordEdit(this);
    labelField(m_confirmLabel, m_confirm, QStringLiteral("确认密码"));
    auto* confirmBox = new QVBoxLayout;
    confirmBox->setContentsMargins(0, 10, 0, 0);
    confirmBox->setSpacing(6);
    confirmBox->addWidget(m_confirmLabel);
    confirmBox->addWidget(m_confirm);
    col->addLayout(confirmBox);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("loginError"));
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    theme::setTone(m_error, "error");
    m_error->hide();
    col->addWidget(m_error);
    col->addSpacing(10);

    auto* row = new QHBoxLayout;
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setProperty("flat", true);
    theme::setTone(m_cancel, "muted");
    m_mode = new QPushButton(this);
    m_mode->setProperty("flat", true);
    row->addWidget(m_cancel);
    row->addStretch(1);
    row->addWidget(m_mode);
    col->addLayout(row);

    m_submit = new QPushButton(this);
    m_submit->setProperty("primary", true);
    m_submit->setMinimumHeight(42);
    col->addWidget(m_submit);

    // Enter belongs to the fields below, not to a default button.
    for (QPushButton* button : {m_cancel, m_mode, m_submit}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, so Enter in a field
        // could click one of them in addition to running the returnPressed handlers below.
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setCursor(Qt::PointingHandCursor);
    }

    // setFocus is overloaded; qOverload<> selects the slot without a focus reason.
    connect(m_name, &QLineEdit::returnPressed, m_password, qOverload<>(&QWidget::setFocus));
    // Enter walks down the form and submits from its last visible field: the password when signing
    // in, the confirmation when registering.
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        if (m_registering)
            m_confirm->setFocus();
        else
            emit submitRequested();
    });
    connect(m_confirm, &QLineEdit::returnPressed, this, &LoginDialog::submitRequested);
    connect(m_submit, &QPushButton::clicked, this, &LoginDialog::submitRequested);
    // Reaches done() through reject(), so cancelling clears the fields as well.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_mode, &QPushButton::clicked, this, [this] { setRegistering(!m_registering); });

    applyMode();
    m_name->setFocus();
}

void LoginDialog::setRegistering(bool registering)
{
    m_registering = registering;
    // An error about the old mode would mislead in the new one. No field is named, so the focus is
    // not moved, and what was typed stays.
    showError(QString());
    applyMode();
}

void LoginDialog::applyMode()
{
    const QString title = m_registering ? QStringLiteral("注册账号 红隼资源站") : QStringLiteral("登录红隼资源站");
    setWindowTitle(title);
    m_title->setText(title);
    m_intro->setText(m_registering ? QStringLiteral("创建账号后会立即登录。账号仅支持 3–32 位英文、数字或下划线。")
                                   : QStringLiteral("请输入已有账号和密码登录。没有账号可以在下方注册。"));
    setShown(m_confirmLabel, m_registering);
    setShown(m_confirm, m_registering);
    m_mode->setText(m_registering ? QStringLiteral("返回登录") : QStringLiteral("注册账号"));
    // The submit button's label depends on both the mode and the busy flag and is chosen in
    // setBusy(); calling it with the unchanged flag only refreshes that label.
    setBusy(m_busy);
    fitHeight();
}

void LoginDialog::showError(const QString& text, SignInField field)
{
    m_error->setText(text);
    // An empty text hides the label, which is how callers clear an earlier error.
    setShown(m_error, !text.isEmpty());
    switch (field) {
    case SignInField::Name: m_name->setFocus(); break;
    case SignInField::Password: m_password->setFocus(); break;
    case SignInField::Confirm: m_confirm->setFocus(); break;
    case SignInField::None: break;
    }
    // The height is fixed, so every change of text or visibility has to be followed by a new
    // measurement or the content would be squeezed.
    fitHeight();
}

void LoginDialog::fitHeight()
{
    // Wrapped texts need their height for the fixed width, which adjustSize() misjudges.
    QLayout* box = layout();
    setFixedHeight(box->hasHeightForWidth() ? box->totalHeightForWidth(kDialogWidth) : box->totalSizeHint().height());
}

void LoginDialog::setBusy(bool busy)
{
    // The flag is needed besides the disabled button: Enter in a field still emits
    // submitRequested, and submitSignIn() turns it away by asking busy().
    m_busy = busy;
    m_submit->setEnabled(!busy);
    if (busy)
        m_submit->setText(m_registering ? QStringLiteral("注册中…") : QStringLiteral("登录中…"));
    else
        m_submit->setText(m_registering ? QStringLiteral("注册并登录") : QStringLiteral("登录"));
}

// accept() and reject() both end here. Clearing does not disturb a request under way, because
// submitSignIn() works on its own copies of the name and password.
void LoginDialog::done(int result)
{
    m_name->clear();
    m_password->clear();
    m_confirm->clear();
    QDialog::done(result);
}

namespace {

// Runs one attempt from form check to closing the dialog. The signal handler that starts it drops
// the task, so failures are caught and shown here rather than passed on. Frame and dialog are
// guarded pointers because either can disappear during an await.
QCoro::Task<void> submitSignIn(QPointer<FrameState> state, QPointer<LoginDialog> dialog)
{
    if (!state || !dialog || dialog->busy())
        co_return;
    // Remembered for the whole attempt: the mode button stays usable while sending, and the
    // messages must match what was sent.
    const bool registering = dialog->registering();
    const SignInCheck check = validateSignIn(dialog->nameField()->text(), dialog->passwordField()->text(),
                                             dialog->confirmField()->text(), registering);
    if (!check.ok()) {
        // Shows the message and puts the cursor in the field at fault; nothing has been sent and
        // the dialog is not busy, so the user can correct it at once.
        dialog->showError(check.message, check.field);
        co_return;
    }
    const QString name = dialog->nameField()->text().trimmed();
    const QString password = dialog->passwordField()->text();
    dialog->showError(QString());
    dialog->setBusy(true);

    // Copied before the first await, so the later steps need not go through the frame, which may
    // be gone by then.
    const Services svc = state->services;
    std::exception_ptr failure;
    try {
        // Signed in means the user's records and tickets are there too.
        co_await svc.session.login(name, password, registering);
        co_await svc.accountHistory.loadAccountHistory();
        co_await svc.tickets.loadTickets();
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        const QString text =
            (registering ? QStringLiteral("注册失败：") : QStringLiteral("登录失败：")) + errorText(failure);
        // If the user closed the dialog meanwhile, the frame's message below is the only place
        // left for the error.
        if (dialog) {
            // Frees the form for another try; the typed values are still there.
            dialog->setBusy(false);
            dialog->showError(text);
        }
        if (state && state->shown())
            state->showMessage(text);
        co_return;
    }
    if (dialog)
        dialog->accept();
    if (registering && state && state->shown())
        state->showMessage(QStringLiteral("账号创建成功，已自动登录。"));
}

}  // namespace

QCoro::Task<void> loginAction(FrameState& state)
{
    if (!state.shown())
        co_return;
    auto* dialog = new LoginDialog(state.view());
    QPointer<FrameState> self(&state);
    QPointer<LoginDialog> guard(dialog);
    // Each submit starts its own attempt, so a failed one can be repeated in the same dialog. With
    // the frame as context object, the connection ends when the frame is destroyed.
    QObject::connect(dialog, &LoginDialog::submitRequested, &state, [self, guard] { submitSignIn(self, guard); });
    co_await showDialog(dialog);
}

}  // namespace kestrel
