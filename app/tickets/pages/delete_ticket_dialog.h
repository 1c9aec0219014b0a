#pragma once
// Deleting one of the user's tickets: asked first, then sent.
#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace kestrel {

class FrameState;

// "删除工单？" with "取消" and "确认删除"; true only for the latter.
QCoro::Task<bool> confirmTicketDelete(QWidget* window);

// Asks, deletes and reports a failure as "删除失败：{error}".
QCoro::Task<void> deleteMyTicketAction(FrameState& state, QString id);

}  // namespace kestrel
