#pragma once
// The update dialog: the offered version and its notes, the download
// progress and the two actions. It cannot be dismissed by clicking outside,
// by Escape or by the window's close button; only "稍后更新" closes it.
#include <QDialog>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrel {

class Spinner;

class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    UpdateDialog(const QString& version, const QString& notes, bool required, QWidget* parent = nullptr);

    bool required() const { return m_required; }
    bool updating() const { return m_updating; }
    std::optional<double> progress() const { return m_progress; }
    QString status() const { return m_status; }

    // A required offer makes the dialog required; nothing makes it optional again.
    void makeRequired();
    void setUpdating(bool updating);
    void setProgress(std::optional<double> progress);
    void setStatus(const QString& status);

    // Ends the dialog for "稍后更新" (the only way out besides the hand-off).
    void decline();

    QLabel* versionLabel() const { return m_version; }
    QLabel* notesLabel() const { return m_notes; }
    QLabel* statusLabel() const { return m_statusLine; }
    QProgressBar* progressBar() const { return m_bar; }
    QPushButton* laterButton() const { return m_later; }
    QPushButton* updateButton() const { return m_update; }

    void reject() override {}

signals:
    void laterRequested();
    void updateRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();

    bool m_required;
    bool m_updating = false;
    bool m_declined = false;
    std::optional<double> m_progress;
    QString m_status;
    QLabel* m_version;
    QLabel* m_notes;
    QProgressBar* m_bar;
    QLabel* m_statusLine;
    QPushButton* m_later;
    Spinner* m_spinner;
    QPushButton* m_update;
};

}  // namespace kestrel
