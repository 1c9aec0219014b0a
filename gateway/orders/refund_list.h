#pragma once

#include <QString>
#include <QStringList>

namespace kestrel::gw {

class Storage;
struct RefundDue;

// One line per paid order that granted nothing, for `kestrel_gateway
// refunds`: order id, user name, item ("pack:<pack id>" or
// "membership:<plan id>"), amount in yuan with two decimals, paid time,
// separated by tabs; oldest payment first.
QString refundLine(const RefundDue& refund);
QStringList refundLines(Storage& storage);

}  // namespace kestrel::gw
