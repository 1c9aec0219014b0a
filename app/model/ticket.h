#pragma once
// Tickets as the ticket service lists them, and the ones recorded locally.
#include "model/json.h"

#include <QString>
#include <vector>

namespace kestrel {

struct TicketMessage {
    bool fromAdmin = false;  // author_type "admin"
    QString body;
    QString imageData;      // standard Base64 of the picture when sent inline (older answers); may be empty
    QString createdAt;      // as sent
    bool hasImage = false;  // has_image, or a picture sent inline

    // A picture that is not in the list and is fetched on its own.
    bool pictureToFetch() const { return hasImage && imageData.isEmpty(); }

    bool operator==(const TicketMessage&) const = default;
};

struct RemoteTicket {
    QString id;
    QString subject;
    QString detail;
    QString state;
    QString phone;  // administrator lists only
    std::vector<TicketMessage> messages;

    bool answered() const { return state == QStringLiteral("已处理"); }
    bool operator==(const RemoteTicket&) const = default;
    static RemoteTicket fromJson(const Json& object);
};

// A ticket recorded without the gateway.
struct Ticket {
    QString state = QStringLiteral("待处理");
};

}  // namespace kestrel
