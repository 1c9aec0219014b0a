#pragma once
// The three self-help tips at the top of the help centre.
class QWidget;

namespace kestrel {

QWidget* helpTips(QWidget* parent);

}  // namespace kestrel
