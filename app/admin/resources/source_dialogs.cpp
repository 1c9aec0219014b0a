/*
 * Asks for a source's name or for consent to delete it, and sends the matching request through
 * ResourceAdmin. The free functions at the end are the entry points: each checks that the frame is
 * shown, creates a dialog over its window and waits for it. Inside a dialog, submit() sets the
 * busy flag, waits for the request, and then either accepts or reports the error through the frame
 * and stays open for another try. Dialog and frame are both watched by guarded pointers, since
 * either may be gone when the answer comes.
 */
#include "admin/resources/source_dialogs.h"
#include "admin/resource_admin.h"
#include "catalog/catalog.h"
#include "shell/frame/dialogs.h"
#include "shell/frame/frame_state.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace kestrel {

namespace {

// Installs the column as the dialog's layout and returns it for the caller to fill. Call it once
// per dialog, as a widget takes only one layout.
QVBoxLayout* titled(QDialog* dialog, const QString& title)
{
    dialog->setWindowTitle(title);
    auto* col = new QVBoxLayout(dialog);
    col->setContentsMargins(24, 20, 24, 18);
    col->setSpacing(14);
    auto* heading = boldLabel(title, 1.3, dialog);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    col->addWidget(heading);
    return col;
}

// Stays enabled while a request is out. Cancelling closes the dialog but doesn't recall the
// request.
QPushButton* cancelButton(QDialog* dialog)
{
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setProperty("flat", true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return cancel;
}

}  // namespace

QString deleteSourceText(const QString& name, int packCount)
{
    return QStringLiteral("删除“%1”会同时从公开目录移除其下 %2 个商品。云端原始文件不会自动删除。")
        .arg(name)
        .arg(packCount);
}

// Whether m_source holds a value decides everything that differs: object name, title, initial
// text, button label and the request that submit() sends. The body reads the member because the
// parameter has been moved from.
SourceNameDialog::SourceNameDialog(FrameState& state, ResourceAdmin& resources, std::optional<Source> source,
                                   QWidget* parent)
    : QDialog(parent), m_state(state), m_resources(resources), m_source(std::move(source))
{
    setObjectName(m_source ? QStringLiteral("editSourceDialog") : QStringLiteral("newSourceDialog"));
    QVBoxLayout* col = titled(this, m_source ? QStringLiteral("编辑来源平台") : QStringLiteral("新增来源平台"));
    auto* label = new QLabel(QStringLiteral("平台名称"), this);
    theme::setTone(label, "hint");
    col->addWidget(label);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("sourceName"));
    m_name->setAccessibleName(QStringLiteral("平台名称"));
    m_name->setPlaceholderText(QStringLiteral("平台名称"));
    m_name->setFixedWidth(350);
    if (m_source)
        m_name->setText(m_source->name);
    col->addWidget(m_name);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancelButton(this));
    m_confirm = new QPushButton(m_source ? QStringLiteral("保存") : QStringLiteral("创建"), this);
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    m_confirm->setProperty("primary", true);
    row->addWidget(m_confirm);
    col->addLayout(row);
    connect(m_confirm, &QPushButton::clicked, this, [this] { submit(); });
    connect(m_name, &QLineEdit::returnPressed, this, [this] { submit(); });
}

QCoro::Task<void> SourceNameDialog::submit()
{
    // A name of nothing but spaces counts as empty and ends here without a message or a request.
    if (m_busy || m_name->text().trimmed().isEmpty())
        co_return;
    // Set before the first wait, so that a second press arriving during the request finds it and
    // returns.
    m_busy = true;
    QPointer<SourceNameDialog> self(this);
    QPointer<FrameState> state(&m_state);
    const QString name = m_name->text();
    std::optional<QString> failure;
    bool done = false;
    try {
        if (m_source)
            done = co_await m_resources.renameSourceRemote(m_source->id, name);
        else
            done = co_await m_resources.createSource(name);
    } catch (const std::exception& error) {
        failure = m_source ? sourceRenameFailedText(error) : sourceCreateFailedText(error);
    }
    // The dialog may have been closed and deleted during the wait; its members exist only past
    // this check.
    if (!self)
        co_return;
    // Cleared before the failure is shown, so that the user can correct the name and press again.
    m_busy = false;
    if (failure) {
        if (state)
            state->showMessage(*failure);
        co_return;
    }
    // A request can end without an exception and still return false. The dialog then stays open,
    // and no message is shown from here.
    if (done)
        accept();
}

DeleteSourceDialog::DeleteSourceDialog(FrameState& state, ResourceAdmin& resources, Source source, int packCount,
                                       QWidget* parent)
    : QDialog(parent), m_state(state), m_resources(resources), m_source(std::move(source))
{
    setObjectName(QStringLiteral("deleteSourceDialog"));
    setMinimumWidth(380);
    QVBoxLayout* col = titled(this, QStringLiteral("删除平台？"));
    m_text = new QLabel(deleteSourceText(m_source.name, packCount), this);
    m_text->setObjectName(QStringLiteral("dialogText"));
    // The text contains a source name, which is free input. As plain text, markup in it appears
    // literally.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    theme::setTone(m_text, "muted");
    col->addWidget(m_text);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancelButton(this));
    m_confirm = new QPushButton(QStringLiteral("删除平台和商品"), this);
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    m_confirm->setProperty("tonal", true);
    row->addWidget(m_confirm);
    col->addLayout(row);
    connect(m_confirm, &QPushButton::clicked, this, [this] { submit(); });
}

// Works like the submit() of the name dialog, except that the request returns no result: the
// absence of an exception is the success.
QCoro::Task<void> DeleteSourceDialog::submit()
{
    if (m_busy)
        co_return;
    m_busy = true;
    QPointer<DeleteSourceDialog> self(this);
    QPointer<FrameState> state(&m_state);
    // Kept as text beyond the catch block, so that the check for a deleted dialog comes before
    // anything is reported.
    std::optional<QString> failure;
    try {
        co_await m_resources.deleteSourceRemote(m_source.id);
    } catch (const std::exception& error) {
        failure = sourceDeleteFailedText(error);
    }
    if (!self)
        co_return;
    m_busy = false;
    if (failure) {
        if (state)
            state->showMessage(*failure);
        co_return;
    }
    accept();
}

QCoro::Task<void> newSource(FrameState& state, ResourceAdmin& resources)
{
    if (!state.shown())
        co_return;
    // An empty optional puts the dialog into its creating mode.
    co_await showDialog(new SourceNameDialog(state, resources, std::nullopt, state.view()->window()));
}

QCoro::Task<void> editSource(FrameState& state, ResourceAdmin& resources, Source source)
{
    if (!state.shown())
        co_return;
    co_await showDialog(new SourceNameDialog(state, resources, std::move(source), state.view()->window()));
}

// The source comes by value because the coroutine outlives the click that started it.
QCoro::Task<void> confirmDeleteSource(FrameState& state, ResourceAdmin& resources, Source source)
{
    if (!state.shown())
        co_return;
    // Has to be counted before the next statement, which moves source away. Inside that call the
    // order of the arguments would not be guaranteed.
    const int count = state.services.catalog.sourcePackCount(source);
    co_await showDialog(new DeleteSourceDialog(state, resources, std::move(source), count, state.view()->window()));
}

}  // namespace kestrel
