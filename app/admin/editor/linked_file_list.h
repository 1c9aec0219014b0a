#pragma once
// The editor's netdisk files: one painted row per file (cloud icon, name,
// source and size, the re-check note) with its re-check and remove buttons
// drawn in the row. Clicks are reported, not handled. As tall as its rows:
// the editor's column scrolls, not the list.
#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <vector>

class QTimer;

namespace kestrel {

struct ResourceEditorState;

struct LinkedFileRow {
    QString key;
    QString title;
    QString subtitle;  // "{source} · {size}", then the note on its own line
    bool netdisk = false;
    bool busy = false;
    bool enabled = true;  // the buttons, not while saving or re-checking

    bool operator==(const LinkedFileRow&) const = default;
};

// The rows the editor's state shows now.
std::vector<LinkedFileRow> linkedFileRows(const ResourceEditorState& state);

class LinkedFileModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void setRows(std::vector<LinkedFileRow> rows);
    const LinkedFileRow* row(int index) const;

private:
    std::vector<LinkedFileRow> m_rows;
};

enum class FileAction { None, Recheck, Remove };

class LinkedFileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit LinkedFileDelegate(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // The buttons of a row drawn in `rect`; the re-check one only for netdisk rows.
    static QRect recheckRect(const QRect& rect);
    static QRect removeRect(const QRect& rect);
    // The spinner's angle, advanced by the list while a row is busy.
    int angle = 0;

signals:
    void triggered(int row, FileAction action);
};

class LinkedFileList : public QListView {
    Q_OBJECT
public:
    explicit LinkedFileList(QWidget* parent = nullptr);

    void showRows(std::vector<LinkedFileRow> rows);
    LinkedFileModel* fileModel() const { return m_model; }
    // What a click on a row's button does (also driven by tests).
    void trigger(int row, FileAction action);

signals:
    void recheckRequested(const QString& key);
    void removeRequested(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitToRows();

    LinkedFileModel* m_model;
    LinkedFileDelegate* m_delegate;
    QTimer* m_spin;
};

}  // namespace kestrel
