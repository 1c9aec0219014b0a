#include "model/ticket.h"
#include "model/errors.h"

namespace kestrel {

namespace {
// A null field is an absent one: the desk would otherwise show "null" as
// the user of every ticket whose account has no phone on record.
QString textOf(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    return value && !value->is_null() ? textForm(*value) : QString();
}
}  // namespace

RemoteTicket RemoteTicket::fromJson(const Json& object)
{
    RemoteTicket ticket;
    ticket.id = textOf(object, "id");
    ticket.subject = textOf(object, "subject");
    ticket.detail = textOf(object, "detail");
    ticket.state = textOf(object, "state");
    ticket.phone = textOf(object, "phone");
    if (const Json* messages = member(object, "messages")) {
        if (!messages->is_array())
            throw FormatError(QStringLiteral("messages is not a list"));
        for (const Json& m : *messages) {
            if (!m.is_object())
                throw FormatError(QStringLiteral("ticket message is not an object: %1").arg(qs(m.dump())));
            TicketMessage message{textOf(m, "author_type") == QLatin1String("admin"), textOf(m, "body"),
                                  textOf(m, "image_data"), textOf(m, "created_at")};
            const Json* hasImage = member(m, "has_image");
            message.hasImage = !message.imageData.isEmpty() || (hasImage && isTrueOr1(*hasImage));
            ticket.messages.push_back(std::move(message));
        }
    }
    return ticket;
}

}  // namespace kestrel
