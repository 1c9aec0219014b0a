#pragma once

#include <QByteArray>
#include <QString>

namespace kestrel::gw {

// The text as a QR code, a PNG with a quiet zone (empty on failure).
QByteArray qrCodePng(const QString& text);

}  // namespace kestrel::gw
