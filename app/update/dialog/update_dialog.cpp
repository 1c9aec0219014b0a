/*
 * Shows an offered release and reflects the progress of its update, without downloading anything
 * itself. The buttons emit laterRequested and updateRequested, and the owner answers through
 * setUpdating, setProgress and setStatus. Those setters store one value and call refresh(), which
 * derives the widgets' state from the stored fields, so their order does not matter for the final
 * picture. Closing goes through decline(), because reject() is overridden to do nothing and
 * closeEvent refuses until m_declined is set.
 */
#include "update/dialog/update_dialog.h"

#include "update/update_texts.h"
#include "widgets/icons.h"
#include "widgets/spinner.h"
#include "widgets/theme.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace kestrel {

namespace {
constexpr int kDialogWidth = 440;
// The bar counts in thousandths, so a fraction of 0.25 becomes the value 250.
constexpr int kBarSteps = 1000;

void scaleFont(QLabel* label, double factor)
{
    QFont f = label->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * factor);
    label->setFont(f);
}
}  // namespace

UpdateDialog::UpdateDialog(const QString& version, const QString& notes, bool required, QWidget* parent)
    : QDialog(parent), m_required(required), m_status(updateOfferStatus(version))
{
    setObjectName(QStringLiteral("updateDialog"));
    setWindowTitle(QStringLiteral("发现客户端新版"));
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setFixedWidth(kDialogWidth);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 22, 24, 20);
    col->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("发现客户端新版"), this);
    scaleFont(title, 1.3);
    col->addWidget(title);

    m_version = new QLabel(QStringLiteral("v") + version, this);
    m_version->setObjectName(QStringLiteral("updateVersion"));
    scaleFont(m_version, 1.9);
    theme::setTone(m_version, "accent");
    col->addWidget(m_version);

    m_notes = new QLabel(notes, this);
    m_notes->setWordWrap(true);
    // The notes are shown literally: markup in them appears as text and is not rendered.
    m_notes->setTextFormat(Qt::PlainText);
    m_notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    theme::setTone(m_notes, "muted");
    // Empty notes would otherwise leave a blank label in the column.
    setShown(m_notes, !notes.isEmpty());
    col->addWidget(m_notes);
    col->addSpacing(6);

    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName(QStringLiteral("下载进度"));
    col->addWidget(m_bar);

    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(QStringLiteral("updateStatus"));
    m_statusLine->setWordWrap(true);
    m_statusLine->setTextFormat(Qt::PlainText);
    m_statusLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    theme::setTone(m_statusLine, "small");
    col->addWidget(m_statusLine);
    col->addSpacing(8);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_later = new QPushButton(QStringLiteral("稍后更新"), this);
    m_later->setProperty("flat", true);
    row->addWidget(m_later);
    m_spinner = new Spinner(16, this);
    m_spinner->setAccessibleName(QStringLiteral("正在更新"));
    row->addWidget(m_spinner);
    m_update = new QPushButton(this);
    m_update->setProperty("primary", true);
    m_update->setMinimumHeight(38);
    row->addWidget(m_update);
    col->addLayout(row);

    for (QPushButton* button : {m_later, m_update}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setCursor(Qt::PointingHandCursor);
    }
    connect(m_later, &QPushButton::clicked, this, [this] {
        // The button is hidden during an update, but a click sent from code could still arrive,
        // and declining then would close the dialog under a running download.
        if (m_updating)
            return;
        decline();
        // Emitted after the dialog has closed, since the listener in the update flow may end the
        // client when the offer was required.
        emit laterRequested();
    });
    connect(m_update, &QPushButton::clicked, this, [this] {
        if (!m_updating)
            emit updateRequested();
    });
    refresh();
}

// Works in one direction, so a later optional offer cannot relax a required one. The refresh is
// needed because the status line's text depends on m_required.
void UpdateDialog::makeRequired()
{
    if (m_required)
        return;
    m_required = true;
    refresh();
}

void UpdateDialog::setUpdating(bool updating)
{
    m_updating = updating;
    refresh();
}

void UpdateDialog::setProgress(std::optional<double> progress)
{
    m_progress = progress;
    refresh();
}

void UpdateDialog::setStatus(const QString& status)
{
    m_status = status;
    refresh();
}

// Calls QDialog::done directly, as the overridden reject() would leave the dialog open. The flag
// is set first so that closeEvent no longer refuses a close event.
void UpdateDialog::decline()
{
    m_declined = true;
    QDialog::done(QDialog::Rejected);
}

void UpdateDialog::closeEvent(QCloseEvent* event)
{
    if (!m_declined)
        event->ignore();
}

void UpdateDialog::refresh()
{
    setShown(m_bar, m_updating);
    if (m_progress) {
        m_bar->setRange(0, kBarSteps);
        // Clamped because the fraction comes from the caller: 1.2 would give 1200, which lies
        // outside the bar's range.
        m_bar->setValue(int(std::clamp(*m_progress, 0.0, 1.0) * kBarSteps));
    } else {
        m_bar->setRange(0, 0);  // moves without a value
    }
    m_statusLine->setText(updateStatusLine(m_status, m_required, m_updating));
    setShown(m_later, !m_updating);
    setShown(m_spinner, m_updating);
    m_update->setEnabled(!m_updating);
    if (m_updating) {
        m_update->setIcon(QIcon());
        m_update->setText(QStringLiteral("正在更新"));
    } else {
        m_update->setIcon(icons::icon(QStringLiteral("system_update"), theme::background, 18));
        m_update->setText(QStringLiteral("立即更新"));
    }
    // Wrapped labels need more height as their text grows, so the height is computed again for the
    // fixed width after each change. Without this a long error message could be cut off.
    if (QLayout* box = layout())
        setFixedHeight(box->hasHeightForWidth() ? box->totalHeightForWidth(kDialogWidth)
                                                : box->totalSizeHint().height());
}

}  // namespace kestrel
