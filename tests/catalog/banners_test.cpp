// Home and category banners as read from the text table and its overrides.
#include "catalog/banners/banners.h"
#include "context/app_context.h"
#include "shell/frame/frame_state.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {
// "key=value" pairs become text overrides.
void applyOverrides(SiteTexts& texts, const QStringList& overrides)
{
    // Starts from the overrides already in place, so the pairs are added to them and a pair with a
    // known key replaces its value.
    QMap<QString, QString> map = texts.overrides();
    for (const QString& pair : overrides) {
        // Only the first '=' splits a pair, so a value may hold more of them. Each pair needs one:
        // without it indexOf gives -1 and the whole text would become both key and value.
        const int eq = pair.indexOf(u'=');
        // Nothing is trimmed here. "home.banner2.enabled= 1" stores " 1" with its blank, which
        // rows about exact or trimmed values depend on.
        map.insert(pair.left(eq), pair.mid(eq + 1));
    }
    texts.replace(map);
}
}  // namespace

// Qt Test runs each _data slot first, then calls the slot of the same name once per row. The slots
// that read texts build their own environment and context for each row, so no override leaks into
// the next one.
class BannersTest : public QObject {
    Q_OBJECT
private slots:
    void validBannerImage_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        // Having no picture is a valid setting, and an address of blanks alone counts the same.
        QTest::newRow("empty") << "" << true;
        QTest::newRow("blank") << "   " << true;
        QTest::newRow("https") << "https://img.example.com/a.png" << true;
        QTest::newRow("https trimmed") << "  https://img.example.com/a.png " << true;
        QTest::newRow("http") << "http://img.example.com/a.png" << false;
        QTest::newRow("user info") << "https://user:pw@img.example.com/a.png" << false;
        // The third slash already starts the path, so the host is empty although the scheme is
        // right.
        QTest::newRow("no host") << "https:///a.png" << false;
        QTest::newRow("not an address") << "banner.png" << false;
        // What the picture loader accepts is accepted here too.
        QTest::newRow("blank in path") << "https://img.example.com/a b.png" << true;
        QTest::newRow("non-ASCII path") << "https://img.example.com/横幅.png" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://img.example.com/a.png" << true;
    }
    void validBannerImage()
    {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        // The namespace is needed: inside the class the plain name would find this slot, which
        // hides the free function.
        QCOMPARE(kestrel::validBannerImage(address), valid);
    }

    // Only `shown` covers the whole list. The columns after it describe the first banner shown and
    // are not looked at when the list is empty.
    void homeBanners_data()
    {
        QTest::addColumn<QStringList>("overrides");
        QTest::addColumn<QList<int>>("shown");
        // Of the first shown banner:
        QTest::addColumn<QString>("picture");  // "" for none
        // Follows whether an image value is set, not whether it is accepted: the http row expects
        // no picture and still true.
        QTest::addColumn<bool>("translucent");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("icon");  // "" for no button
        // Compared only when there is a button, so the 0 in rows without one is a filler.
        QTest::addColumn<int>("page");

        // Belongs to banner 1. Rows in which banner 2 or 3 comes first expect an empty subtitle
        // instead.
        const QString builtInSubtitle = QStringLiteral("你的专属资源下载器 · 自动解压 · 即下即看");
        QTest::newRow("built-in") << QStringList() << QList<int>{1} << "" << false << builtInSubtitle << "探索资源"
                                  << "explore" << 1;
        QTest::newRow("none enabled") << QStringList{"home.banner1.enabled=0"} << QList<int>() << "" << false << ""
                                      << ""
                                      << "" << 0;
        // Neither "true" nor " 1" with its blank switches a banner on. Banner 1 therefore drops
        // out, and banner 3 is the one the other columns describe.
        QTest::newRow("enabled only by exactly 1")
            << QStringList{"home.banner1.enabled=true", "home.banner2.enabled= 1", "home.banner3.enabled=1"}
            << QList<int>{3} << "" << false << ""
            << "探索资源"
            << "explore" << 1;
        QTest::newRow("https picture, trimmed")
            << QStringList{"home.banner1.image=  https://img.example.com/b.png "} << QList<int>{1}
            << "https://img.example.com/b.png" << true << builtInSubtitle << "探索资源"
            << "explore" << 1;
        QTest::newRow("http picture hidden, still translucent")
            << QStringList{"home.banner1.image=http://img.example.com/b.png"} << QList<int>{1} << "" << true
            << builtInSubtitle << "探索资源"
            << "explore" << 1;
        QTest::newRow("user info refused") << QStringList{"home.banner1.image=https://u:p@img.example.com/b.png"}
                                           << QList<int>{1} << "" << true << builtInSubtitle << "探索资源"
                                           << "explore" << 1;
        // A blank override trims to nothing and does not bring the built-in subtitle back.
        QTest::newRow("blank subtitle left out")
            << QStringList{"home.banner1.subtitle=  "} << QList<int>{1} << "" << false << ""
            << "探索资源"
            << "explore" << 1;
        QTest::newRow("explore label fallback")
            << QStringList{"home.explore_button=去逛逛"} << QList<int>{1} << "" << false << builtInSubtitle << "去逛逛"
            << "explore" << 1;
        QTest::newRow("own label wins") << QStringList{"home.explore_button=去逛逛", "home.banner1.button= 立即探索 "}
                                        << QList<int>{1} << "" << false << builtInSubtitle << "立即探索"
                                        << "explore" << 1;
        // An override with empty text differs from no override: it stops the fallback to
        // home.explore_button, and without a label there is no button.
        QTest::newRow("own empty label: no button") << QStringList{"home.explore_button=去逛逛", "home.banner1.button="}
                                                    << QList<int>{1} << "" << false << builtInSubtitle << ""
                                                    << "" << 0;
        QTest::newRow("membership") << QStringList{"home.banner1.action=membership"} << QList<int>{1} << "" << false
                                    << builtInSubtitle << "探索资源"
                                    << "diamond" << 3;
        // The label is still filled in although the button is gone, so callers have to go by
        // hasButton and not by the label.
        QTest::newRow("other action: no button") << QStringList{"home.banner1.action=download"} << QList<int>{1} << ""
                                                 << false << builtInSubtitle << "探索资源"
                                                 << "" << 0;
        // With banner 1 off, banner 2 leads the list, and its own label is expected rather than
        // the text of home.explore_button.
        QTest::newRow("no fallback for banner 2")
            << QStringList{"home.banner1.enabled=0", "home.banner2.enabled=1", "home.explore_button=去逛逛",
                           "home.banner2.button=看会员", "home.banner2.action=membership"}
            << QList<int>{2} << "" << false << ""
            << "看会员"
            << "diamond" << 3;
    }
    void homeBanners()
    {
        QFETCH(QStringList, overrides);
        QFETCH(QList<int>, shown);
        QFETCH(QString, picture);
        QFETCH(bool, translucent);
        QFETCH(QString, subtitle);
        QFETCH(QString, label);
        QFETCH(QString, icon);
        QFETCH(int, page);
        // Locals are destroyed in reverse order, so the environment declared first outlives the
        // context and the state built on it.
        TestEnv env;
        QWidget view;
        AppContext context;
        FrameState state(context.services(), &view);
        // Has to come before homeBannerContents, which works from the texts as they stand when it
        // is called.
        applyOverrides(state.services.texts, overrides);

        const auto banners = homeBannerContents(state);
        QList<int> numbers;
        for (const auto& s : banners)
            numbers << s.number;
        // A failed comparison leaves the slot at once, so the code below runs only with the
        // expected banners, in the expected order.
        QCOMPARE(numbers, shown);
        if (banners.empty())
            return;
        const HomeBannerContent& b = banners.front();
        // A missing picture is turned into an empty string, so "" in the table can stand for none.
        QCOMPARE(b.picture.value_or(QString()), picture);
        QCOMPARE(b.translucent, translucent);
        QCOMPARE(b.subtitle, subtitle);
        QCOMPARE(b.label, label);
        // The table has no column for the button itself; an empty icon says that none is expected.
        QCOMPARE(b.hasButton, !icon.isEmpty());
        if (b.hasButton) {
            QCOMPARE(b.buttonIcon, icon);
            QCOMPARE(b.targetPage, page);
        }
    }

    void builtInBannerText()
    {
        TestEnv env;
        QWidget view;
        AppContext context;
        FrameState state(context.services(), &view);
        const auto banners = homeBannerContents(state);
        // Checked before banners[0] is read, as indexing an empty list would be undefined.
        QCOMPARE(banners.size(), size_t(1));
        QCOMPARE(banners[0].title, QStringLiteral("你想要的游戏解包资源，\n我们都有"));
    }

    void categoryBanner_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("overrides");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<bool>("address");  // decides the gradient
        // Without overrides this category has a title only: no subtitle, no picture and no
        // address.
        QTest::newRow("madou built-in") << "madou" << QStringList() << "真人/AI互动影游专区"
                                        << ""
                                        << "" << false;
        QTest::newRow("cg with texts and picture")
            << "cg"
            << QStringList{"category.cg.subtitle=原画与过场", "category.cg.image= https://img.example.com/cg.png"}
            << "游戏CG区"
            << "原画与过场"
            << "https://img.example.com/cg.png" << true;
        // Picture and address part ways here: the http address is refused as a picture but still
        // counts as given. The blank subtitle ends up empty.
        QTest::newRow("http picture refused")
            << "tech" << QStringList{"category.tech.image=http://img.example.com/t.png", "category.tech.subtitle= "}
            << "游戏科技区"
            << ""
            << "" << true;
    }
    void categoryBanner()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, overrides);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, picture);
        QFETCH(bool, address);
        TestEnv env;
        QWidget view;
        AppContext context;
        FrameState state(context.services(), &view);
        applyOverrides(state.services.texts, overrides);
        // The key picks the texts: "cg" reads category.cg.subtitle and category.cg.image.
        const CategoryBannerContent banner = categoryBannerContent(state, key);
        QCOMPARE(banner.title, title);
        QCOMPARE(banner.subtitle, subtitle);
        QCOMPARE(banner.picture.value_or(QString()), picture);
        QCOMPARE(banner.address.has_value(), address);
    }
};

// Supplies main() with an application object, which has to exist before a QWidget is made. The moc
// include below is needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(BannersTest)
#include "banners_test.moc"
