/*
 * Builds the card about the signed-in user and fills it from the session. The constructor creates
 * the widgets, leaving the variable labels empty, and ends with refresh(), the one place where
 * session values reach them. Nothing from the session is cached, so refresh() has to be called
 * after each change of it. The logout button ends the session and shows a message but does not
 * refresh the panel itself.
 */
#include "account/pages/account_panel.h"
#include "account/session.h"
#include "account/pages/account_views.h"
#include "shell/frame/frame_state.h"
#include "widgets/icons.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace kestrel {

namespace {
// A metric tile whose value label can be rewritten later.
QWidget* valueTile(const QString& caption, const QString& name, QLabel*& value, QWidget* parent)
{
    QWidget* tile = metricTile(QString(), caption, parent);
    // The tile is created with an empty value, and its first label must be the value and not the
    // caption. The pointer is passed by reference, so this sets the caller's member.
    value = tile->findChild<QLabel*>();
    value->setObjectName(name);
    tile->setMinimumWidth(150);
    return tile;
}
}  // namespace

AccountPanel::AccountPanel(FrameState& state, QWidget* parent) : QFrame(parent), m_state(state)
{
    setObjectName(QStringLiteral("accountPanel"));
    theme::setCard(this);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(22, 20, 22, 20);
    col->setSpacing(16);

    auto* who = new QHBoxLayout;
    who->setSpacing(16);
    who->addWidget(iconLabel(QStringLiteral("verified_user"), theme::accent, 56, this), 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(6);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(10);
    m_name = boldLabel(QString(), 1.4, this);
    m_name->setObjectName(QStringLiteral("accountName"));
    m_name->setWordWrap(false);
    // Plain text keeps a name that contains markup from being rendered as rich text.
    m_name->setTextFormat(Qt::PlainText);
    nameRow->addWidget(m_name);
    m_badge = new Tag(QStringLiteral("钻石会员"), QStringLiteral("diamond"), theme::membership, this);
    m_badge->setObjectName(QStringLiteral("memberBadge"));
    nameRow->addWidget(m_badge);
    nameRow->addStretch(1);
    names->addLayout(nameRow);
    m_line = new QLabel(this);
    m_line->setObjectName(QStringLiteral("sessionLine"));
    m_line->setWordWrap(true);
    theme::setTone(m_line, "muted");
    names->addWidget(m_line);
    who->addLayout(names, 1);
    col->addLayout(who);

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(12);
    tiles->addWidget(valueTile(QStringLiteral("全站会员"), QStringLiteral("memberMetric"), m_memberValue, this), 1);
    tiles->addWidget(valueTile(QStringLiteral("永久资源"), QStringLiteral("ownedMetric"), m_ownedValue, this), 1);
    col->addLayout(tiles);

    m_logout = new QPushButton(icons::icon(iconOr(QStringLiteral("logout"), QStringLiteral("login")), theme::text, 18),
                               QStringLiteral("退出登录"), this);
    m_logout->setObjectName(QStringLiteral("logoutButton"));
    m_logout->setCursor(Qt::PointingHandCursor);
    col->addWidget(m_logout, 0, Qt::AlignLeft);
    // The panel does not own the state, so the click handler checks that it still exists. Passing
    // this as the context ends the connection together with the panel.
    QPointer<FrameState> self(&state);
    connect(m_logout, &QPushButton::clicked, this, [self] {
        if (!self)
            return;
        self->services.session.logout();
        self->showMessage(QStringLiteral("已安全退出账户。"));
    });
    // Must stay last: it writes to the labels, the badge and the button created above.
    refresh();
}

void AccountPanel::refresh()
{
    const Session& session = m_state.services.session;
    const bool signedIn = session.signedIn();
    // The optional name is dereferenced only when signed in, which relies on a signed-in session
    // having one.
    setTextIfChanged(m_name, signedIn ? *session.username() : QStringLiteral("尚未登录"));
    setShown(m_badge, session.memberActive());
    QString line;
    // Expiry is asked about only when nobody is signed in; it separates a session that ran out
    // from the plain signed-out state.
    if (signedIn)
        line = QStringLiteral("单设备会话：") + session.deviceId();
    else if (session.expired())
        line = QStringLiteral("登录会话已失效，请重新登录。");
    else
        line = QStringLiteral("登录后可恢复权益与下载记录");
    setTextIfChanged(m_line, line);
    // The tile and the badge above both follow memberActive(), so they cannot disagree within one
    // refresh; the expiry text is read only for an active membership.
    setTextIfChanged(m_memberValue, session.memberActive() ? session.memberExpiryText() : QStringLiteral("未开通"));
    // Counts the owned pack ids alone, so an active membership does not raise the number.
    setTextIfChanged(m_ownedValue, QString::number(session.ownedPackIds().size()));
    setShown(m_logout, signedIn);
}

}  // namespace kestrel
