#include "core/text_table.h"

#include <QHash>

namespace kestrel {

namespace {
constexpr TextEntry kTexts[] = {
    {"nav.home", "首页"},
    {"nav.explore", "资源探索"},
    {"nav.membership", "钻石会员"},
    {"nav.account", "我的账户"},
    {"nav.help", "自助帮助"},
    {"nav.downloads", "下载队列"},
    {"nav.downloaded", "已下载资源"},
    {"nav.admin", "管理后台"},
    {"admin.resources", "资源管理"},
    {"admin.users", "用户管理"},
    {"admin.operations", "运营看板"},
    {"admin.texts", "自定义文案"},
    {"home.banner1.enabled", "1"},
    {"home.banner1.title", "你想要的游戏解包资源，\n我们都有"},
    {"home.banner1.subtitle", "你的专属资源下载器 · 自动解压 · 即下即看"},
    {"home.banner1.image", ""},
    {"home.banner1.action", "explore"},
    {"home.banner1.button", "探索资源"},
    {"home.banner2.enabled", "0"},
    {"home.banner2.title", ""},
    {"home.banner2.subtitle", ""},
    {"home.banner2.image", ""},
    {"home.banner2.action", "explore"},
    {"home.banner2.button", "探索资源"},
    {"home.banner3.enabled", "0"},
    {"home.banner3.title", ""},
    {"home.banner3.subtitle", ""},
    {"home.banner3.image", ""},
    {"home.banner3.action", "explore"},
    {"home.banner3.button", "探索资源"},
    {"category.tech.title", "游戏科技区"},
    {"category.tech.subtitle", ""},
    {"category.tech.image", ""},
    {"category.cg.title", "游戏CG区"},
    {"category.cg.subtitle", ""},
    {"category.cg.image", ""},
    {"category.madou.label", "真人/AI互动影游专区"},
    {"category.madou.title", "真人/AI互动影游专区"},
    {"category.madou.subtitle", ""},
    {"category.madou.image", ""},
    {"home.explore_button", "探索资源"},
    {"explore.title", "资源探索"},
    {"download.title", "下载队列"},
    {"download.description", "每次下载使用短时令牌；完成后会保存本地下载记录。"},
    {"downloaded.title", "已下载资源"},
    {"downloaded.description", "显示已完成下载的资源；删除会同时移除分卷缓存与已解压文件。"},
    {"account.title", "我的账户"},
    {"account.entitlements", "订单与权益"},
    {"account.empty_title", "还没有订单"},
    {"account.empty_description", "购买资源或开通会员后会在此显示。"},
    {"membership.title", "钻石会员"},
    {"membership.description", "一次开通，全站资源免费下载。资源持续更新时，你的会员权益也会持续生效。"},
    {"help.title", "自助帮助"},
    {"help.ticket_title", "提交工单"},
    {"help.ticket_description", "提交后管理员会在后台处理；可附上一张截图，方便快速定位问题。"},
    {"payment.title", "微信扫码支付"},
    {"payment.description", "付款成功后会自动发放权益；无需手动确认。"},
};

const QHash<QString, QString>& index()
{
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> m;
        for (const TextEntry& e : kTexts)
            m.insert(QString::fromUtf8(e.key), QString::fromUtf8(e.text));
        return m;
    }();
    return map;
}
}  // namespace

std::span<const TextEntry> builtInTexts()
{
    return kTexts;
}

bool hasBuiltInText(const QString& key)
{
    return index().contains(key);
}

QString builtInText(const QString& key)
{
    return index().value(key, key);
}

}  // namespace kestrel
