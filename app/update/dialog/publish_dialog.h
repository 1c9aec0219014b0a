#pragma once
// The administrator's release publishing dialog: platform, (for Android)
// mandatory, version, address, digest and notes. It stays open on failure.
#include "update/update_publish.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kestrel {

class FrameState;
class Spinner;

// Opens the dialog; "发布" publishes through the admin calls.
void publishUpdateAction(FrameState& state);

class PublishUpdateDialog : public QDialog {
    Q_OBJECT
public:
    explicit PublishUpdateDialog(QWidget* parent = nullptr);

    // "windows" for an empty choice; any platform but Android is never mandatory.
    void choosePlatform(const QString& platform);
    QString platform() const { return m_platformValue; }
    ReleaseDraft draft() const;

    bool busy() const { return m_busy; }
    void setBusy(bool busy);

    QLabel* titleLabel() const { return m_title; }
    QComboBox* platformBox() const { return m_platform; }
    QCheckBox* mandatorySwitch() const { return m_mandatory; }
    QLabel* mandatoryLine() const { return m_mandatoryLine; }
    QLineEdit* versionField() const { return m_version; }
    QLineEdit* addressField() const { return m_address; }
    QLineEdit* digestField() const { return m_digest; }
    QLineEdit* signatureField() const { return m_signature; }
    QPlainTextEdit* notesField() const { return m_notes; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* publishButton() const { return m_publish; }

signals:
    void publishRequested();

private:
    void applyPlatform();

    QString m_platformValue = QStringLiteral("windows");
    bool m_busy = false;
    QLabel* m_title;
    QComboBox* m_platform;
    QWidget* m_mandatoryBox;
    QCheckBox* m_mandatory;
    QLabel* m_mandatoryLine;
    QLineEdit* m_version;
    QLineEdit* m_address;
    QLineEdit* m_digest;
    QLineEdit* m_signature;
    QPlainTextEdit* m_notes;
    QPushButton* m_cancel;
    Spinner* m_spinner;
    QPushButton* m_publish;
};

}  // namespace kestrel
