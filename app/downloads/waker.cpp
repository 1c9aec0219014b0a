#include "downloads/waker.h"

namespace kestrel {

void Waker::wake()
{
    if (m_waiting.empty() || m_scheduled)
        return;
    m_scheduled = true;
    // Queued with this object as context: a posted call dies with the waker.
    QMetaObject::invokeMethod(this, &Waker::resumeAll, Qt::QueuedConnection);
}

void Waker::resumeAll()
{
    m_scheduled = false;
    std::vector<std::coroutine_handle<>> handles;
    handles.swap(m_waiting);
    for (auto handle : handles)
        handle.resume();
}

}  // namespace kestrel
