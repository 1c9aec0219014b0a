// The text a failed job shows, from the text form of what it caught.
#include "core/store.h"

namespace kestrel {

QString Store::downloadErrorText(const QString& text)
{
    struct Row {
        const char* fragment;
        const char* display;
    };
    static const Row rows[] = {
        {"登录会话已失效", "登录会话已失效，请重新登录后重试。"},
        {"账户已切换", "账户已切换，请重新尝试下载。"},
        {"网盘分享不可用", "资源链接不可用，请联系管理员重新检测。"},
        {"提取码错误", "资源链接不可用，请联系管理员重新检测。"},
        {"分享文件已更换", "资源文件已变化，请联系管理员重新关联后下载。"},
        {"网盘资源大小已变化", "资源文件已变化，请联系管理员重新关联后下载。"},
        {"资源服务器返回 HTTP 403", "下载地址已过期或被拒绝，请重试；若持续失败，请联系管理员。"},
        {"资源服务器返回 HTTP 404", "下载地址已过期或被拒绝，请重试；若持续失败，请联系管理员。"},
    };
    for (const Row& row : rows)
        if (text.contains(QString::fromUtf8(row.fragment)))
            return QString::fromUtf8(row.display);
    QString shown = text;
    shown.replace(QStringLiteral("小飞机网盘"), QStringLiteral("资源服务"));
    shown.replace(QStringLiteral("网盘"), QStringLiteral("资源"));
    return shown;
}

}  // namespace kestrel
