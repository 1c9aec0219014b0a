#include "tickets/pages/help_tips.h"
#include "widgets/flow_layout.h"
#include "widgets/shared_views.h"

#include <QBoxLayout>

namespace kestrel {

QWidget* helpTips(QWidget* parent)
{
    auto* tips = new QWidget(parent);
    tips->setObjectName(QStringLiteral("helpTips"));
    auto* flow = new FlowLayout(tips, 14, 14);
    flow->setContentsMargins(0, 0, 0, 0);
    const QList<Tip*> cards = {
        new Tip(QStringLiteral("download"), QStringLiteral("下载失败"),
                QStringLiteral("检查网络和磁盘空间后，在下载队列重试。"), tips),
        new Tip(QStringLiteral("verified_user"), QStringLiteral("订单恢复"),
                QStringLiteral("登录原手机号后，权益会自动恢复。"), tips),
        new Tip(QStringLiteral("refresh"), QStringLiteral("令牌过期"), QStringLiteral("重新点击下载即可签发短时令牌。"),
                tips),
    };
    // The flow lays items out by their size hint, which does not count the
    // wrapped lines of a tip: give every tip the height its text needs.
    int height = 0;
    for (Tip* tip : cards) {
        tip->ensurePolished();
        height = qMax(height, tip->layout()->totalHeightForWidth(tip->width()));
    }
    for (Tip* tip : cards) {
        // Shorter texts keep their lines together at the top.
        if (auto* column = qobject_cast<QBoxLayout*>(tip->layout()))
            column->addStretch(1);
        tip->setFixedHeight(height);
        flow->addWidget(tip);
    }
    return tips;
}

}  // namespace kestrel
