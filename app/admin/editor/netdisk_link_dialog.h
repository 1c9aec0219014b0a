#pragma once
// "添加小飞机网盘文件（测试）": share links pasted, each inspected in order by
// the gateway; the dialog gives the file entries of all of them or nothing.
#include "model/json.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kestrel {

class ResourceAdmin;

class NetdiskLinkDialog : public QDialog {
    Q_OBJECT
public:
    NetdiskLinkDialog(ResourceAdmin& admin, QString host, QWidget* parent = nullptr);

    const std::vector<Json>& entries() const { return m_entries; }
    bool checking() const { return m_checking; }

    QPlainTextEdit* linkField() const { return m_links; }
    QLineEdit* codeField() const { return m_code; }
    QLabel* progressLabel() const { return m_progress; }
    QLabel* errorLabel() const { return m_error; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* checkButton() const { return m_check; }

    // "检测并添加": inspects every link; closes with their entries, or shows
    // why the batch was dropped.
    QCoro::Task<void> check();

private:
    void setChecking(bool checking);
    void showError(const QString& text);

    ResourceAdmin& m_admin;
    QString m_host;
    std::vector<Json> m_entries;
    bool m_checking = false;
    QPlainTextEdit* m_links;
    QLineEdit* m_code;
    QWidget* m_progressRow;
    QLabel* m_progress;
    QProgressBar* m_bar;
    QLabel* m_error;
    QPushButton* m_cancel;
    QPushButton* m_check;
};

// Opens the dialog over `parent`'s window; the entries in link order, or
// nothing when it was cancelled or closed.
QCoro::Task<std::optional<std::vector<Json>>> chooseNetdiskFiles(ResourceAdmin& admin, QWidget* parent);

}  // namespace kestrel
