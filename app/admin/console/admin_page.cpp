/*
 * Stacks two layers, the sign-in page and the console, and lets refresh() choose between them by
 * whether the session holds a token. The console is a strip of chips above a stack of section
 * pages, which are built the first time they are shown and kept after that. A chip does not switch
 * the page itself: it asks the frame's actions for its section, and refresh() then reads
 * m_state.adminSection to pick the page and the checked chip.
 */
#include "admin/console/admin_page.h"
#include "admin/admin_session.h"
#include "admin/console/admin_sections.h"
#include "admin/signin/admin_signin_page.h"
#include "shell/frame/frame_state.h"
#include "widgets/chip.h"
#include "widgets/icons.h"
#include "widgets/scroll_area.h"
#include "widgets/theme.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QStackedLayout>
#include <QStackedWidget>

namespace kestrel {

AdminPage::AdminPage(FrameState& state, QWidget* parent) : Page(state, parent)
{
    setObjectName(QStringLiteral("adminPage"));
    // A stacked layout makes the first widget added its current one, so the sign-in page is in
    // front until refresh() decides.
    m_layers = new QStackedLayout(this);
    m_signIn = new AdminSignInPage(state, this);
    m_layers->addWidget(m_signIn);

    m_console = new QWidget(this);
    auto* col = new QVBoxLayout(m_console);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_chips = new ScrollArea(m_console);
    m_chips->setObjectName(QStringLiteral("adminChipStrip"));
    m_chips->setFixedHeight(kChipStripHeight);
    m_chips->setFrameShape(QFrame::NoFrame);
    m_chips->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chips->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_chips->setWidgetResizable(true);
    m_chips->setFocusPolicy(Qt::NoFocus);
    auto* strip = new QWidget(m_chips);
    strip->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    for (const AdminSection& section : adminSections()) {
        auto* chip = new Chip(section.label, strip);
        chip->setObjectName(QStringLiteral("adminChip-%1").arg(section.section));
        chip->setIcon(icons::icon(section.icon, theme::accent, 16));
        chip->setIconSize(QSize(16, 16));
        const int value = section.section;
        connect(chip, &Chip::clicked, this, [this, value] {
            m_state.actions().showAdminSection(value);
        });
        row->addWidget(chip);
        // Remembered by section number, as the numbers have a gap and cannot serve as positions in
        // the row.
        m_chipOf.emplace_back(value, chip);
    }
    row->addStretch(1);
    m_chips->setWidget(strip);
    m_chips->viewport()->setAutoFillBackground(false);
    col->addWidget(m_chips);
    m_sections = new QStackedWidget(m_console);
    col->addWidget(m_sections, 1);
    m_layers->addWidget(m_console);
    applyWidth();
}

// Null for a number without a chip, such as 1.
Chip* AdminPage::chip(int section) const
{
    for (const auto& [value, chip] : m_chipOf)
        if (value == section)
            return chip;
    return nullptr;
}

// Null until the first section page is added. The cast holds because sectionPage() is the one
// place that fills the stack, and it adds nothing but Page objects.
Page* AdminPage::content() const
{
    return static_cast<Page*>(m_sections->currentWidget());
}

// Returns the cached page or builds it. The key is the number as given, so callers pass one
// normalised by adminSectionShown(); otherwise 1 and 0 would each get a page of their own for the
// same entry.
Page* AdminPage::sectionPage(int section)
{
    if (auto it = m_pages.find(section); it != m_pages.end())
        return it->second;
    const AdminSection& entry = adminSection(section);
    Page* page = entry.createPage ? entry.createPage(m_state, m_sections)
                                  : new PlaceholderPage(m_state, entry.textKey, entry.label, m_sections);
    m_sections->addWidget(page);
    m_pages[section] = page;
    return page;
}

// The section's own interests count only while the console is in front; behind the sign-in page
// they are left out, and refresh() brings the section up to date when the console returns.
Changes AdminPage::shows() const
{
    Changes changes = Change::Admin | Change::Texts;
    if (m_layers->currentWidget() == m_console)
        if (Page* page = content())
            changes |= page->shows();
    return changes;
}

void AdminPage::refresh()
{
    if (!m_state.services.admin.signedIn()) {
        m_layers->setCurrentWidget(m_signIn);
        m_signIn->refresh();
        return;
    }
    m_layers->setCurrentWidget(m_console);
    // An unknown number is shown as section 0, and the chips compare with this normalised value so
    // that one of them is still checked.
    const int shown = adminSectionShown(m_state.adminSection);
    for (const auto& [value, chip] : m_chipOf)
        chip->setChecked(value == shown);
    applyWidth();
    Page* page = sectionPage(shown);
    m_sections->setCurrentWidget(page);
    page->refresh();
}

// Measures the frame's view rather than this page, which may be narrower than the window; without
// a view the page's own width has to do. At 850 the chips show, at 851 they are hidden.
void AdminPage::applyWidth()
{
    const QWidget* view = m_state.view();
    const int width = view ? view->width() : this->width();
    setShown(m_chips, width <= kChipBreakpoint);
}

void AdminPage::resizeEvent(QResizeEvent* event)
{
    Page::resizeEvent(event);
    applyWidth();
}

Page* createAdminPage(FrameState& state, QWidget* parent)
{
    return new AdminPage(state, parent);
}

}  // namespace kestrel
