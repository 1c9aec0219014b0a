/*
 * Lets the user tick catalogue resources, pick one target category and send both through
 * ResourceAdmin::setCategories. The list's check boxes and m_selection mirror each other:
 * itemChanged copies a tick into m_selection, and sync writes m_selection and m_saving back to the
 * widgets. Code that changes either member calls sync afterwards, and m_syncing stops those writes
 * from being read as user ticks. save is a coroutine that may outlive the dialog, so after its
 * await it reaches the dialog and the frame through guarded pointers.
 */
#include "admin/resources/category_dialog.h"
#include "admin/resource_admin.h"
#include "admin/resource_rows.h"
#include "catalog/catalog.h"
#include "shell/frame/dialogs.h"
#include "shell/frame/frame_state.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <algorithm>

namespace kestrel {

CategoryDialog::CategoryDialog(FrameState& state, ResourceAdmin& resources, QWidget* parent)
    : QDialog(parent), m_state(state), m_resources(resources)
{
    setObjectName(QStringLiteral("categoryDialog"));
    const QString title = QStringLiteral("批量设置资源分区");
    setWindowTitle(title);
    setFixedSize(520, 460);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 20, 24, 18);
    col->setSpacing(10);
    auto* heading = boldLabel(title, 1.3, this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    col->addWidget(heading);
    auto* text = new QLabel(
        QStringLiteral("原有资源默认未分类，仍显示在全部分区。请选择需要归类的资源，不会更改文件和购买权益。"), this);
    text->setWordWrap(true);
    theme::setTone(text, "muted");
    col->addWidget(text);

    auto* targetRow = new QHBoxLayout;
    auto* targetLabel = new QLabel(QStringLiteral("目标分区"), this);
    theme::setTone(targetLabel, "hint");
    targetRow->addWidget(targetLabel);
    m_target = new QComboBox(this);
    m_target->setObjectName(QStringLiteral("targetCategory"));
    m_target->setAccessibleName(QStringLiteral("目标分区"));
    // The label is what the user sees; the id kept as item data is what save sends. The first
    // entry, "tech", is selected when the dialog opens.
    for (const char* category : {"tech", "cg", "madou", "uncategorized"})
        m_target->addItem(state.categoryLabel(QString::fromLatin1(category)), QString::fromLatin1(category));
    targetRow->addWidget(m_target, 1);
    col->addLayout(targetRow);

    auto* countRow = new QHBoxLayout;
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("selectionCount"));
    countRow->addWidget(m_count, 1);
    m_toggleAll = new QPushButton(QStringLiteral("全选／取消"), this);
    m_toggleAll->setObjectName(QStringLiteral("toggleAll"));
    m_toggleAll->setProperty("flat", true);
    countRow->addWidget(m_toggleAll);
    col->addLayout(countRow);

    // Items, not widgets: one checkable entry per resource.
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("categoryRows"));
    m_list->setAccessibleName(QStringLiteral("资源"));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // The key goes into m_keys for toggleAll and into the item's UserRole, which is how
    // itemChanged and sync get from an item back to its resource.
    for (const ResourceRow& row : resourceRows(state.services.catalog.packs())) {
        m_keys << row.key;
        auto* item = new QListWidgetItem(
            resourceTitle(row.first()) + QLatin1Char('\n') + state.categoryLabel(row.first().category), m_list);
        item->setData(Qt::UserRole, row.key);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // A list item has no check box until a check state is set. This happens before itemChanged
        // is connected, so filling the list does not touch the selection.
        item->setCheckState(Qt::Unchecked);
    }
    col->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setProperty("flat", true);
    buttons->addWidget(m_cancel);
    m_save = new QPushButton(QStringLiteral("保存分区"), this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setProperty("primary", true);
    buttons->addWidget(m_save);
    col->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_toggleAll, &QPushButton::clicked, this, &CategoryDialog::toggleAll);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on to its end
    // without its handle.
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    connect(m_list, &QListWidget::itemChanged, this, &CategoryDialog::itemChanged);
    // A click anywhere on a row ticks it, not only one on its small box
    // (which the list ticks by itself: then the state already changed).
    connect(m_list, &QListWidget::itemPressed, this, [this](QListWidgetItem* item) {
        m_pressed = item;
        m_pressedState = item->checkState();
    });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // Pressing the text of an unticked row records Unchecked and finds Unchecked again here,
        // so the row is ticked. Pressing its box finds Checked by now, and a second flip would
        // undo the tick.
        if (m_saving || item != m_pressed || item->checkState() != m_pressedState)
            return;
        item->setCheckState(m_pressedState == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    sync();
}

void CategoryDialog::itemChanged(QListWidgetItem* item)
{
    // sync's own setCheckState and setFlags calls also emit itemChanged; without this guard they
    // would call sync again from inside its loop.
    if (m_syncing || m_saving)
        return;
    const QString key = item->data(Qt::UserRole).toString();
    if (item->checkState() == Qt::Checked) {
        if (!m_selection.contains(key))
            m_selection << key;
    } else {
        m_selection.removeAll(key);
    }
    sync();
}

void CategoryDialog::toggleAll()
{
    if (m_saving)
        return;
    // With an empty list all_of is true, so the branch clears a selection that is already empty.
    const bool all =
        std::all_of(m_keys.begin(), m_keys.end(), [this](const QString& k) { return m_selection.contains(k); });
    if (all) {
        m_selection.clear();
    } else {
        // Missing keys are appended in row order behind those already ticked: rows A, B, C with C
        // ticked give C, A, B.
        for (const QString& key : m_keys)
            if (!m_selection.contains(key))
                m_selection << key;
    }
    sync();
}

void CategoryDialog::sync()
{
    m_syncing = true;
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        const Qt::CheckState want =
            m_selection.contains(item->data(Qt::UserRole).toString()) ? Qt::Checked : Qt::Unchecked;
        if (item->checkState() != want)
            item->setCheckState(want);
        // Dropping ItemIsEnabled while saving greys the rows and stops the list from toggling
        // them, so the ticks keep matching what was sent.
        item->setFlags(m_saving ? Qt::ItemFlags(Qt::ItemIsUserCheckable) : Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    }
    m_syncing = false;
    m_count->setText(QStringLiteral("已选择 %1 项").arg(m_selection.size()));
    m_target->setEnabled(!m_saving);
    m_toggleAll->setEnabled(!m_saving);
    m_cancel->setEnabled(!m_saving);
    m_save->setText(m_saving ? QStringLiteral("正在保存…") : QStringLiteral("保存分区"));
    m_save->setEnabled(!m_saving && !m_selection.isEmpty());
}

QCoro::Task<void> CategoryDialog::save()
{
    // Guards direct calls too, since save is public and does not depend on the button being
    // enabled.
    if (m_saving || m_selection.isEmpty())
        co_return;
    m_saving = true;
    sync();
    QPointer<CategoryDialog> self(this);
    QPointer<FrameState> state(&m_state);
    // These copies live in the coroutine frame, so they stay valid for the whole request even if
    // the dialog is destroyed meanwhile.
    const QStringList keys = m_selection;
    const QString category = m_target->currentData().toString();
    std::optional<QString> failure;
    try {
        co_await m_resources.setCategories(keys, category);
    } catch (const std::exception& error) {
        failure = categoryFailedText(error);
    }
    if (failure) {
        if (self) {
            // Must be reset before sync, which derives the enabled state of the controls from it.
            // The selection is kept, so the user can try again.
            m_saving = false;
            sync();
        }
        if (state)
            state->showMessage(*failure);
        co_return;
    }
    if (self)
        accept();
    if (state)
        state->showMessage(QStringLiteral("资源分区已更新。"));
}

QCoro::Task<void> manageResourceCategories(FrameState& state, ResourceAdmin& resources)
{
    if (!state.shown())
        co_return;
    co_await showDialog(new CategoryDialog(state, resources, state.view()->window()));
}

}  // namespace kestrel
