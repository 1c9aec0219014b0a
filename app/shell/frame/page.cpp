#include "shell/frame/page.h"
#include "widgets/shared_views.h"
#include "shell/frame/frame_state.h"

#include <QBoxLayout>
#include <QLabel>

namespace kestrel {

PlaceholderPage::PlaceholderPage(FrameState& state, QString titleKey, QString fallbackTitle, QWidget* parent)
    : Page(state, parent), m_titleKey(std::move(titleKey)), m_fallbackTitle(std::move(fallbackTitle))
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(28, 24, 28, 24);
    col->setSpacing(16);
    m_title = new QLabel(this);
    QFont f = m_title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.8);
    m_title->setFont(f);
    col->addWidget(m_title);
    col->addWidget(new Empty(QStringLiteral("widgets"), QStringLiteral("即将开放"),
                             QStringLiteral("此页面正在建设中，敬请期待。"), this));
    col->addStretch(1);
    // Sets the first title, so the label has to exist by now; a virtual call in a constructor runs
    // this class's version.
    refresh();
}

void PlaceholderPage::refresh()
{
    m_title->setText(m_titleKey.isEmpty() ? m_fallbackTitle : m_state.t(m_titleKey));
}

}  // namespace kestrel
