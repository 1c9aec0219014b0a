#pragma once
// The administrator's view of one ticket: the user, the conversation (its
// pictures fetched while the dialog is open), and a reply with an optional
// picture that marks the ticket "已处理".
#include "model/ticket.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <optional>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kestrel {

class AdminTickets;
class FrameState;
class MessageBubble;

class AdminTicketDialog : public QDialog {
    Q_OBJECT
public:
    AdminTicketDialog(FrameState& state, AdminTickets& desk, RemoteTicket ticket, QWidget* parent = nullptr);

    QPlainTextEdit* replyInput() const { return m_input; }
    QPushButton* pictureButton() const { return m_pictureButton; }
    QPushButton* removePictureButton() const { return m_removePicture; }
    QPushButton* sendButton() const { return m_send; }
    const std::optional<QString>& picture() const { return m_picture; }
    bool sending() const { return m_sending; }
    QList<MessageBubble*> bubbles() const;

private:
    QCoro::Task<void> loadPictures();
    QCoro::Task<void> choosePicture();
    QCoro::Task<void> send();
    void setPicture(std::optional<QString> path);

    FrameState& m_state;
    AdminTickets& m_desk;
    RemoteTicket m_ticket;
    QWidget* m_messages;
    std::vector<MessageBubble*> m_bubbleAt;
    QPlainTextEdit* m_input;
    QPushButton* m_pictureButton;
    QPushButton* m_removePicture;
    QPushButton* m_send;
    std::optional<QString> m_picture;
    bool m_sending = false;
    bool m_picking = false;
};

// Opens the dialog over the frame and completes when it closes.
QCoro::Task<void> showAdminTicketDialog(FrameState& state, AdminTickets& desk, RemoteTicket ticket);

}  // namespace kestrel
