#pragma once
// The help centre's actions with the messages the page shows for them. They
// never raise, so the page only draws what they answer.
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace kestrel {

class Tickets;

struct HelpOutcome {
    bool done = false;  // submitted: the form is cleared
    QString message;    // the snack-bar message
};

// Checks the form, then submits the trimmed texts and the picture.
QCoro::Task<HelpOutcome> submitHelpTicket(Tickets& tickets, QString subject, QString detail,
                                          std::optional<QString> screenshot);
// The failure message, nothing on success.
QCoro::Task<std::optional<QString>> deleteHelpTicket(Tickets& tickets, QString id);
QCoro::Task<std::optional<QString>> refreshHelpTickets(Tickets& tickets);

}  // namespace kestrel
