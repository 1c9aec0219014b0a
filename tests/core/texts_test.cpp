// The text table, its lookups and the server overrides.
#include "core/store.h"
#include "core/text_table.h"
#include "shell/vault_app_state.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QtTest>
#include <QWidget>

using namespace kestrel;
using namespace kestrel::test;

class TextsTest : public QObject {
    Q_OBJECT
private slots:
    void builtInTable()
    {
        const auto table = builtInTexts();
        QCOMPARE(int(table.size()), 57);
        QCOMPARE(QString::fromUtf8(table.front().key), QStringLiteral("nav.home"));
        QCOMPARE(QString::fromUtf8(table.back().key), QStringLiteral("payment.description"));
        QCOMPARE(builtInText(QStringLiteral("home.banner1.title")), QStringLiteral("你想要的游戏解包资源，\n我们都有"));
        QCOMPARE(builtInText(QStringLiteral("home.banner1.image")), QString());
    }

    void lookups()
    {
        TestEnv env;
        QWidget view;
        Store appStore;
        VaultAppState state(appStore, &view);
        Store& store = *state.store;
        QCOMPARE(state.t(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
        QCOMPARE(state.t(QStringLiteral("nav.home")), QStringLiteral("首页"));
        store.customTexts = {{QStringLiteral("nav.home"), QString()},
                             {QStringLiteral("category.madou.label"), QStringLiteral("   ")},
                             {QStringLiteral("extra.key"), QStringLiteral("额外")}};
        QCOMPARE(state.t(QStringLiteral("nav.home")), QString());  // the empty override wins
        QCOMPARE(state._categoryLabel(QStringLiteral("madou")), QStringLiteral("真人/AI互动影游专区"));
        QCOMPARE(store.text(QStringLiteral("extra.key"), QStringLiteral("x")), QStringLiteral("额外"));
        store.customTexts[QStringLiteral("category.madou.label")] = QStringLiteral(" 影游 ");
        QCOMPARE(state._categoryLabel(QStringLiteral("madou")), QStringLiteral("影游"));
        QCOMPARE(state._categoryLabel(QStringLiteral("tech")), QStringLiteral("游戏科技区"));
        QCOMPARE(state._categoryLabel(QStringLiteral("cg")), QStringLiteral("游戏CG区"));
        QCOMPARE(state._categoryLabel(QStringLiteral("uncategorized")), QStringLiteral("未分类"));
    }

    void loading()
    {
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        Store store;

        server.json("GET", "/content/texts", 200, R"({"texts":{"nav.home":"主页","n":12,"z":null}})");
        run(store.loadCustomTexts());
        QCOMPARE(store.customTexts.value("nav.home"), QStringLiteral("主页"));
        QCOMPARE(store.customTexts.value("n"), QStringLiteral("12"));
        QCOMPARE(store.customTexts.value("z"), QStringLiteral("null"));

        // Only 200 counts: a 201 or a 500 leaves the overrides as they are.
        server.json("GET", "/content/texts", 201, R"({"texts":{}})");
        run(store.loadCustomTexts());
        server.json("GET", "/content/texts", 500, "oops");
        run(store.loadCustomTexts());
        QCOMPARE(store.customTexts.size(), 3);

        // Malformed answers fail the call and keep the overrides.
        server.json("GET", "/content/texts", 200, R"({"texts":[1]})");
        QVERIFY_THROWS_EXCEPTION(std::exception, run(store.loadCustomTexts()));
        server.json("GET", "/content/texts", 200, R"({"texts":)");
        QVERIFY_THROWS_EXCEPTION(std::exception, run(store.loadCustomTexts()));
        QCOMPARE(store.customTexts.size(), 3);

        // An answer without texts removes every override.
        server.json("GET", "/content/texts", 200, R"({})");
        run(store.loadCustomTexts());
        QVERIFY(store.customTexts.isEmpty());
    }
};

QTEST_MAIN(TextsTest)
#include "texts_test.moc"
