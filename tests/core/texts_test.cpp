// The text table, its lookups and the server overrides.
#include "context/app_context.h"
#include "core/text_table.h"
#include "shell/frame/frame_state.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QtTest>
#include <QWidget>

using namespace kestrel;
using namespace kestrel::test;

// Pins what text the user gets to see for a key. The first test reads the built-in table alone,
// the second lays overrides over it by hand through a frame state, and the third fetches overrides
// from a fake HTTP server. Lookups go through the same SiteTexts object that replace() and
// loadCustomTexts() change, so each test builds its own environment and context to start without
// overrides.
class TextsTest : public QObject {
    Q_OBJECT
private slots:
    void builtInTable()
    {
        const auto table = builtInTexts();
        // The size and the first and last keys are fixed here, so adding or removing a built-in
        // text means changing these numbers and names too.
        QCOMPARE(int(table.size()), 57);
        QCOMPARE(QString::fromUtf8(table.front().key), QStringLiteral("nav.home"));
        QCOMPARE(QString::fromUtf8(table.back().key), QStringLiteral("payment.description"));
        QCOMPARE(builtInText(QStringLiteral("home.banner1.title")), QStringLiteral("你想要的游戏解包资源，\n我们都有"));
        // A null and an empty QString compare equal, so this only says that no text comes back for
        // the key.
        QCOMPARE(builtInText(QStringLiteral("home.banner1.image")), QString());
    }

    void lookups()
    {
        TestEnv env;
        QWidget view;
        AppContext context;
        FrameState state(context.services(), &view);
        SiteTexts& texts = state.services.texts;
        // A key found nowhere comes back as itself, so a missing text shows up on screen as its
        // key.
        QCOMPARE(state.t(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
        QCOMPARE(state.t(QStringLiteral("nav.home")), QStringLiteral("首页"));
        QMap<QString, QString> overrides = {{QStringLiteral("nav.home"), QString()},
                                            {QStringLiteral("category.madou.label"), QStringLiteral("   ")},
                                            {QStringLiteral("extra.key"), QStringLiteral("额外")}};
        texts.replace(overrides);
        QCOMPARE(state.t(QStringLiteral("nav.home")), QString());  // the empty override wins
        // categoryLabel() is stricter than t(): an override of blanks only is passed over and the
        // usual label stays.
        QCOMPARE(state.categoryLabel(QStringLiteral("madou")), QStringLiteral("真人/AI互动影游专区"));
        QCOMPARE(texts.text(QStringLiteral("extra.key"), QStringLiteral("x")), QStringLiteral("额外"));
        overrides[QStringLiteral("category.madou.label")] = QStringLiteral(" 影游 ");
        texts.replace(overrides);
        // The blanks around the override are trimmed off before the label is shown.
        QCOMPARE(state.categoryLabel(QStringLiteral("madou")), QStringLiteral("影游"));
        QCOMPARE(state.categoryLabel(QStringLiteral("tech")), QStringLiteral("游戏科技区"));
        QCOMPARE(state.categoryLabel(QStringLiteral("cg")), QStringLiteral("游戏CG区"));
        QCOMPARE(state.categoryLabel(QStringLiteral("uncategorized")), QStringLiteral("未分类"));
    }

    void loading()
    {
        TestEnv env;
        FakeHttpServer server;
        // Written before the context is created, so the address is in place whenever the context
        // reads it.
        env.writeCloudConfig(server.baseUrl());
        AppContext context;
        SiteTexts& texts = context.services().texts;

        server.json("GET", "/content/texts", 200, R"({"texts":{"nav.home":"主页","n":12,"z":null}})");
        run(texts.loadCustomTexts());
        QCOMPARE(texts.overrides().value("nav.home"), QStringLiteral("主页"));
        // Values that are not strings are kept as text and not dropped: 12 becomes "12" and null
        // becomes "null".
        QCOMPARE(texts.overrides().value("n"), QStringLiteral("12"));
        QCOMPARE(texts.overrides().value("z"), QStringLiteral("null"));

        // Only 200 counts: a 201 or a 500 leaves the overrides as they are.
        server.json("GET", "/content/texts", 201, R"({"texts":{}})");
        run(texts.loadCustomTexts());
        server.json("GET", "/content/texts", 500, "oops");
        run(texts.loadCustomTexts());
        // These are still nav.home, n and z from the first answer.
        QCOMPARE(texts.overrides().size(), 3);

        // Malformed answers fail the call and keep the overrides.
        server.json("GET", "/content/texts", 200, R"({"texts":[1]})");
        // Here the texts are an array where an object is needed; the next answer is cut off in the
        // middle of the JSON.
        QVERIFY_THROWS_EXCEPTION(std::exception, run(texts.loadCustomTexts()));
        server.json("GET", "/content/texts", 200, R"({"texts":)");
        QVERIFY_THROWS_EXCEPTION(std::exception, run(texts.loadCustomTexts()));
        QCOMPARE(texts.overrides().size(), 3);

        // An answer without texts removes every override.
        server.json("GET", "/content/texts", 200, R"({})");
        run(texts.loadCustomTexts());
        QVERIFY(texts.overrides().isEmpty());
    }
};

QTEST_MAIN(TextsTest)
#include "texts_test.moc"
