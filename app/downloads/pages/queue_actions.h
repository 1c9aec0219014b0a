#pragma once
// The controls of a job card: each forwards to the queue and says what
// happened as a message.
#include <QCoro/QCoroTask>
#include <QPointer>
#include <memory>

class QWidget;

namespace kestrel {

struct Job;
class FrameState;

void toggleJobAction(FrameState& state, const std::shared_ptr<Job>& job);
// Signed out: opens the sign-in dialog. Otherwise retries and tells the
// result while `page` is still there.
QCoro::Task<void> retryJobAction(FrameState& state, std::shared_ptr<Job> job, QPointer<QWidget> page);
void deleteJobAction(FrameState& state, const std::shared_ptr<Job>& job);
void openCompletedJobAction(FrameState& state, const std::shared_ptr<Job>& job);
void deleteCompletedJobRecordAction(FrameState& state, const std::shared_ptr<Job>& job);

}  // namespace kestrel
