#pragma once
// The source dialogs of the console's home: a new source, a new name for one,
// and deleting one with its packs. A press while a request is out is ignored;
// a failure leaves the dialog open.
#include "model/pack.h"

#include <QCoro/QCoroTask>
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrel {

class FrameState;
class ResourceAdmin;

class SourceNameDialog : public QDialog {
    Q_OBJECT
public:
    // Without `source` it creates one ("新增来源平台"), else renames it ("编辑来源平台").
    SourceNameDialog(FrameState& state, ResourceAdmin& resources, std::optional<Source> source, QWidget* parent);
    QLineEdit* nameField() const { return m_name; }
    QPushButton* confirmButton() const { return m_confirm; }
    bool busy() const { return m_busy; }
    QCoro::Task<void> submit();

private:
    FrameState& m_state;
    ResourceAdmin& m_resources;
    std::optional<Source> m_source;
    QLineEdit* m_name;
    QPushButton* m_confirm;
    bool m_busy = false;
};

class DeleteSourceDialog : public QDialog {
    Q_OBJECT
public:
    // `packCount` is taken when it opens and stays.
    DeleteSourceDialog(FrameState& state, ResourceAdmin& resources, Source source, int packCount, QWidget* parent);
    QLabel* text() const { return m_text; }
    QPushButton* confirmButton() const { return m_confirm; }
    QCoro::Task<void> submit();

private:
    FrameState& m_state;
    ResourceAdmin& m_resources;
    Source m_source;
    QLabel* m_text;
    QPushButton* m_confirm;
    bool m_busy = false;
};

// "删除“{name}”会同时从公开目录移除其下 {N} 个商品。云端原始文件不会自动删除。"
QString deleteSourceText(const QString& name, int packCount);

// Open over the frame and complete when the dialog closes.
QCoro::Task<void> newSource(FrameState& state, ResourceAdmin& resources);
QCoro::Task<void> editSource(FrameState& state, ResourceAdmin& resources, Source source);
QCoro::Task<void> confirmDeleteSource(FrameState& state, ResourceAdmin& resources, Source source);

}  // namespace kestrel
