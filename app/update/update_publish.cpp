/*
 * Turns a release draft into a JSON body and posts it through the admin call.
 */
#include "update/update_publish.h"
#include "core/admin_calls.h"

namespace kestrel {

Json releasePayload(const ReleaseDraft& draft)
{
    Json payload = Json::object();
    payload["version"] = ss(draft.version.trimmed());
    payload["release_url"] = ss(draft.releaseUrl.trimmed());
    payload["notes"] = ss(draft.notes.trimmed());
    payload["sha256"] = ss(draft.sha256.trimmed());
    payload["platform"] = ss(draft.platform);
    payload["mandatory"] = draft.mandatory;
    // A signature of only spaces counts as none and its key is left out, whereas the other texts
    // are sent even when empty.
    if (const QString signature = draft.signature.trimmed(); !signature.isEmpty())
        payload["signature"] = ss(signature);
    return payload;
}

// admin is held by reference across the await, so it must outlive the task.
QCoro::Task<Json> publishUpdate(AdminCalls& admin, ReleaseDraft draft)
{
    const Json payload = releasePayload(draft);
    co_return co_await admin.call(QStringLiteral("/admin/update"), false, payload);
}

}  // namespace kestrel
