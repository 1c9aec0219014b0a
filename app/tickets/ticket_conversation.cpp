/*
 * Keeps one picture slot per message. The constructor marks the slots to fetch as Loading,
 * loadPictures() takes them in order, and set() stores each result and announces it. A user change
 * clears the slots and sets m_ended, which is not reset, so a running load stops after its current
 * await.
 */
#include "tickets/ticket_conversation.h"
#include "tickets/tickets.h"

namespace kestrel {

TicketConversation::TicketConversation(Tickets& tickets, RemoteTicket ticket, QObject* parent)
    : QObject(parent), m_tickets(&tickets), m_ticket(std::move(ticket))
{
    m_pictures.resize(m_ticket.messages.size());
    for (size_t i = 0; i < m_pictures.size(); ++i)
        if (m_ticket.messages[i].pictureToFetch())
            m_pictures[i].state = Picture::Loading;
    connect(&tickets, &Tickets::userChanged, this, &TicketConversation::end);
}

TicketConversation::Picture TicketConversation::pictureState(int index) const
{
    // The sign is tested before the cast, since -1 as size_t would be a huge number; an index out
    // of range reads as None.
    return index >= 0 && size_t(index) < m_pictures.size() ? m_pictures[size_t(index)].state : Picture::None;
}

QByteArray TicketConversation::picture(int index) const
{
    return pictureState(index) == Picture::Ready ? m_pictures[size_t(index)].base64 : QByteArray();
}

void TicketConversation::set(int index, Picture state, QByteArray base64)
{
    Slot& slot = m_pictures[size_t(index)];
    slot.state = state;
    slot.base64 = std::move(base64);
    emit pictureChanged(index);
}

void TicketConversation::end()
{
    if (m_ended)
        return;
    // Set before the signal goes out, so a listener that calls loadPictures() from it gets an
    // immediate return.
    m_ended = true;
    for (Slot& slot : m_pictures)
        slot = Slot{};
    emit endedByUserChange();
}

QCoro::Task<void> TicketConversation::loadPictures()
{
    if (m_loading || m_ended)
        co_return;
    m_loading = true;
    // This pointer lives in the coroutine frame and can still be read when the conversation was
    // deleted during the await. It must be tested before m_ended, which is a member.
    QPointer<TicketConversation> self(this);
    for (size_t i = 0; i < m_pictures.size(); ++i) {
        if (m_pictures[i].state != Picture::Loading)
            continue;
        if (!m_tickets) {
            set(int(i), Picture::Failed);
            continue;
        }
        // Stays empty when the fetch throws, so an error and an empty answer both end as Failed
        // and the loop goes on to the next picture.
        std::optional<QByteArray> fetched;
        try {
            fetched = co_await m_tickets->ticketPicture(m_ticket.id, int(i));
        } catch (const std::exception&) {
        }
        // Closed meanwhile, or another user's now: the answer is dropped.
        if (!self || m_ended)
            co_return;
        if (fetched && !fetched->isEmpty())
            set(int(i), Picture::Ready, std::move(*fetched));
        else
            set(int(i), Picture::Failed);
    }
    m_loading = false;
}

}  // namespace kestrel
