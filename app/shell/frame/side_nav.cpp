/*
 * Builds the side navigation once and afterwards updates it in place. Entries and groups are
 * records of callbacks: label, selected and highlighted read the shared FrameState, while activate
 * changes it or calls an action. A click therefore doesn't restyle an entry directly; the view
 * state changes, and refresh() then derives texts, visibility and highlighting from it. Groups are
 * the exception, as their open or closed state is kept here.
 */
#include "shell/frame/side_nav.h"
#include "catalog/catalog.h"
#include "widgets/accessibility.h"
#include "widgets/icons.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"
#include "shell/frame/frame_state.h"

#include "build_settings.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>

namespace kestrel {

namespace {
QWidget* brandBlock(QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* row = new QHBoxLayout(block);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new Logo(40, block));
    auto* col = new QVBoxLayout;
    col->setSpacing(0);
    auto* name = new QLabel(QStringLiteral("红隼资源站"), block);
    QFont f = name->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.1);
    name->setFont(f);
    auto* latin = new QLabel(QStringLiteral("KESTREL RESOURCE"), block);
    theme::setTone(latin, "caption");
    col->addWidget(name);
    col->addWidget(latin);
    row->addLayout(col, 1);
    return block;
}
}  // namespace

SideNav::SideNav(FrameState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setFixedWidth(kWidth);
    setObjectName(QStringLiteral("sideNav"));
    setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 18, 14, 14);
    outer->setSpacing(14);
    outer->addWidget(brandBlock(this));

    QScrollArea* scroll = plainScrollArea(this);
    auto* listHost = new QWidget(scroll);
    listHost->setAutoFillBackground(false);
    m_list = new QVBoxLayout(listHost);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(2);
    scroll->setWidget(listHost);
    outer->addWidget(scroll, 1);

    m_buildLabel = new QLabel(this);
    theme::setTone(m_buildLabel, "caption");
    outer->addWidget(m_buildLabel);

    // The callbacks below hold this plain pointer, so the FrameState has to outlive the
    // navigation.
    FrameState* s = &m_state;
    // Starts an entry for a whole page: selected while that page is shown, navigating there on a
    // click. The caller fills in id, label and icon, and for a grouped entry level and group.
    auto page = [s](PageId index) {
        return Entry{QString(),
                     {},
                     QString(),
                     0,
                     QString(),
                     [s, index] { return s->pageIndex == index; },
                     [s, index] { s->actions().navigateTo(index); }};
    };
    // Looks the key up at each call, so a changed station text appears at the next refresh. The
    // pointer itself is captured, which needs keys that live as long as the callbacks, such as
    // string literals.
    auto text = [s](const char* key) { return [s, key] { return s->t(QString::fromUtf8(key)); }; };

    Entry home = page(PageId::Home);
    home.id = QStringLiteral("home"), home.label = text("nav.home"), home.icon = QStringLiteral("grid_view");
    addEntry(home);

    Entry explore = page(PageId::Explore);
    explore.id = QStringLiteral("explore"), explore.label = text("nav.explore"),
    explore.icon = QStringLiteral("explore");
    // Replaces the plain navigation: the entry for all of Explore also clears the category, so no
    // category entry stays selected next to it.
    explore.activate = [s] {
        s->exploreCategory = QStringLiteral("all");
        s->actions().navigateTo(PageId::Explore);
    };
    addEntry(explore);
    const std::pair<const char*, const char*> categories[] = {
        {"tech", "sports_esports"}, {"cg", "image"}, {"madou", "movie"}};
    for (const auto& [key, icon] : categories) {
        const QString category = QString::fromUtf8(key);
        // Level 1 with an empty group: a sub-entry that is shown regardless of any group's state.
        // While a category is chosen, both its entry and Explore are selected, because Explore
        // checks the page alone.
        addEntry(Entry{QStringLiteral("cat:") + category, [s, category] { return s->categoryLabel(category); },
                       QString::fromUtf8(icon), 1, QString(),
                       [s, category] { return s->pageIndex == PageId::Explore && s->exploreCategory == category; },
                       [s, category] {
                           s->exploreCategory = category;
                           s->exploreSource = QStringLiteral("all");
                           s->pageIndex = PageId::Explore;
                           s->redraw();
                       }});
    }

    Entry membership = page(PageId::Membership);
    membership.id = QStringLiteral("membership"), membership.label = text("nav.membership"),
    membership.icon = QStringLiteral("diamond");
    addEntry(membership);

    // A group goes in before its entries, because buttons appear in the order they are added. It
    // shares its id with an entry below; the object names differ by the prefixes group- and nav-.
    addGroup(Group{QStringLiteral("downloads"), text("nav.downloads"), QStringLiteral("downloading"),
                   [s] { return s->pageIndex == PageId::Downloads || s->pageIndex == PageId::Downloaded; }});
    Entry queue = page(PageId::Downloads);
    queue.id = QStringLiteral("downloads"), queue.label = text("nav.downloads"), queue.icon = QStringLiteral("list");
    queue.level = 1, queue.group = QStringLiteral("downloads");
    addEntry(queue);
    Entry downloaded = page(PageId::Downloaded);
    downloaded.id = QStringLiteral("downloaded"), downloaded.label = text("nav.downloaded"),
    downloaded.icon = QStringLiteral("folder_open");
    downloaded.level = 1, downloaded.group = QStringLiteral("downloads");
    addEntry(downloaded);

    Entry account = page(PageId::Account);
    account.id = QStringLiteral("account"), account.label = text("nav.account"),
    account.icon = QStringLiteral("account_circle");
    addEntry(account);
    Entry help = page(PageId::Help);
    help.id = QStringLiteral("help"), help.label = text("nav.help"), help.icon = QStringLiteral("support_agent");
    addEntry(help);

    addGroup(Group{QStringLiteral("admin"), text("nav.admin"), QStringLiteral("admin_panel_settings"),
                   [s] { return s->pageIndex == PageId::Admin; }});
    struct AdminItem {
        const char* key;
        const char* fixed;
        const char* icon;
        int section;
    };
    // The last number is the admin section and not the row: the second item is section 2 and gets
    // the id admin:2. An item has either a text key or a fixed label.
    const AdminItem adminItems[] = {{"admin.resources", nullptr, "inventory_2", 0},
                                    {"admin.users", nullptr, "people", 2},
                                    {"admin.operations", nullptr, "insights", 3},
                                    {"admin.texts", nullptr, "edit_note", 4},
                                    {nullptr, "钻石会员规格", "diamond", 5}};
    for (const AdminItem& item : adminItems) {
        const int section = item.section;
        std::function<QString()> label = item.key ? std::function<QString()>(text(item.key))
                                                  : [fixed = QString::fromUtf8(item.fixed)] { return fixed; };
        addEntry(Entry{QStringLiteral("admin:%1").arg(section), label, QString::fromUtf8(item.icon), 1,
                       QStringLiteral("admin"),
                       [s, section] { return s->pageIndex == PageId::Admin && s->adminSection == section; },
                       [s, section] {
                           s->pageIndex = PageId::Admin;
                           s->actions().showAdminSection(section);
                       }});
    }
    m_list->addStretch(1);
    // Buttons are created without text or icon; this first pass supplies them.
    refresh();
}

void SideNav::addEntry(Entry entry)
{
    entry.button = new QPushButton(m_list->parentWidget());
    entry.button->setObjectName(QStringLiteral("nav-") + entry.id);
    entry.button->setCursor(Qt::PointingHandCursor);
    entry.button->setFocusPolicy(Qt::TabFocus);  // a click leaves no focus ring behind
    // The callback is copied because the entry is moved into m_entries below, whose storage may
    // move again as it grows.
    auto activate = entry.activate;
    connect(entry.button, &QPushButton::clicked, this, [activate] { activate(); });
    m_list->addWidget(entry.button);
    m_entries.push_back(std::move(entry));
}

void SideNav::addGroup(Group group)
{
    group.button = new QPushButton(m_list->parentWidget());
    group.button->setObjectName(QStringLiteral("group-") + group.id);
    group.button->setCursor(Qt::PointingHandCursor);
    group.button->setFocusPolicy(Qt::TabFocus);
    // The arrow is an icon of the icon font: the text font has no small
    // triangles, and looking one up elsewhere costs a font at start-up.
    auto* row = new QHBoxLayout(group.button);
    row->setContentsMargins(0, 0, 10, 0);
    row->addStretch(1);
    group.arrow = new QLabel(group.button);
    group.arrow->setObjectName(QStringLiteral("groupArrow"));
    // Lets a click on the arrow through to the button underneath.
    group.arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    group.arrow->setFixedSize(16, 16);
    row->addWidget(group.arrow, 0, Qt::AlignVCenter);
    // The id is captured instead of a pointer, since m_groups may reallocate while later groups
    // are added.
    const QString id = group.id;
    connect(group.button, &QPushButton::clicked, this, [this, id] {
        if (Group* g = this->group(id)) {
            g->expanded = !g->expanded;
            refresh();
        }
    });
    m_list->addWidget(group.button);
    m_groups.push_back(std::move(group));
}

SideNav::Group* SideNav::group(const QString& id)
{
    for (Group& g : m_groups)
        if (g.id == id)
            return &g;
    return nullptr;
}

QPushButton* SideNav::entry(const QString& id) const
{
    for (const Entry& e : m_entries)
        if (e.id == id)
            return e.button;
    return nullptr;
}

void SideNav::styleButton(QPushButton* button, const QString& icon, bool selected, int level, bool accentIcon)
{
    // Only touch what changed: re-polishing and icon changes are what a rebuild costs.
    const bool accent = selected || accentIcon;
    // The last icon name and accent are kept as properties on the button, since a QIcon can't be
    // compared with them. The null check covers the first pass, when missing properties could
    // match by reading as empty and false.
    if (button->property("navIcon").toString() != icon || button->property("navAccent").toBool() != accent ||
        button->icon().isNull()) {
        button->setIcon(icons::icon(icon, accent ? theme::accent : theme::muted, 20));
        button->setIconSize(QSize(20, 20));
        button->setProperty("navIcon", icon);
        button->setProperty("navAccent", accent);
    }
    // A missing property reads as 0, so level 0 is not written. On a first pass the level is in
    // place before the polish below.
    if (button->property("navLevel").toInt() != level)
        button->setProperty("navLevel", level);
    // The validity test forces the first polish: an unset property reads as false and would look
    // like an unselected button already done.
    if (button->property("navSelected").toBool() != selected || !button->property("navSelected").isValid()) {
        button->setProperty("navSelected", selected);
        // Qt does not re-evaluate property-based style rules by itself; unpolish and polish make
        // it do so.
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

void SideNav::refresh()
{
    const bool admin = m_state.services.catalog.adminEnabled();
    // Groups come first: the entries below depend on the expanded state and button visibility
    // settled here.
    for (Group& g : m_groups) {
        // Entering one of its pages opens the group; the user may close it again.
        const bool highlighted = g.highlighted();
        // Opens on the change, not on the state. Going from Home to Downloads makes highlighted
        // true with wasHighlighted false, so the group opens; a click then closes it, and the
        // refresh that follows sees true and true and leaves it closed.
        if (highlighted && !g.wasHighlighted)
            g.expanded = true;
        g.wasHighlighted = highlighted;
        const bool visible = g.id != QLatin1String("admin") || admin;
        setShown(g.button, visible);
        const QString groupText = g.label();
        if (g.button->text() != groupText)
            g.button->setText(groupText);
        // On the first pass the property is an invalid QVariant, which differs from both true and
        // false, so an arrow is drawn even for a closed group.
        if (g.arrow->property("expanded") != QVariant(g.expanded)) {
            g.arrow->setProperty("expanded", g.expanded);
            g.arrow->setPixmap(
                icons::pixmap(g.expanded ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"),
                              theme::muted, 16, g.arrow->devicePixelRatioF()));
        }
        // The arrow is drawn for the eye; a reader hears the label and the state.
        a11y::describe(g.button, g.label(), g.expanded ? QStringLiteral("已展开") : QStringLiteral("已收起"));
        // The selected argument stays false: a group with the current page inside gets an accent
        // icon but not the look of a selected entry.
        styleButton(g.button, g.icon, false, 0, g.highlighted());
    }
    for (Entry& e : m_entries) {
        bool visible = true;
        if (!e.group.isEmpty()) {
            const Group* g = group(e.group);
            // isVisibleTo(this) ignores whether the navigation itself is on screen yet, which
            // isVisible would not. A hidden admin group thus hides its entries even if it is
            // expanded.
            visible = g && g->expanded && g->button->isVisibleTo(this);
        }
        setShown(e.button, visible);
        const QString text = e.label();
        if (e.button->text() != text)
            e.button->setText(text);
        styleButton(e.button, e.icon, e.selected(), e.level);
    }
    m_buildLabel->setText(
        QStringLiteral("%1 BUILD · %2")
            .arg(admin ? QStringLiteral("ADMIN") : QStringLiteral("PUBLIC"), QString::fromUtf8(build::clientVersion)));
}

}  // namespace kestrel
