#include "tickets/pages/help_tips.h"
#include "widgets/flow_layout.h"
#include "widgets/shared_views.h"

namespace kestrel {

QWidget* helpTips(QWidget* parent)
{
    auto* tips = new QWidget(parent);
    tips->setObjectName(QStringLiteral("helpTips"));
    auto* flow = new FlowLayout(tips, 14, 14);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->addWidget(new Tip(QStringLiteral("download"), QStringLiteral("下载失败"),
                            QStringLiteral("检查网络和磁盘空间后，在下载队列重试。"), tips));
    flow->addWidget(new Tip(QStringLiteral("verified_user"), QStringLiteral("订单恢复"),
                            QStringLiteral("登录原手机号后，权益会自动恢复。"), tips));
    flow->addWidget(new Tip(QStringLiteral("refresh"), QStringLiteral("令牌过期"),
                            QStringLiteral("重新点击下载即可签发短时令牌。"), tips));
    return tips;
}

}  // namespace kestrel
