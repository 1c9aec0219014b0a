/*
 * Shows one form for two jobs, signing an administrator in and creating the account on first use;
 * m_setup says which. applyMode() derives all texts and the visibility of the confirmation from
 * that flag, so a change of mode goes through setSetupMode(). The button and the Enter key both
 * lead to submit(), which checks the input, locks the buttons, waits for adminLogin() and then has
 * the frame redraw. Page and frame are guarded separately, because the page may be replaced while
 * the frame lives on.
 */
#include "admin/signin/admin_signin_page.h"
#include "admin/admin_login.h"
#include "admin/admin_session.h"
#include "model/errors.h"
#include "shell/frame/frame_state.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace kestrel {

namespace {

// Adds a caption and its edit to the box and returns the edit. The short name is what assistive
// technology announces; the full label with its input rules becomes the description.
QLineEdit* field(QBoxLayout* box, QWidget* parent, const QString& label, const QString& name, bool secret)
{
    auto* caption = new QLabel(label, parent);
    theme::setTone(caption, "hint");
    auto* edit = new QLineEdit(parent);
    // Ties the caption to its edit, so that focus shortcuts and screen readers connect the two.
    caption->setBuddy(edit);
    edit->setAccessibleName(name);
    edit->setAccessibleDescription(label);
    if (secret) {
        edit->setEchoMode(QLineEdit::Password);
        // No completion or input-method history for secrets.
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    }
    box->addWidget(caption);
    box->addWidget(edit);
    return edit;
}

}  // namespace

AdminSignInPage::AdminSignInPage(FrameState& state, QWidget* parent) : ScrollingPage(state, parent)
{
    setObjectName(QStringLiteral("adminSignInPage"));
    QVBoxLayout* col = column();
    col->setSpacing(10);

    auto* caption = new QLabel(QStringLiteral("ADMINISTRATOR AUTHENTICATION"), columnWidget());
    theme::setTone(caption, "caption");
    col->addWidget(caption);
    m_title = new QLabel(columnWidget());
    m_title->setObjectName(QStringLiteral("adminSignInTitle"));
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    m_title->setFont(titleFont);
    col->addWidget(m_title);
    m_explanation = new QLabel(columnWidget());
    m_explanation->setObjectName(QStringLiteral("adminSignInExplanation"));
    m_explanation->setWordWrap(true);
    theme::setTone(m_explanation, "muted");
    col->addWidget(m_explanation);
    col->addSpacing(12);

    m_form = new QWidget(columnWidget());
    m_form->setObjectName(QStringLiteral("adminSignInForm"));
    m_form->setFixedWidth(kFormWidth);
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(6);
    m_name = field(form, m_form, QStringLiteral("管理员账号（3–32 位英文、数字或下划线）"), QStringLiteral("管理员账号"),
                   false);
    form->addSpacing(8);
    m_password = field(form, m_form, QStringLiteral("管理员密码（至少 8 位）"), QStringLiteral("管理员密码"), true);
    // Caption and edit of the confirmation share a box of their own, top margin included, so that
    // applyMode() can show or hide them in one step.
    m_confirmBox = new QWidget(m_form);
    auto* confirmCol = new QVBoxLayout(m_confirmBox);
    confirmCol->setContentsMargins(0, 8, 0, 0);
    confirmCol->setSpacing(6);
    m_confirm = field(confirmCol, m_confirmBox, QStringLiteral("确认管理员密码"), QStringLiteral("确认管理员密码"), true);
    form->addWidget(m_confirmBox);
    form->addSpacing(10);

    auto* row = new QHBoxLayout;
    m_toggle = new QPushButton(m_form);
    m_toggle->setObjectName(QStringLiteral("adminModeToggle"));
    m_toggle->setProperty("flat", true);
    row->addWidget(m_toggle);
    row->addStretch(1);
    form->addLayout(row);
    m_submit = new QPushButton(m_form);
    m_submit->setObjectName(QStringLiteral("adminSubmit"));
    m_submit->setProperty("primary", true);
    m_submit->setMinimumHeight(42);
    m_submit->setIcon(icons::icon(QStringLiteral("admin_panel_settings"), theme::background, 18));
    form->addWidget(m_submit);
    for (QPushButton* button : {m_toggle, m_submit}) {
        // Enter is routed by the returnPressed connections below; neither button should also react
        // to it as a dialog's default.
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
    }
    col->addWidget(m_form, 0, Qt::AlignLeft);
    col->addStretch(1);

    connect(m_toggle, &QPushButton::clicked, this, [this] { setSetupMode(!m_setup); });
    auto press = [this] { submit(); };
    connect(m_submit, &QPushButton::clicked, this, press);
    connect(m_name, &QLineEdit::returnPressed, m_password, qOverload<>(&QWidget::setFocus));
    // Enter moves on to the confirmation when creating an account, but submits directly when
    // signing in, where that field is hidden.
    connect(m_password, &QLineEdit::returnPressed, this, [this, press] {
        if (m_setup)
            m_confirm->setFocus();
        else
            press();
    });
    connect(m_confirm, &QLineEdit::returnPressed, this, press);
    // Title, explanation and both buttons have no text until this runs.
    applyMode();
}

void AdminSignInPage::setSetupMode(bool setup)
{
    m_setup = setup;
    // Only the confirmation goes: name and password carry over between the forms.
    m_confirm->clear();
    applyMode();
}

// Depends on m_setup alone and may be repeated freely. It leaves the input fields' contents
// untouched.
void AdminSignInPage::applyMode()
{
    m_title->setText(m_setup ? QStringLiteral("初始化管理员账号") : QStringLiteral("管理员登录"));
    m_explanation->setText(m_setup ? QStringLiteral("仅首次使用时创建管理员账号。创建后旧版内置令牌会自动失效。")
                                   : QStringLiteral("后台操作需要管理员账号登录。关闭程序后会自动退出后台会话。"));
    setShown(m_confirmBox, m_setup);
    m_toggle->setText(m_setup ? QStringLiteral("返回管理员登录") : QStringLiteral("首次使用？初始化管理员"));
    m_submit->setText(m_setup ? QStringLiteral("创建并登录") : QStringLiteral("登录后台"));
}

// The input fields stay enabled during a request. What is typed meanwhile doesn't reach it, as
// submit() has already passed its values on.
void AdminSignInPage::setRunning(bool running)
{
    m_running = running;
    // One sign-in at a time: a second press would mint a second token.
    m_submit->setEnabled(!running);
    m_toggle->setEnabled(!running);
}

QCoro::Task<void> AdminSignInPage::submit()
{
    // Enter in a field reaches submit() even while the button is disabled, so the flag has to be
    // tested here as well.
    if (m_running)
        co_return;
    // Copied because the messages after the wait must match the form that was sent, and the page
    // holding m_setup may be gone by then.
    const bool setup = m_setup;
    if (!adminSignInAcceptable(m_name->text(), m_password->text(), m_confirm->text(), setup)) {
        m_state.showMessage(QStringLiteral("请填写合规账号、至少 8 位密码，并确认两次密码一致。"));
        co_return;
    }
    QPointer<AdminSignInPage> self(this);
    QPointer<FrameState> state(&m_state);
    // A copy on the coroutine's own frame, independent of the frame state during the wait.
    const Services svc = m_state.services;
    setRunning(true);
    // Keeps an exception of whatever type beyond the catch block, so that the form is unlocked on
    // success and failure alike before anything is reported.
    std::exception_ptr failure;
    try {
        // Spaces around the name are dropped, while the password goes out exactly as typed.
        co_await adminLogin(svc.admin, svc.catalog, m_name->text().trimmed(), m_password->text(), setup);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        setRunning(false);
        // After a failure the passwords stay for another try; after a success they don't linger in
        // the fields.
        if (!failure) {
            m_password->clear();
            m_confirm->clear();
        }
    }
    // Tests the frame, not the page: the outcome is still reported when only the page has gone.
    if (!state || !state->shown())
        co_return;
    if (failure) {
        state->showMessage((setup ? QStringLiteral("初始化失败：") : QStringLiteral("管理员登录失败：")) +
                           errorText(failure));
        co_return;
    }
    // The redraw may replace this page, so from here on only local variables are used.
    state->redraw();
    state->showMessage(setup ? QStringLiteral("管理员账号已创建并登录。") : QStringLiteral("管理员登录成功。"));
}

}  // namespace kestrel
