/*
 * Draws one job as a card and sends button clicks to the queue actions. Data flows one way: sync()
 * passes the job through the text and control rules of the job texts and writes the results into
 * widgets that were all created in the constructor. The last tone and control set are remembered,
 * so the icon and buttons are updated only when they differ. The card doesn't change the job
 * itself; after an action, a new call to sync() or bind() brings the result back.
 */
#include "downloads/pages/job_card.h"
#include "downloads/pages/line_widgets.h"
#include "downloads/pages/queue_actions.h"
#include "shell/frame/frame_state.h"
#include "widgets/accessibility.h"
#include "widgets/elided_text.h"
#include "widgets/icons.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace kestrel {

namespace {
// Used both for the fixed size of the icon label and for the pixmap drawn into it, so the two must
// stay equal.
constexpr int kIconSize = 30;
const QColor kOrange = QColor::fromRgba(0xFFFFB86B);  // failures and unpacking

QColor toneColor(JobTone tone)
{
    switch (tone) {
    case JobTone::Done: return theme::accent;
    case JobTone::Failed: return kOrange;
    case JobTone::Paused:
    case JobTone::Running: return theme::secondary;
    }
    // Reached only by a value outside the enumerators; such a value is coloured like a running
    // job.
    return theme::secondary;
}

QString toneIcon(JobTone tone)
{
    switch (tone) {
    case JobTone::Done: return QStringLiteral("check_circle");
    case JobTone::Failed: return QStringLiteral("error");
    case JobTone::Paused: return QStringLiteral("pause_circle");
    case JobTone::Running: return QStringLiteral("downloading");
    }
    return QStringLiteral("downloading");
}

void tint(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Scales relative to the base, so 10 pt with factor 1.08 gives 10.8 pt. The base must be sized in
// points, because pointSizeF() is -1 for a font set in pixels.
QFont scaledFont(const QFont& base, double factor, bool bold)
{
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * factor);
    f.setBold(bold);
    return f;
}
}  // namespace

// Creates every widget once and leaves the card without a job. Until bind() supplies one, the
// texts are empty, no state icon is drawn and clicks do nothing.
JobCard::JobCard(FrameState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("jobCard"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 16, 18, 14);
    row->setSpacing(14);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("stateIcon"));
    m_icon->setFixedSize(kIconSize, kIconSize);
    row->addWidget(m_icon, 0, Qt::AlignTop);

    auto* col = new QVBoxLayout;
    col->setSpacing(8);
    row->addLayout(col, 1);
    m_heading = new ElidedText(2, this);
    m_heading->setObjectName(QStringLiteral("heading"));
    m_heading->setFont(scaledFont(font(), 1.08, true));
    m_heading->setColor(theme::text);
    col->addWidget(m_heading);
    m_progress = new LineBar(theme::accent, this);
    m_progress->setObjectName(QStringLiteral("progressBar"));
    a11y::describe(m_progress, QStringLiteral("下载进度"));
    col->addWidget(m_progress);

    m_extractRow = new QWidget(this);
    m_extractRow->setObjectName(QStringLiteral("extractRow"));
    auto* extract = new QVBoxLayout(m_extractRow);
    extract->setContentsMargins(0, 0, 0, 0);
    extract->setSpacing(6);
    auto* extractLine = new QHBoxLayout;
    extractLine->setSpacing(6);
    extractLine->addWidget(iconLabel(QStringLiteral("unarchive"), kOrange, 18, m_extractRow));
    m_extractText = new TextLine(m_extractRow);
    m_extractText->setObjectName(QStringLiteral("extractText"));
    m_extractText->setColor(theme::text);
    extractLine->addWidget(m_extractText, 1);
    auto* busy = new QLabel(QStringLiteral("处理中"), m_extractRow);
    busy->setObjectName(QStringLiteral("extractLabel"));
    busy->setFont(scaledFont(font(), 0.85, true));
    tint(busy, kOrange);
    extractLine->addWidget(busy);
    extract->addLayout(extractLine);
    m_extractBar = new LineBar(kOrange, m_extractRow);
    m_extractBar->setObjectName(QStringLiteral("extractBar"));
    // Unpacking has no measured progress on this card: the bar runs without a value, and only its
    // row is shown or hidden.
    m_extractBar->setIndefinite(true);
    a11y::describe(m_extractBar, QStringLiteral("解压进度"));
    extract->addWidget(m_extractBar);
    col->addWidget(m_extractRow);

    m_status = new TextLine(this);
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setColor(theme::text);
    col->addWidget(m_status);
    m_transfer = new TextLine(this);
    m_transfer->setObjectName(QStringLiteral("transferLine"));
    m_transfer->setColor(theme::muted);
    col->addWidget(m_transfer);
    m_error = new ElidedText(3, this);
    m_error->setObjectName(QStringLiteral("errorLine"));
    m_error->setColor(kOrange);
    col->addWidget(m_error);

    // Must exist before the addButton() calls below, since they use it as the parent of each
    // button.
    m_controlsRow = new QWidget(this);
    auto* controls = new QHBoxLayout(m_controlsRow);
    controls->setContentsMargins(0, 4, 0, 0);
    controls->setSpacing(8);
    m_toggle = addButton(QStringLiteral("toggleButton"), QStringLiteral("暂停下载"), QStringLiteral("pause"), false);
    m_retry = addButton(QStringLiteral("retryButton"), QStringLiteral("重新下载"), QStringLiteral("refresh"), false);
    m_open = addButton(QStringLiteral("openButton"), QStringLiteral("打开文件"), QStringLiteral("folder_open"), false);
    m_deleteTask =
        addButton(QStringLiteral("deleteTaskButton"), QStringLiteral("删除任务"), QStringLiteral("delete"), true);
    m_deleteRecord =
        addButton(QStringLiteral("deleteRecordButton"), QStringLiteral("删除下载记录"), QStringLiteral("delete"), true);
    m_extractNote = new QLabel(QStringLiteral("解压进行中，请等待完成后再删除。"), m_controlsRow);
    m_extractNote->setObjectName(QStringLiteral("extractNote"));
    tint(m_extractNote, theme::muted);
    // The casts give the list a single element type, which the loop needs to deduce it from
    // buttons and a label. The order here is the order on screen; hidden controls take no space in
    // the layout.
    for (QWidget* w : {static_cast<QWidget*>(m_toggle), static_cast<QWidget*>(m_retry), static_cast<QWidget*>(m_open),
                       static_cast<QWidget*>(m_deleteTask), static_cast<QWidget*>(m_deleteRecord),
                       static_cast<QWidget*>(m_extractNote)})
        controls->addWidget(w);
    controls->addStretch(1);
    col->addWidget(m_controlsRow);

    // Each control acts on the job bound when it is clicked; the action may
    // unbind the card, so it works on its own reference.
    connect(m_toggle, &QPushButton::clicked, this, [this] {
        if (const std::shared_ptr<Job> job = m_job)
            toggleJobAction(m_state, job);
    });
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (const std::shared_ptr<Job> job = m_job)
            retryJobAction(m_state, job, parentWidget());
    });
    connect(m_deleteTask, &QPushButton::clicked, this, [this] {
        if (const std::shared_ptr<Job> job = m_job)
            deleteJobAction(m_state, job);
    });
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (const std::shared_ptr<Job> job = m_job)
            openCompletedJobAction(m_state, job);
    });
    connect(m_deleteRecord, &QPushButton::clicked, this, [this] {
        if (const std::shared_ptr<Job> job = m_job)
            deleteCompletedJobRecordAction(m_state, job);
    });
}

// Creates a button as a child of the controls row without placing it; the constructor adds it to
// the layout afterwards.
QPushButton* JobCard::addButton(const QString& name, const QString& text, const QString& icon, bool danger)
{
    auto* button = new QPushButton(text, m_controlsRow);
    button->setObjectName(name);
    button->setIcon(icons::icon(icon, danger ? theme::error : theme::text, 18));
    button->setCursor(Qt::PointingHandCursor);
    if (danger)
        button->setProperty("danger", true);
    return button;
}

// Attaches a job, or detaches the card when given null. The heading is written only here, so a
// later sync() of the same job doesn't pick up a changed title. With null, sync() returns at once:
// the widgets keep their last contents, but the buttons no longer act.
void JobCard::bind(std::shared_ptr<Job> job)
{
    m_job = std::move(job);
    // Forgetting the remembered state makes the following sync() set the icon and all controls
    // again, even if the new job happens to look like the old one.
    m_tone.reset();
    m_controls.reset();
    if (m_job)
        m_heading->setText(jobHeading(*m_job));
    sync();
}

void JobCard::setTone(JobTone tone)
{
    // An empty optional never equals a tone, so the first call after bind() always gets past this
    // check and draws the icon.
    if (m_tone == tone)
        return;
    m_tone = tone;
    m_icon->setPixmap(icons::pixmap(toneIcon(tone), toneColor(tone), kIconSize, devicePixelRatioF()));
}

// Every setter below returns early when its value is unchanged, so a tick
// that moves only the bytes repaints the bar and two lines and nothing else.
void JobCard::sync()
{
    if (!m_job)
        return;
    const Job& job = *m_job;
    setTone(jobTone(job));
    m_progress->setValue(job.progress);
    setShown(m_extractRow, job.extracting);
    // The text is refreshed only while its row is shown; when unpacking ends it keeps its last
    // value behind the hidden row.
    if (job.extracting)
        m_extractText->setText(jobExtractText(job));
    m_status->setText(jobStatusLine(job));
    const QString transfer = jobTransferLine(job);
    m_transfer->setText(transfer);
    setShown(m_transfer, !transfer.isEmpty());
    // No error and an empty error text both hide this line. The tone and the controls test only
    // whether an error is set, so an empty one still marks the job as failed.
    const QString error = job.error.value_or(QString());
    m_error->setText(error);
    setShown(m_error, !error.isEmpty());

    const JobControls controls = jobControls(job);
    // Compares all flags, including resume. Pausing a running job leaves toggle true but turns
    // resume from false to true, so the sets differ and the caption and icon switch from pause to
    // continue.
    if (m_controls == controls)
        return;
    m_controls = controls;
    setShown(m_toggle, controls.toggle);
    m_toggle->setText(controls.resume ? QStringLiteral("继续下载") : QStringLiteral("暂停下载"));
    m_toggle->setIcon(
        icons::icon(controls.resume ? QStringLiteral("play_arrow") : QStringLiteral("pause"), theme::text, 18));
    setShown(m_retry, controls.retry);
    setShown(m_deleteTask, controls.deleteTask);
    setShown(m_extractNote, controls.extractNote);
    setShown(m_open, controls.open);
    setShown(m_deleteRecord, controls.deleteRecord);
}

QString JobCard::headingText() const
{
    return m_heading->text();
}

QString JobCard::statusText() const
{
    return m_status->text();
}

QString JobCard::transferText() const
{
    // isVisibleTo(this) asks whether the line would be shown if the card were, so the answer is
    // also right for a card that is not on screen. The same holds for the two methods below.
    return m_transfer->isVisibleTo(this) ? m_transfer->text() : QString();
}

QString JobCard::errorText() const
{
    return m_error->isVisibleTo(this) ? m_error->text() : QString();
}

// Lists captions in the order of this list. The toggle reports its current caption, so a paused
// job gives "继续下载".
QStringList JobCard::visibleButtons() const
{
    QStringList shown;
    for (QPushButton* b : {m_toggle, m_retry, m_open, m_deleteTask, m_deleteRecord})
        if (b->isVisibleTo(this))
            shown << b->text();
    return shown;
}

void JobCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintCard(p, rect(), 18, theme::surface, theme::line);
}

}  // namespace kestrel
