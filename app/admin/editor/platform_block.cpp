/*
 * Edits one platform entry of the resource draft in place. The block shares the editor state with
 * the dialog and finds its entry by a fixed index, so the blocks must be built anew whenever
 * entries are added or removed. Edits go from the widgets straight into the draft, and refresh()
 * brings the draft back into the widgets. Switches and the source choice also emit changed(), on
 * which the dialog refreshes itself; typed text does not.
 */
#include "admin/editor/platform_block.h"
#include "admin/resource_editor_state.h"
#include "admin/resources/console_icons.h"
#include "model/pack.h"
#include "widgets/theme.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kestrel {

namespace {

// The label serves as placeholder and accessible name, as no separate caption is drawn. The field
// belongs to `parent`; the layout only places it.
QLineEdit* field(QBoxLayout* col, const QString& label, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(label);
    edit->setAccessibleName(label);
    col->addWidget(edit);
    return edit;
}

QPushButton* textButton(const QString& icon, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(consoleicons::icon(icon, theme::accent), text, parent);
    button->setProperty("flat", true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Setting the text, even to the same value, moves the cursor to the end. Skipping equal text lets
// refresh() run while someone types in the middle of a field.
void setIfChanged(QLineEdit* edit, const QString& text)
{
    if (edit->text() != text)
        edit->setText(text);
}

}  // namespace

// `index` is the entry's place in editor->platforms and must be valid here, since the connections
// look the draft up by it without a range check. They do so on each use instead of keeping a
// reference, which would dangle once the vector grows and moves its entries.
PlatformBlock::PlatformBlock(std::shared_ptr<ResourceEditorState> editor, size_t index,
                             const std::vector<std::shared_ptr<Source>>& sources, QWidget* parent)
    : QFrame(parent), m_editor(std::move(editor)), m_index(index)
{
    setObjectName(QStringLiteral("platformBlock"));
    setFrameShape(QFrame::StyledPanel);
    setStyleSheet(
        QStringLiteral("#platformBlock { border: 1px solid %1; border-radius: 12px; }").arg(theme::css(theme::line)));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(12, 10, 12, 10);
    col->setSpacing(6);

    auto* sourceLabel = new QLabel(QStringLiteral("对应平台"), this);
    theme::setTone(sourceLabel, "hint");
    col->addWidget(sourceLabel);
    m_source = new QComboBox(this);
    m_source->setAccessibleName(QStringLiteral("对应平台"));
    // The name is what is shown; the id travels as item data and is what the draft stores and
    // refresh() searches for.
    for (const auto& source : sources)
        m_source->addItem(source->name, source->id);
    sourceLabel->setBuddy(m_source);
    col->addWidget(m_source);
    m_game = field(col, QStringLiteral("该平台的游戏名称"), this);

    auto* actions = new QHBoxLayout;
    m_remove = textButton(QStringLiteral("remove_circle_outline"), QStringLiteral("移除此平台入口"), this);
    m_overrides = textButton(QStringLiteral("tune"), QString(), this);
    actions->addWidget(m_remove);
    actions->addWidget(m_overrides);
    actions->addStretch(1);
    col->addLayout(actions);
    m_published = new QCheckBox(QStringLiteral("该平台入口上架"), this);
    col->addWidget(m_published);

    m_overrideBox = new QWidget(this);
    auto* overrides = new QVBoxLayout(m_overrideBox);
    overrides->setContentsMargins(0, 0, 0, 0);
    overrides->setSpacing(6);
    auto* note = new QLabel(QStringLiteral("留空表示使用公共设置，文件始终共用。"), m_overrideBox);
    theme::setTone(note, "small");
    overrides->addWidget(note);
    m_title = field(overrides, QStringLiteral("此平台单独说明（可留空）"), m_overrideBox);
    m_price = field(overrides, QStringLiteral("此平台单独价格（可留空）"), m_overrideBox);
    m_price->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_icon = field(overrides, QStringLiteral("此平台图标网址（可留空）"), m_overrideBox);
    m_cover = field(overrides, QStringLiteral("此平台封面网址（可留空）"), m_overrideBox);
    col->addWidget(m_overrideBox);

    // The widgets write into the draft; the draft outlives them.
    auto draft = [this]() -> PlatformDraft& { return m_editor->platforms[m_index]; };
    // activated comes only from a choice by the user, so the selection made in refresh() is not
    // written back into the draft.
    connect(m_source, &QComboBox::activated, this, [this, draft](int i) {
        draft().source = m_source->itemData(i).toString();
        emit changed();
    });
    // Typing updates the draft and nothing else; no changed() means the dialog does not refresh on
    // each key press.
    connect(m_game, &QLineEdit::textChanged, this, [draft](const QString& t) { draft().game = t; });
    connect(m_title, &QLineEdit::textChanged, this, [draft](const QString& t) { draft().titleOverride = t; });
    connect(m_price, &QLineEdit::textChanged, this, [draft](const QString& t) { draft().priceOverride = t; });
    connect(m_icon, &QLineEdit::textChanged, this, [draft](const QString& t) { draft().iconUrlOverride = t; });
    connect(m_cover, &QLineEdit::textChanged, this, [draft](const QString& t) { draft().coverUrlOverride = t; });
    // toggled also fires when refresh() sets the box. The draft then gets the value it already
    // holds, and the refresh that changed() starts finds both equal and stops there.
    connect(m_published, &QCheckBox::toggled, this, [this, draft](bool on) {
        draft().published = on;
        emit changed();
    });
    // Only the flag flips. The override texts stay in the draft, so switching back shows them
    // again.
    connect(m_overrides, &QPushButton::clicked, this, [this, draft] {
        draft().useOverrides = !draft().useOverrides;
        refresh();
        emit changed();
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        // The last entry stays.
        if (m_editor->platforms.size() > 1)
            emit removeRequested(m_index);
    });
    // Runs after the connections are made; the texts set here are written back into the draft
    // unchanged. Nobody listens to changed() yet.
    refresh();
}

void PlatformBlock::refresh()
{
    // A block replaced by the dialog lives until its deferred deletion and may by then hold an
    // index past the end.
    if (m_index >= m_editor->platforms.size())
        return;
    const PlatformDraft& d = m_editor->platforms[m_index];
    // -1 when no listed source has this id; the two branches below handle found and not found.
    const int at = m_source->findData(d.source);
    if (at >= 0 && at != m_source->currentIndex())
        m_source->setCurrentIndex(at);
    if (at < 0 && !d.source.isEmpty() && m_source->findData(d.source) < 0) {
        // A source no longer listed still shows what the entry holds.
        m_source->addItem(d.source, d.source);
        m_source->setCurrentIndex(m_source->count() - 1);
    }
    setIfChanged(m_game, d.game);
    setIfChanged(m_title, d.titleOverride);
    setIfChanged(m_price, d.priceOverride);
    setIfChanged(m_icon, d.iconUrlOverride);
    setIfChanged(m_cover, d.coverUrlOverride);
    if (m_published->isChecked() != d.published)
        m_published->setChecked(d.published);
    // The button names what a click will do, not the present state.
    m_overrides->setText(d.useOverrides ? QStringLiteral("恢复全部公共设置") : QStringLiteral("单独设置（可选）"));
    setShown(m_overrideBox, d.useOverrides);
}

}  // namespace kestrel
