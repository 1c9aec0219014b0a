#pragma once
// Sets one category for many resources at once. The rows are taken when the
// dialog opens; the selection keeps the order in which rows were ticked.
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QStringList>

class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace kestrel {

class FrameState;
class ResourceAdmin;

class CategoryDialog : public QDialog {
    Q_OBJECT
public:
    CategoryDialog(FrameState& state, ResourceAdmin& resources, QWidget* parent);

    const QStringList& selection() const { return m_selection; }
    bool saving() const { return m_saving; }
    QComboBox* target() const { return m_target; }
    QListWidget* list() const { return m_list; }
    QLabel* countLabel() const { return m_count; }
    QPushButton* toggleAllButton() const { return m_toggleAll; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }

    void toggleAll();
    QCoro::Task<void> save();

private:
    void itemChanged(QListWidgetItem* item);
    void sync();

    FrameState& m_state;
    ResourceAdmin& m_resources;
    QStringList m_keys;  // in row order
    QStringList m_selection;
    bool m_saving = false;
    bool m_syncing = false;
    QListWidgetItem* m_pressed = nullptr;
    Qt::CheckState m_pressedState = Qt::Unchecked;
    QComboBox* m_target;
    QLabel* m_count;
    QPushButton* m_toggleAll;
    QListWidget* m_list;
    QPushButton* m_cancel;
    QPushButton* m_save;
};

QCoro::Task<void> manageResourceCategories(FrameState& state, ResourceAdmin& resources);

}  // namespace kestrel
