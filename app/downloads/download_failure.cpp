#include "downloads/download_failure.h"

namespace kestrel {

FailureCode failureCodeOfGatewayText(const QString& text)
{
    struct Row {
        const char* sign;
        FailureCode code;
    };
    static const Row rows[] = {
        {"网盘分享不可用", FailureCode::ShareUnavailable},
        {"提取码错误", FailureCode::ShareUnavailable},
        {"分享文件已更换", FailureCode::FileChanged},
        {"网盘资源大小已变化", FailureCode::FileChanged},
    };
    for (const Row& row : rows)
        if (text.contains(QString::fromUtf8(row.sign)))
            return row.code;
    return FailureCode::Other;
}

FailureCode failureCodeOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FailureCoded& coded) {
        return coded.code();
    } catch (...) {
        return FailureCode::Other;
    }
}

DownloadFailure downloadFailureOf(std::exception_ptr error)
{
    return {failureCodeOf(error), errorText(error)};
}

QString failureText(const DownloadFailure& failure)
{
    switch (failure.code) {
    case FailureCode::SessionEnded: return QStringLiteral("登录会话已失效，请重新登录后重试。");
    case FailureCode::AccountSwitched: return QStringLiteral("账户已切换，请重新尝试下载。");
    case FailureCode::ShareUnavailable: return QStringLiteral("资源链接不可用，请联系管理员重新检测。");
    case FailureCode::FileChanged: return QStringLiteral("资源文件已变化，请联系管理员重新关联后下载。");
    case FailureCode::AddressRefused:
        return QStringLiteral("下载地址已过期或被拒绝，请重试；若持续失败，请联系管理员。");
    case FailureCode::Other: break;
    }
    QString shown = failure.detail;
    shown.replace(QStringLiteral("小飞机网盘"), QStringLiteral("资源服务"));
    shown.replace(QStringLiteral("网盘"), QStringLiteral("资源"));
    return shown;
}

}  // namespace kestrel
