#pragma once
// One job of the download queue as a card. bind() attaches a job; sync()
// re-reads it and touches only what changed, so a progress tick repaints a
// few lines and never rebuilds the card.
#include "downloads/pages/job_texts.h"

#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;

namespace kestrel {

class ElidedText;
class LineBar;
class TextLine;
class FrameState;

class JobCard : public QWidget {
public:
    JobCard(FrameState& state, QWidget* parent = nullptr);

    void bind(std::shared_ptr<Job> job);
    void sync();
    const std::shared_ptr<Job>& job() const { return m_job; }

    // What the card shows, for tests and the screenshots.
    QString headingText() const;
    QString statusText() const;
    QString transferText() const;  // empty while the line is hidden
    QString errorText() const;     // empty while the line is hidden
    QStringList visibleButtons() const;
    LineBar* progressBar() const { return m_progress; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* addButton(const QString& name, const QString& text, const QString& icon, bool danger);
    void setTone(JobTone tone);

    FrameState& m_state;
    std::shared_ptr<Job> m_job;
    std::optional<JobTone> m_tone;
    std::optional<JobControls> m_controls;
    QLabel* m_icon;
    ElidedText* m_heading;
    LineBar* m_progress;
    QWidget* m_extractRow;
    TextLine* m_extractText;
    LineBar* m_extractBar;
    TextLine* m_status;
    TextLine* m_transfer;
    ElidedText* m_error;
    QWidget* m_controlsRow;
    QPushButton* m_toggle;
    QPushButton* m_retry;
    QPushButton* m_deleteTask;
    QLabel* m_extractNote;
    QPushButton* m_open;
    QPushButton* m_deleteRecord;
};

}  // namespace kestrel
