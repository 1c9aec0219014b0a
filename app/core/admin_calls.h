#pragma once
// The administrator's JSON calls, for features that publish through the
// console without depending on the administration itself.
#include "model/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace kestrel {

class AdminCalls {
public:
    virtual ~AdminCalls() = default;
    // A JSON request to an admin endpoint (GET, or POST of `payload` / {});
    // the answer's JSON object, or a failure with the console's texts.
    virtual QCoro::Task<Json> call(QString path, bool get = false, std::optional<Json> payload = std::nullopt) = 0;
};

}  // namespace kestrel
