/*
 * Collects share links in a modal dialog and turns them into file entries for the resource editor.
 * check() splits the pasted text into links, asks the gateway about them one after another and
 * stores the entries only when the whole batch succeeded; setChecking() locks the form for that
 * time. chooseNetdiskFiles() wraps the dialog for callers and hands out the stored entries after
 * an accept. The check suspends at each request, so the dialog may be gone when it resumes, and
 * members are touched again only after that has been ruled out.
 */
#include "admin/editor/netdisk_link_dialog.h"
#include "admin/resource_admin.h"
#include "admin/upload_suggestions.h"
#include "model/errors.h"
#include "shell/frame/dialogs.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QUrlQuery>

namespace kestrel {

namespace {

constexpr int kDialogWidth = 480;
// The upper limit for one batch: 20 links pass, 21 are refused. The message in check() spells the
// number out, so change both together.
constexpr int kMaxLinks = 20;

// A link that carries its own non-empty code sends none of the field's.
bool carriesCode(const QString& link)
{
    // A missing code and an empty one both read as empty: "…?code=ab12" gives true, "…?code=" and
    // a link without a query give false, and the last two then use the code typed in the field.
    const QUrl url(link);
    return !QUrlQuery(url).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).isEmpty();
}

}  // namespace

NetdiskLinkDialog::NetdiskLinkDialog(ResourceAdmin& admin, QString host, QWidget* parent)
    : QDialog(parent), m_admin(admin), m_host(std::move(host))
{
    setObjectName(QStringLiteral("netdiskLinkDialog"));
    setWindowTitle(QStringLiteral("添加小飞机网盘文件（测试）"));
    setFixedWidth(kDialogWidth);
    // Its fields drawn like the editor's beneath it.
    setStyleSheet(QStringLiteral("#netdiskLinkDialog QLineEdit, #netdiskLinkDialog QPlainTextEdit { background: %1; "
                                 "color: %2; border: 1px solid %3; border-radius: 10px; padding: 6px 10px; }")
                      .arg(theme::css(theme::background), theme::css(theme::text), theme::css(theme::line)));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 20, 24, 18);
    col->setSpacing(8);
    auto* heading = boldLabel(windowTitle(), 1.3, this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    col->addWidget(heading);
    auto* intro = new QLabel(QStringLiteral("可以一次粘贴多个单文件分享链接（每行一个）；7z 分卷会自动按顺序排列。"
                                            "不同提取码请包含在各自链接中。"),
                             this);
    intro->setWordWrap(true);
    theme::setTone(intro, "muted");
    col->addWidget(intro);

    auto* linkLabel = new QLabel(QStringLiteral("分享链接"), this);
    theme::setTone(linkLabel, "hint");
    col->addWidget(linkLabel);
    m_links = new QPlainTextEdit(this);
    m_links->setObjectName(QStringLiteral("shareLinks"));
    m_links->setAccessibleName(QStringLiteral("分享链接"));
    m_links->setPlaceholderText(QStringLiteral("https://") + m_host + QStringLiteral("/s/…"));
    // Tab moves on to the code field instead of being typed between the links.
    m_links->setTabChangesFocus(true);
    const QFontMetrics fm(m_links->font());
    // The document's margin counts above and below the text, plus 4 pixels for the frame: a margin
    // of 4 gives 2 * 4 + 4 = 12. The field then grows between two and five text lines.
    const int margin = 2 * int(m_links->document()->documentMargin()) + 4;
    m_links->setMinimumHeight(fm.lineSpacing() * 2 + margin);
    m_links->setMaximumHeight(fm.lineSpacing() * 5 + margin);
    linkLabel->setBuddy(m_links);
    col->addWidget(m_links);

    auto* codeLabel = new QLabel(QStringLiteral("提取码（链接已带 code 时可留空）"), this);
    theme::setTone(codeLabel, "hint");
    col->addWidget(codeLabel);
    m_code = new QLineEdit(this);
    m_code->setObjectName(QStringLiteral("shareCode"));
    m_code->setAccessibleName(codeLabel->text());
    codeLabel->setBuddy(m_code);
    col->addWidget(m_code);

    m_progressRow = new QWidget(this);
    auto* progressCol = new QVBoxLayout(m_progressRow);
    progressCol->setContentsMargins(0, 4, 0, 0);
    m_progress = new QLabel(m_progressRow);
    m_progress->setObjectName(QStringLiteral("linkProgress"));
    progressCol->addWidget(m_progress);
    m_bar = new QProgressBar(m_progressRow);
    m_bar->setRange(0, 0);  // indeterminate
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(4);
    progressCol->addWidget(m_bar);
    col->addWidget(m_progressRow);
    setShown(m_progressRow, false);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("linkError"));
    // The text can come from a caught exception; as plain text, markup in it is shown literally
    // instead of being rendered.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #FFB347;"));
    col->addWidget(m_error);
    setShown(m_error, false);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setProperty("flat", true);
    m_check = new QPushButton(QStringLiteral("检测并添加"), this);
    m_check->setObjectName(QStringLiteral("checkLinks"));
    m_check->setProperty("primary", true);
    for (QPushButton* b : {m_cancel, m_check}) {
        // Without this a dialog's push buttons are auto-default, and Enter in the code field would
        // press one of them.
        b->setAutoDefault(false);
        b->setCursor(Qt::PointingHandCursor);
        row->addWidget(b);
    }
    col->addLayout(row);
    // Wide enough for its busy text.
    m_check->setMinimumWidth(m_check->fontMetrics().horizontalAdvance(QStringLiteral("正在验证文件与续传…")) + 32);
    // The button is disabled during a check as well; a close by any other route is noticed in
    // check() through its guarded pointer.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (!m_checking)
            reject();
    });
    connect(m_check, &QPushButton::clicked, this, [this] { check(); });
}

// Switches the form between editing and checking. Each call with true needs one with false before
// the dialog can be used again, so both the failure and the success path of check() make it.
void NetdiskLinkDialog::setChecking(bool checking)
{
    m_checking = checking;
    for (QWidget* w : std::initializer_list<QWidget*>{m_links, m_code, m_cancel, m_check})
        w->setEnabled(!checking);
    m_check->setText(checking ? QStringLiteral("正在验证文件与续传…") : QStringLiteral("检测并添加"));
    setShown(m_progressRow, checking);
}

void NetdiskLinkDialog::showError(const QString& text)
{
    m_error->setText(text);
    setShown(m_error, !text.isEmpty());
}

QCoro::Task<void> NetdiskLinkDialog::check()
{
    // check() is public and can be called without the button, so the flag, not the disabled
    // button, is what keeps two batches from running at once.
    if (m_checking)
        co_return;
    // Links and code are copied into the coroutine before its first suspension, so the whole batch
    // works on the text as it was when the check began.
    const QStringList links = shareLinks(m_links->toPlainText(), m_host);
    const QString code = m_code->text().trimmed();
    if (links.isEmpty()) {
        showError(QStringLiteral("请粘贴有效的小飞机网盘分享链接。"));
        co_return;
    }
    if (links.size() > kMaxLinks) {
        showError(QStringLiteral("一次最多检测 20 个链接，请分批添加。"));
        co_return;
    }
    setChecking(true);
    showError(QString());
    // The guard turns null when the dialog is destroyed, while the coroutine itself lives on until
    // its pending request returns.
    QPointer<NetdiskLinkDialog> self(this);
    ResourceAdmin& admin = m_admin;
    std::vector<Json> found;
    QString failure;
    for (qsizetype i = 0; i < links.size(); ++i) {
        // Safe to reach through the guard: the first round runs before any suspension, later ones
        // only after the test below. The count shown starts at 1, so the first of three links
        // reads "1 / 3".
        self->m_progress->setText(QStringLiteral("正在检测 %1 / %2").arg(i + 1).arg(links.size()));
        const Json sent = carriesCode(links[i]) ? Json("") : Json(ss(code));
        try {
            Json entry = co_await admin.inspectShare(links[i], sent);
            found.push_back(std::move(entry));
        } catch (const std::exception& error) {
            // Only recorded here, so that success and failure both pass the test for a closed
            // dialog before any widget is touched.
            failure = QStringLiteral("第 %1 个链接检测失败：").arg(i + 1) + errorText(error);
        }
        if (!self)
            co_return;  // closed meanwhile: nothing of the batch is kept
        // The first failure ends the batch: if the third of five links fails, the last two are not
        // asked and the two entries already found are dropped with the local vector.
        if (!failure.isEmpty())
            break;
    }
    if (!failure.isEmpty()) {
        setChecking(false);
        showError(failure);
        co_return;
    }
    // Stored before accept(), because the caller reads entries() as soon as the dialog has
    // finished.
    m_entries = std::move(found);
    setChecking(false);
    accept();
}

QCoro::Task<std::optional<std::vector<Json>>> chooseNetdiskFiles(ResourceAdmin& admin, QWidget* parent)
{
    auto* dialog = new NetdiskLinkDialog(admin, shareHost(), parent);
    // Tells after the wait whether the dialog still exists; entries() lives inside it and is
    // copied out for the caller.
    QPointer<NetdiskLinkDialog> guard(dialog);
    // A click beside it does not close it: pasted links would be lost.
    const int result = co_await showDialog(dialog, false);
    if (result != QDialog::Accepted || !guard)
        co_return std::nullopt;
    co_return guard->entries();
}

}  // namespace kestrel
