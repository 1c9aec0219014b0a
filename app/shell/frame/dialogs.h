#pragma once
// Dialog plumbing: every dialog is opened without a nested event loop and
// awaited. A barrier over the window dims it and, when dismissible, turns a
// click outside the dialog into a cancel.
#include <QCoro/QCoroTask>
#include <QString>

class QDialog;
class QHBoxLayout;
class QLabel;
class QWidget;

namespace kestrel {

// Opens `dialog` (parented to the window) and completes with its result code.
QCoro::Task<int> showDialog(QDialog* dialog, bool barrierDismissible = true);

// A titled message: bold heading ("dialogTitle"), the wrapping text
// ("dialogText") and a right-aligned row the caller fills with its buttons.
struct MessageDialog {
    QDialog* dialog = nullptr;
    QLabel* text = nullptr;
    QHBoxLayout* buttons = nullptr;
};
MessageDialog messageDialog(QWidget* window, const QString& name, const QString& title, const QString& text,
                            int minimumWidth);

// "取消" → false, "确认" → true; closing it any other way → false.
QCoro::Task<bool> confirmDialog(QWidget* window, QString title, QString message);

}  // namespace kestrel
