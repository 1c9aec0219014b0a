/*
 * Builds the help centre as one scrolling column of heading, tips, ticket form and ticket list,
 * and runs the actions behind its buttons. The constructor creates the widgets and then fills
 * their texts with refresh(), which also brings the rows in line with the shared ticket service.
 * Submitting and reloading are coroutines that go through that service and report to the frame;
 * they leave the rows to refresh(). The page or the frame can go away during a wait, so each
 * coroutine guards what it uses afterwards.
 */
#include "tickets/pages/help_page.h"
#include "tickets/tickets.h"
#include "account/session.h"
#include "platform/platform.h"
#include "shell/frame/frame_state.h"
#include "tickets/help_actions.h"
#include "tickets/pages/help_tips.h"
#include "tickets/pages/ticket_row.h"
#include "tickets/pages/ticket_style.h"
#include "widgets/icons.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

namespace kestrel {

namespace {

void setTextIfChanged(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

QLabel* fieldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    theme::setTone(label, "hint");
    return label;
}

}  // namespace

HelpPage::HelpPage(FrameState& state, QWidget* parent) : ScrollingPage(state, parent)
{
    setObjectName(QStringLiteral("helpPage"));
    QWidget* inner = columnWidget();

    auto* head = new QVBoxLayout;
    head->setSpacing(8);
    head->addWidget(new Label(QStringLiteral("SELF SERVICE / SUPPORT"), inner));
    m_title = boldLabel(QString(), 1.8, inner);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    head->addWidget(m_title);
    column()->addLayout(head);

    column()->addWidget(helpTips(inner));

    m_ticketTitle = boldLabel(QString(), 1.3, inner);
    m_ticketTitle->setObjectName(QStringLiteral("ticketTitle"));
    column()->addWidget(m_ticketTitle);
    column()->addWidget(buildForm(inner));
    column()->addWidget(buildTicketSection(inner));
    column()->addStretch(1);
    // Comes last because refresh() writes to the titles, the description and the ticket section
    // created above.
    refresh();
}

QWidget* HelpPage::buildForm(QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QStringLiteral("ticketPanel"));
    theme::setCard(panel);  // its inputs sit darker than the card (application style sheet)
    auto* col = new QVBoxLayout(panel);
    col->setContentsMargins(20, 18, 20, 18);
    col->setSpacing(8);
    m_description = new QLabel(panel);
    m_description->setObjectName(QStringLiteral("ticketDescription"));
    m_description->setWordWrap(true);
    theme::setTone(m_description, "muted");
    col->addWidget(m_description);
    col->addSpacing(6);

    const QString subjectLabel = QStringLiteral("问题标题");
    col->addWidget(fieldLabel(subjectLabel, panel));
    m_subject = new QLineEdit(panel);
    m_subject->setObjectName(QStringLiteral("subjectInput"));
    m_subject->setAccessibleName(subjectLabel);
    col->addWidget(m_subject);
    col->addSpacing(4);

    const QString detailLabel = QStringLiteral("问题描述");
    col->addWidget(fieldLabel(detailLabel, panel));
    m_detail = new QPlainTextEdit(panel);
    m_detail->setObjectName(QStringLiteral("detailInput"));
    m_detail->setAccessibleName(detailLabel);
    m_detail->setTabChangesFocus(true);
    // Three lines of text.
    const QFontMetrics metrics(m_detail->font());
    // The fixed height covers the whole widget, so the three lines get the document margin above
    // and below plus 14 pixels: with a line spacing of 16 and a margin of 4 that is 48 + 8 + 14 =
    // 70.
    m_detail->setFixedHeight(metrics.lineSpacing() * 3 + 2 * int(m_detail->document()->documentMargin()) + 14);
    col->addWidget(m_detail);
    col->addSpacing(8);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_pictureButton =
        new QPushButton(icons::icon(QStringLiteral("image"), theme::accent, 18), QStringLiteral("上传问题截图"), panel);
    m_pictureButton->setObjectName(QStringLiteral("pictureButton"));
    m_removePicture = new QPushButton(ticketstyle::icon(QStringLiteral("close"), theme::muted, 18), QString(), panel);
    m_removePicture->setObjectName(QStringLiteral("removePicture"));
    m_removePicture->setProperty("flat", true);
    m_removePicture->setToolTip(QStringLiteral("移除图片"));
    m_removePicture->setAccessibleName(QStringLiteral("移除图片"));
    // Visible only while a picture is chosen; setScreenshot() switches it.
    m_removePicture->hide();
    m_submit = new QPushButton(ticketstyle::icon(QStringLiteral("send"), theme::background, 18),
                               QStringLiteral("提交工单"), panel);
    m_submit->setObjectName(QStringLiteral("submitTicket"));
    m_submit->setProperty("primary", true);
    for (QPushButton* b : {m_pictureButton, m_removePicture, m_submit}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setAutoDefault(false);
    }
    row->addWidget(m_pictureButton);
    row->addWidget(m_removePicture);
    row->addStretch(1);
    row->addWidget(m_submit);
    col->addLayout(row);

    // The returned task is dropped in these handlers. A QCoro task runs on without its handle,
    // which is why the coroutines themselves must allow for the page's end.
    connect(m_pictureButton, &QPushButton::clicked, this, [this] { choosePicture(); });
    connect(m_removePicture, &QPushButton::clicked, this, [this] { setScreenshot(std::nullopt); });
    connect(m_submit, &QPushButton::clicked, this, [this] { submit(); });
    // Enter in the subject moves on to the description and does not submit the form.
    connect(m_subject, &QLineEdit::returnPressed, m_detail, qOverload<>(&QWidget::setFocus));
    return panel;
}

QWidget* HelpPage::buildTicketSection(QWidget* parent)
{
    m_ticketSection = new QWidget(parent);
    m_ticketSection->setObjectName(QStringLiteral("myTickets"));
    auto* col = new QVBoxLayout(m_ticketSection);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    auto* heading = new QHBoxLayout;
    heading->addWidget(boldLabel(QStringLiteral("我的工单"), 1.3, m_ticketSection), 1);
    m_refresh = new QPushButton(icons::icon(QStringLiteral("refresh"), theme::accent, 18), QStringLiteral("刷新"),
                                m_ticketSection);
    m_refresh->setObjectName(QStringLiteral("refreshTickets"));
    m_refresh->setProperty("flat", true);
    m_refresh->setCursor(Qt::PointingHandCursor);
    heading->addWidget(m_refresh);
    col->addLayout(heading);
    m_rows = new QWidget(m_ticketSection);
    m_rows->setObjectName(QStringLiteral("ticketRows"));
    auto* rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    col->addWidget(m_rows);
    connect(m_refresh, &QPushButton::clicked, this, [this] { reload(); });
    return m_ticketSection;
}

void HelpPage::showEvent(QShowEvent* event)
{
    ScrollingPage::showEvent(event);
    // The page gets a show event each time the user comes back to it; the flag limits this
    // automatic load to once per page object.
    if (m_loadStarted)
        return;
    // The service is passed to the lambda below as an argument: a coroutine copies its parameters
    // into its own frame, while captures would die with the temporary lambda.
    m_loadStarted = true;
    // First shown: the list loads in the background; a failure keeps what is shown.
    [](Tickets* tickets) -> QCoro::Task<void> { co_await refreshHelpTickets(*tickets); }(&m_state.services.tickets);
}

void HelpPage::refresh()
{
    setTextIfChanged(m_title, m_state.t(QStringLiteral("help.title")));
    setTextIfChanged(m_ticketTitle, m_state.t(QStringLiteral("help.ticket_title")));
    setTextIfChanged(m_description, m_state.t(QStringLiteral("help.ticket_description")));
    syncRows();
}

QList<TicketRow*> HelpPage::rows() const
{
    QList<TicketRow*> rows;
    for (QObject* child : m_rows->children())
        if (auto* row = dynamic_cast<TicketRow*>(child))
            rows << row;
    return rows;
}

// Rebuilds the rows only when the ticket list differs from the one last drawn. A single changed
// ticket therefore replaces all rows, and an equal list keeps the present widgets.
void HelpPage::syncRows()
{
    const std::vector<RemoteTicket>& tickets = m_state.services.tickets.remoteTickets();
    // Signed out: no list, whatever a late answer may still bring.
    setShown(m_ticketSection, !tickets.empty() && m_state.services.session.signedIn());
    // Visibility is settled before this test, because signing in or out can change it while the
    // list stays the same.
    if (tickets == m_shown)
        return;
    QLayout* layout = m_rows->layout();
    dropRowsLater(layout);
    for (const RemoteTicket& ticket : tickets)
        layout->addWidget(new TicketRow(m_state, ticket, m_rows));
    m_shown = tickets;
}

// Keeps the button text, its tooltip and the remove button in step with the choice. A path ending
// in /shot.png gives the tooltip shot.png; nullopt brings back the upload text and hides the
// remove button.
void HelpPage::setScreenshot(std::optional<QString> path)
{
    m_screenshot = std::move(path);
    m_pictureButton->setText(m_screenshot ? QStringLiteral("已选择图片") : QStringLiteral("上传问题截图"));
    m_pictureButton->setToolTip(m_screenshot ? QFileInfo(*m_screenshot).fileName() : QString());
    setShown(m_removePicture, m_screenshot.has_value());
}

// The flag is what submit() tests, so calls that do not come through the disabled button are held
// back as well.
void HelpPage::setBusy(bool busy)
{
    m_busy = busy;
    m_submit->setEnabled(!busy);
    m_submit->setText(busy ? QStringLiteral("提交中…") : QStringLiteral("提交工单"));
}

QCoro::Task<void> HelpPage::choosePicture()
{
    QPointer<HelpPage> self(this);
    const QStringList chosen = co_await Platform::current().pickImages(QStringLiteral("上传问题截图"), false);
    // Choosing nothing keeps the earlier choice.
    if (self && !chosen.isEmpty())
        self->setScreenshot(chosen.first());
}

// Sends one ticket at a time. The fields are cleared only when the outcome is done, so after a
// failure the user can try again with the same text and picture.
QCoro::Task<void> HelpPage::submit()
{
    if (m_busy)
        co_return;
    QPointer<HelpPage> self(this);
    QPointer<FrameState> state(&m_state);
    Tickets* tickets = &m_state.services.tickets;
    setBusy(true);
    const HelpOutcome outcome =
        co_await submitHelpTicket(*tickets, m_subject->text(), m_detail->toPlainText(), m_screenshot);
    if (self) {
        self->setBusy(false);
        if (outcome.done) {
            self->m_subject->clear();
            self->m_detail->clear();
            self->setScreenshot(std::nullopt);
        }
    }
    // Does not depend on `self`: even with the page gone, the user learns how the ticket fared.
    if (state && state->shown())
        state->showMessage(outcome.message);
}

// Unlike the first load in showEvent(), which drops the result, a reload the user asked for
// reports its failure.
QCoro::Task<void> HelpPage::reload()
{
    QPointer<FrameState> state(&m_state);
    const std::optional<QString> failure = co_await refreshHelpTickets(m_state.services.tickets);
    if (failure && state && state->shown())
        state->showMessage(*failure);
}

Page* createHelpPage(FrameState& state, QWidget* parent)
{
    return new HelpPage(state, parent);
}

}  // namespace kestrel
