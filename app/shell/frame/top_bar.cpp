/*
 * Builds a bar in a wide and a compact form that share one search field. setCompact() chooses the
 * form, creating the compact one on first need, and moves the field into it. refresh() copies
 * service and view state into whichever widgets exist, so no button updates itself. Clicks and
 * edits go the other way: they change FrameState and ask for a redraw, call an action, or emit a
 * signal.
 */
#include "shell/frame/top_bar.h"
#include "account/session.h"
#include "update/updater.h"
#include "admin/admin_session.h"
#include "catalog/catalog.h"
#include "widgets/accessibility.h"
#include "widgets/icons.h"
#include "widgets/shared_views.h"
#include "widgets/spinner.h"
#include "widgets/theme.h"
#include "widgets/visibility.h"
#include "shell/frame/frame_state.h"

#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPixmap>
#include <QStyle>
#include <QToolButton>

namespace kestrel {

namespace {
QWidget* compactBrand(QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* row = new QHBoxLayout(block);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new Logo(32, block));
    auto* col = new QVBoxLayout;
    col->setSpacing(0);
    auto* name = new QLabel(QStringLiteral("红隼资源站"), block);
    QFont f = name->font();
    f.setBold(true);
    name->setFont(f);
    auto* latin = new QLabel(QStringLiteral("KESTREL RESOURCE"), block);
    theme::setTone(latin, "captionSmall");
    col->addWidget(name);
    col->addWidget(latin);
    row->addLayout(col);
    return block;
}
}  // namespace

TopBar::TopBar(FrameState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("搜索游戏、资源包或来源平台"));
    m_search->setAccessibleName(m_search->placeholderText());
    QAction* searchIcon =
        m_search->addAction(icons::icon(QStringLiteral("search"), theme::muted, 18), QLineEdit::LeadingPosition);
    searchIcon->setText(QStringLiteral("搜索"));
    // Enter in the field does the same: both go to Explore with the query as it stands, which
    // onSearchEdited has already stored.
    connect(searchIcon, &QAction::triggered, this, [this] {
        m_state.pageIndex = PageId::Explore;
        m_state.redraw();
    });
    m_search->setMaximumWidth(540);
    // Done before textChanged is connected, so the initial text is not taken for an edit.
    m_search->setText(m_state.searchQuery);
    // Any change of the text counts, typed or set through the accessibility
    // interface (readers, voice input); the frame's own sync to the state does not.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        // refresh() sets the field from searchQuery, so text and query are equal then and no new
        // redraw is requested. Without the test a query changed elsewhere would come back as an
        // edit and could switch the page to Explore.
        if (text != m_state.searchQuery)
            onSearchEdited(text);
    });
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        m_state.pageIndex = PageId::Explore;
        m_state.redraw();
    });

    // Wide form.
    m_wide = new QWidget(this);
    auto* wideRow = new QHBoxLayout(m_wide);
    wideRow->setContentsMargins(24, 14, 24, 10);
    wideRow->setSpacing(10);
    // An empty slot for now; setCompact(false) at the end of the constructor puts the search field
    // in.
    m_wideSearchSlot = new QHBoxLayout;
    wideRow->addLayout(m_wideSearchSlot, 1);
    wideRow->addStretch(0);
    m_memberTag = new Tag(QString(), QStringLiteral("auto_awesome"), theme::membership, m_wide);
    wideRow->addWidget(m_memberTag);
    m_updateButton = new QPushButton(m_wide);
    m_updateButton->setIcon(icons::icon(QStringLiteral("system_update"), theme::membership, 18));
    connect(m_updateButton, &QPushButton::clicked, this, &TopBar::updateRequested);
    wideRow->addWidget(m_updateButton);
    m_publishButton = new QPushButton(QStringLiteral("发布更新"), m_wide);
    m_publishButton->setIcon(icons::icon(QStringLiteral("update"), theme::accent, 18));
    connect(m_publishButton, &QPushButton::clicked, this, &TopBar::publishRequested);
    wideRow->addWidget(m_publishButton);
    m_refreshButton = new QPushButton(QStringLiteral("刷新目录"), m_wide);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    m_refreshButton->setToolTip(QStringLiteral("刷新云端资源目录"));
    m_refreshButton->setIcon(icons::icon(QStringLiteral("refresh"), theme::accent, 18));
    // A layout inside the button places the spinner over the spot of the icon, 12 from the left
    // edge; refresh() shows it while the catalog loads.
    auto* refreshLayout = new QHBoxLayout(m_refreshButton);
    refreshLayout->setContentsMargins(12, 0, 0, 0);
    m_refreshSpinner = new Spinner(16, m_refreshButton);
    m_refreshSpinner->setAccessibleName(QStringLiteral("正在刷新目录"));
    refreshLayout->addWidget(m_refreshSpinner, 0, Qt::AlignVCenter | Qt::AlignLeft);
    refreshLayout->addStretch(1);
    m_refreshButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { m_state.actions().refreshCatalog(); });
    wideRow->addWidget(m_refreshButton);
    m_accountButton = new QPushButton(m_wide);
    m_accountButton->setObjectName(QStringLiteral("accountButton"));
    m_accountButton->setProperty("primary", true);
    // Sign-in is requested while signed out; once signed in, the button just shows the user name.
    connect(m_accountButton, &QPushButton::clicked, this, [this] {
        if (!m_state.services.session.signedIn())
            emit signInRequested();
    });
    wideRow->addWidget(m_accountButton);
    for (QPushButton* b : {m_updateButton, m_publishButton, m_refreshButton, m_accountButton})
        b->setFocusPolicy(Qt::TabFocus);  // a click leaves no focus ring behind
    outer->addWidget(m_wide);

    setCompact(false);
    refresh();
}

// The compact form is made the first time the window is narrow: most windows
// never are, and nothing of it is on the first screen.
void TopBar::buildNarrow()
{
    // A non-null m_narrow tells refresh() and setCompact() that the compact widgets exist, so all
    // of them have to be created together here.
    m_narrow = new QWidget(this);
    m_narrowCol = new QVBoxLayout(m_narrow);
    m_narrowCol->setContentsMargins(14, 10, 14, 8);
    m_narrowCol->setSpacing(8);
    auto* narrowRow = new QHBoxLayout;
    narrowRow->addWidget(compactBrand(m_narrow));
    narrowRow->addStretch(1);
    m_updateIcon = iconButton(QStringLiteral("发现新版本"), m_narrow);
    connect(m_updateIcon, &QToolButton::clicked, this, &TopBar::updateRequested);
    m_adminIcon = iconButton(QStringLiteral("管理后台"), m_narrow);
    connect(m_adminIcon, &QToolButton::clicked, this, [this] { m_state.actions().navigateTo(PageId::Admin); });
    m_refreshIcon = iconButton(QStringLiteral("刷新目录"), m_narrow);
    connect(m_refreshIcon, &QToolButton::clicked, this, [this] { m_state.actions().refreshCatalog(); });
    m_accountIcon = iconButton(QString(), m_narrow);
    connect(m_accountIcon, &QToolButton::clicked, this, [this] {
        if (m_state.services.session.signedIn())
            m_state.actions().navigateTo(PageId::Account);
        else
            emit signInRequested();
    });
    for (QToolButton* b : {m_updateIcon, m_adminIcon, m_refreshIcon, m_accountIcon})
        narrowRow->addWidget(b);
    m_narrowCol->addLayout(narrowRow);
    layout()->addWidget(m_narrow);
}

QToolButton* TopBar::iconButton(const QString& tooltip, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    // This text is what names the button, as it shows an icon alone. The account button passes an
    // empty one because refresh() names it by sign-in state.
    a11y::nameIconButton(b, tooltip);
    b->setAutoRaise(true);
    b->setIconSize(QSize(22, 22));
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

void TopBar::onSearchEdited(const QString& text)
{
    // Stored before the redraw, so that the refresh finds field and query equal.
    m_state.searchQuery = text;
    if (!text.isEmpty())
        m_state.pageIndex = PageId::Explore;
    // Cleared text keeps the page but the results must follow.
    m_state.redraw();
}

void TopBar::setCompact(bool compact)
{
    m_compact = compact;
    if (compact && !m_narrow) {
        buildNarrow();
        // The new buttons have neither icon nor visibility set, so they must not wait for the next
        // state change.
        refresh();
    }
    setShown(m_wide, !compact);
    if (m_narrow)
        setShown(m_narrow, compact);
    if (compact) {
        // addWidget takes the field out of its previous layout and gives it the new parent, so one
        // QLineEdit with its text serves both forms. Here it lands below the icon row, across the
        // full width; the wide form caps it at 540.
        m_narrowCol->addWidget(m_search);
        m_search->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        m_wideSearchSlot->addWidget(m_search);
        m_search->lower();  // first among the bar's widgets, where it is shown
        m_search->setMaximumWidth(540);
    }
    // A missing property reads as false, so a bar that starts wide skips this. On a real change
    // the re-polish makes property-based style rules apply.
    if (m_search->property("compact").toBool() != compact) {
        m_search->setProperty("compact", compact);
        m_search->style()->unpolish(m_search);
        m_search->style()->polish(m_search);
    }
}

void TopBar::refresh()
{
    const Services& svc = m_state.services;
    const bool signedIn = svc.session.signedIn();
    const bool update = svc.updater.updateAvailable();

    // Written only when different: setText moves the cursor to the end, which would disturb typing
    // in the middle.
    if (m_search->text() != m_state.searchQuery)
        m_search->setText(m_state.searchQuery);

    setShown(m_memberTag, svc.session.memberActive());
    m_memberTag->setText(svc.session.memberBadgeText());
    setShown(m_updateButton, update);
    // latestVersion() is dereferenced, so it is read only when an update is available.
    if (update)
        m_updateButton->setText(QStringLiteral("发现 v%1").arg(*svc.updater.latestVersion()));
    setShown(m_publishButton, svc.admin.signedIn());
    m_refreshButton->setEnabled(!svc.catalog.loading());
    // While loading, a blank icon of the same size keeps the text where it was,
    // and the spinner turns in the icon's place instead of over the text.
    static const QIcon blank = [] {
        // Built once on the first refresh, by which time the application object that a QPixmap
        // needs exists.
        QPixmap empty(18, 18);
        empty.fill(Qt::transparent);
        return QIcon(empty);
    }();
    m_refreshButton->setIcon(svc.catalog.loading() ? blank : icons::icon(QStringLiteral("refresh"), theme::accent, 18));
    setShown(m_refreshSpinner, svc.catalog.loading());
    if (signedIn) {
        // username() is dereferenced, which relies on signedIn() meaning that a name is present.
        m_accountButton->setText(*svc.session.username());
        m_accountButton->setIcon(icons::icon(QStringLiteral("verified_user"), theme::background, 18));
    } else {
        m_accountButton->setText(QStringLiteral("登录 / 注册"));
        m_accountButton->setIcon(icons::icon(QStringLiteral("login"), theme::background, 18));
    }

    // Until the bar has first been compact, the icon buttons below do not exist.
    if (!m_narrow)
        return;
    setShown(m_updateIcon, update);
    m_updateIcon->setIcon(icons::icon(QStringLiteral("system_update"), theme::membership, 22));
    setShown(m_adminIcon, svc.catalog.adminEnabled());
    // The colour depends on the page shown, not on a service, so the bar also has to be refreshed
    // after a page change.
    m_adminIcon->setIcon(icons::icon(QStringLiteral("admin_panel_settings"),
                                     m_state.pageIndex == PageId::Admin ? theme::accent : theme::text, 22));
    m_refreshIcon->setEnabled(!svc.catalog.loading());
    m_refreshIcon->setIcon(
        icons::icon(QStringLiteral("refresh"), svc.catalog.loading() ? theme::muted : theme::text, 22));
    // The same button signs in or opens the account, so its name and its icon change together with
    // the state.
    a11y::nameIconButton(m_accountIcon, signedIn ? QStringLiteral("我的账户") : QStringLiteral("登录 / 注册"));
    m_accountIcon->setIcon(
        icons::icon(signedIn ? QStringLiteral("account_circle") : QStringLiteral("login"), theme::text, 22));
}

}  // namespace kestrel
