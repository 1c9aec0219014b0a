/*
 * Declares the page and a factory that returns it as a plain Page. The widgets are made once,
 * during construction, as Qt children, and the pointers here merely refer to them. Afterwards
 * refresh() updates texts and rows, while private setters handle the chosen picture and the busy
 * state. The public coroutines are the same ones the buttons run.
 */
#pragma once
// The help centre: tips, the ticket form and the user's tickets.
#include "shell/frame/scrolling_page.h"
#include "model/ticket.h"

#include <QCoro/QCoroTask>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace kestrel {

class Page;
class FrameState;
class TicketRow;

// Page 5. It owns the form (subject, description, chosen picture), which
// keeps its contents while the user moves between pages.
class HelpPage : public ScrollingPage {
public:
    HelpPage(FrameState& state, QWidget* parent = nullptr);
    void refresh() override;
    // Matches what refresh() reads: the translated texts, the ticket list and whether a user is
    // signed in.
    Changes shows() const override { return Change::Texts | Change::Tickets | Change::Session; }

    QLineEdit* subjectInput() const { return m_subject; }
    QPlainTextEdit* detailInput() const { return m_detail; }
    const std::optional<QString>& screenshot() const { return m_screenshot; }
    QPushButton* pictureButton() const { return m_pictureButton; }
    QPushButton* removePictureButton() const { return m_removePicture; }
    QPushButton* submitButton() const { return m_submit; }
    QPushButton* refreshButton() const { return m_refresh; }
    QWidget* ticketSection() const { return m_ticketSection; }
    QList<TicketRow*> rows() const;

    QCoro::Task<void> choosePicture();
    QCoro::Task<void> submit();
    QCoro::Task<void> reload();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildForm(QWidget* parent);
    QWidget* buildTicketSection(QWidget* parent);
    void setScreenshot(std::optional<QString> path);
    void setBusy(bool busy);
    void syncRows();

    QLabel* m_title;
    QLabel* m_ticketTitle;
    QLabel* m_description;
    QLineEdit* m_subject;
    QPlainTextEdit* m_detail;
    std::optional<QString> m_screenshot;
    QPushButton* m_pictureButton;
    QPushButton* m_removePicture;
    QPushButton* m_submit;
    QWidget* m_ticketSection;
    QPushButton* m_refresh;
    QWidget* m_rows;
    // The tickets the present rows were built from; syncRows() compares against this copy to skip
    // needless rebuilding.
    std::vector<RemoteTicket> m_shown;
    bool m_loadStarted = false;
    // True from the start of submit() until its answer; another submit() returns at once
    // meanwhile.
    bool m_busy = false;
};

Page* createHelpPage(FrameState& state, QWidget* parent);

}  // namespace kestrel
