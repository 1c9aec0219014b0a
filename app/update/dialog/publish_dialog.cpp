/*
 * Builds the form in which an administrator describes a release, and sends it off.
 * publishUpdateAction opens the form, and its publish button emits publishRequested, which starts
 * submitPublish. That coroutine copies the fields into a ReleaseDraft, marks the dialog busy and
 * waits for publishUpdate. A failure leaves the form open for another try, while success closes
 * it. The frame or the dialog may go away during the wait, so both are held through QPointer and
 * tested again afterwards.
 */
#include "update/dialog/publish_dialog.h"
#include "build_settings.h"
#include "model/errors.h"
#include "shell/frame/dialogs.h"
#include "shell/frame/frame_state.h"
#include "widgets/spinner.h"
#include "widgets/theme.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>

namespace kestrel {

namespace {

constexpr int kDialogWidth = 480;

QLabel* fieldLabel(QBoxLayout* col, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    theme::setTone(label, "hint");
    col->addWidget(label);
    return label;
}

// The label becomes the field's buddy and its text doubles as the accessible name, so a screen
// reader announces the same words that are seen on screen.
QLineEdit* lineField(QBoxLayout* col, const QString& text, QWidget* parent)
{
    QLabel* label = fieldLabel(col, text, parent);
    auto* edit = new QLineEdit(parent);
    label->setBuddy(edit);
    edit->setAccessibleName(text);
    col->addWidget(edit);
    return edit;
}

}  // namespace

PublishUpdateDialog::PublishUpdateDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("publishUpdateDialog"));
    setFixedWidth(kDialogWidth);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 22, 24, 20);
    col->setSpacing(6);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("publishTitle"));
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    // The title scales with the platform's font instead of using a fixed size: a 10 pt default
    // gives 13 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    m_title->setFont(titleFont);
    col->addWidget(m_title);
    col->addSpacing(10);

    QLabel* platformLabel = fieldLabel(col, QStringLiteral("发布到"), this);
    m_platform = new QComboBox(this);
    // The second argument is the item's data. choosePlatform looks it up and draft() sends it on,
    // so the visible wording can change freely but these values cannot.
    m_platform->addItem(QStringLiteral("Windows 安装包（EXE）"), QStringLiteral("windows"));
    m_platform->addItem(QStringLiteral("Android 安装包（APK）"), QStringLiteral("android"));
    m_platform->setAccessibleName(QStringLiteral("发布到"));
    platformLabel->setBuddy(m_platform);
    col->addWidget(m_platform);

    // The checkbox and its explanation share one container, so applyPlatform can show or hide both
    // with a single call.
    m_mandatoryBox = new QWidget(this);
    auto* mandatoryCol = new QVBoxLayout(m_mandatoryBox);
    mandatoryCol->setContentsMargins(0, 8, 0, 0);
    mandatoryCol->setSpacing(2);
    m_mandatory = new QCheckBox(QStringLiteral("强制更新"), m_mandatoryBox);
    mandatoryCol->addWidget(m_mandatory);
    m_mandatoryLine = new QLabel(QStringLiteral("旧版安卓端必须安装新版后才能继续获取资源。"), m_mandatoryBox);
    m_mandatoryLine->setWordWrap(true);
    theme::setTone(m_mandatoryLine, "small");
    mandatoryCol->addWidget(m_mandatoryLine);
    col->addWidget(m_mandatoryBox);
    col->addSpacing(6);

    m_version = lineField(col, QStringLiteral("版本号，例如 0.10.0"), this);
    m_version->setText(QString::fromUtf8(build::clientVersion));
    col->addSpacing(6);
    m_address = lineField(col, QStringLiteral("公开下载链接（HTTPS）"), this);
    col->addSpacing(6);
    m_digest = lineField(col, QStringLiteral("安装包 SHA-256 校验值（64 位）"), this);
    col->addSpacing(6);
    m_signature = lineField(col, QStringLiteral("安装包签名（.sig 文件的内容）"), this);
    col->addSpacing(6);
    QLabel* notesLabel = fieldLabel(col, QStringLiteral("更新说明"), this);
    m_notes = new QPlainTextEdit(this);
    m_notes->setAccessibleName(QStringLiteral("更新说明"));
    // Tab moves on to the next control instead of typing a tab character into the notes.
    m_notes->setTabChangesFocus(true);
    notesLabel->setBuddy(m_notes);
    // Three lines high.
    const QFontMetrics fm(m_notes->font());
    // With a line spacing of 17 and a document margin of 4 this gives 51 + 8 + 4 = 63 pixels.
    m_notes->setFixedHeight(fm.lineSpacing() * 3 + 2 * int(m_notes->document()->documentMargin()) + 4);
    col->addWidget(m_notes);
    col->addSpacing(12);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setProperty("flat", true);
    row->addWidget(m_cancel);
    m_spinner = new Spinner(16, this);
    m_spinner->setAccessibleName(QStringLiteral("正在发布"));
    m_spinner->hide();
    row->addWidget(m_spinner);
    m_publish = new QPushButton(QStringLiteral("发布"), this);
    m_publish->setProperty("primary", true);
    row->addWidget(m_publish);
    col->addLayout(row);
    for (QPushButton* button : {m_cancel, m_publish}) {
        // Push buttons in a QDialog are auto-default, so without this Enter in a line field could
        // press one of them and publish or cancel by accident.
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
    }

    // Connected after the items are added: the first addItem moves the index from -1 to 0, and the
    // handler would then run before m_mandatory exists.
    connect(m_platform, &QComboBox::currentIndexChanged, this,
            [this](int index) { choosePlatform(m_platform->itemData(index).toString()); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_publish, &QPushButton::clicked, this, [this] {
        if (!m_busy)
            emit publishRequested();
    });
    // No index change has reached the handler yet, so the title and the hidden mandatory box for
    // the initial "windows" value are set here.
    applyPlatform();
}

void PublishUpdateDialog::choosePlatform(const QString& platform)
{
    m_platformValue = platform.isEmpty() ? QStringLiteral("windows") : platform;
    // Only an Android release can be mandatory.
    if (m_platformValue != QLatin1String("android"))
        m_mandatory->setChecked(false);
    // Setting the index emits currentIndexChanged, which calls this method again with the same
    // value. The second call finds the index already in place, so the recursion stops there.
    const int index = m_platform->findData(m_platformValue);
    if (index >= 0 && index != m_platform->currentIndex())
        m_platform->setCurrentIndex(index);
    applyPlatform();
}

void PublishUpdateDialog::applyPlatform()
{
    const bool android = m_platformValue == QLatin1String("android");
    const QString title = android ? QStringLiteral("发布 Android APK 更新") : QStringLiteral("发布 Windows 客户端更新");
    setWindowTitle(title);
    m_title->setText(title);
    setShown(m_mandatoryBox, android);
    // The width is fixed, so only the height follows the mandatory box as it comes and goes.
    adjustSize();
}

// Takes a snapshot of the form. Surrounding spaces and line breaks from pasting are trimmed, but
// nothing is validated here.
ReleaseDraft PublishUpdateDialog::draft() const
{
    ReleaseDraft draft;
    draft.version = m_version->text().trimmed();
    draft.releaseUrl = m_address->text().trimmed();
    draft.notes = m_notes->toPlainText().trimmed();
    draft.mandatory = m_mandatory->isChecked();
    draft.platform = m_platformValue;
    draft.sha256 = m_digest->text().trimmed();
    draft.signature = m_signature->text().trimmed();
    return draft;
}

// Blocks a second publish and shows the spinner. Cancel stays usable, so the dialog can be closed
// while the request is still running.
void PublishUpdateDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_publish->setEnabled(!busy);
    setShown(m_spinner, busy);
}

namespace {

// The pointers are taken by value because the coroutine outlives the signal handler that starts
// it; references to the handler's captures could dangle after the first wait.
QCoro::Task<void> submitPublish(QPointer<FrameState> state, QPointer<PublishUpdateDialog> dialog)
{
    if (!state || !dialog || dialog->busy())
        co_return;
    // Copied before the wait, so later edits in the form change neither the request nor the
    // platform named in the success message.
    const ReleaseDraft draft = dialog->draft();
    AdminCalls& calls = state->services.adminCalls;
    dialog->setBusy(true);
    // The exception is stored so that the outcome is handled after the try block, where both
    // pointers are tested afresh.
    std::exception_ptr failure;
    try {
        co_await publishUpdate(calls, draft);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The typed values stay in the form, and publishing is enabled again for a retry.
        if (dialog)
            dialog->setBusy(false);
        if (state && state->shown())
            state->showMessage(QStringLiteral("发布失败：") + errorText(failure));
        co_return;
    }
    if (dialog)
        dialog->accept();
    if (state && state->shown())
        state->showMessage(draft.platform == QLatin1String("android") ? QStringLiteral("Android 更新提示已发布。")
                                                                       : QStringLiteral("Windows 更新提示已发布。"));
}

QCoro::Task<void> openPublishDialog(FrameState& state)
{
    auto* dialog = new PublishUpdateDialog(state.view());
    QPointer<FrameState> self(&state);
    QPointer<PublishUpdateDialog> guard(dialog);
    // The frame is the connection's context, so the connection ends with it. The guard lets
    // submitPublish notice a dialog that has been deleted.
    QObject::connect(dialog, &PublishUpdateDialog::publishRequested, &state,
                     [self, guard] { submitPublish(self, guard); });
    co_await showDialog(dialog);
}

}  // namespace

void publishUpdateAction(FrameState& state)
{
    if (state.shown())
        openPublishDialog(state);
}

}  // namespace kestrel
