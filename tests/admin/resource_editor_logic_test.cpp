// The resource editor without widgets: prices, entries, the state built from
// the resource read, the save body and the save with its uploads, the share
// links and suggestions, re-checking a share, the picture check and the
// entitlement of owners of entries no longer listed.
#include "account/entitlement.h"
#include "account/session.h"
#include "admin/netdisk_files.h"
#include "admin/platform_draft.h"
#include "admin/product_images.h"
#include "admin/resource_admin.h"
#include "admin/resource_editor_state.h"
#include "admin/upload_suggestions.h"
#include "admin_fixture.h"
#include "catalog/catalog.h"
#include "core/clock.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Passed in explicitly, so the expected links do not depend on the host the build is set to.
const QString kHost = QStringLiteral("share.feijipan.local");

// Takes bytes as Json rather than as a number, so tests can also pass text, floats and values past
// int64.
Json fileEntry(const std::string& key, const std::string& name, Json bytes)
{
    return Json{{"object_key", key}, {"file_name", name}, {"bytes", std::move(bytes)}};
}

// "feijipan:" + unpadded base64url of the list.
QString objectKey(const Json& list, bool padded = false)
{
    const auto options =
        padded ? QByteArray::Base64UrlEncoding : QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    return QStringLiteral("feijipan:") + QString::fromLatin1(QByteArray::fromStdString(list.dump()).toBase64(options));
}

// Shares the resource id r1 with kAnswer but differs in name, title, size, price and card flag, so
// a test can tell which of the two a value in the state came from.
Pack basePack()
{
    Pack p;
    p.id = QStringLiteral("p1");
    p.resourceId = QStringLiteral("r1");
    p.source = QStringLiteral("s2");
    p.game = QStringLiteral("底包游戏");
    p.title = QStringLiteral("底包说明");
    p.size = QStringLiteral("3 GB");
    p.price = 9.5;
    p.cardRedeem = false;
    p.iconUrl = QStringLiteral("https://cdn.example/icon.png");
    return p;
}

// Mixes well-typed values with others: pinned as the text "true", published as 1, an id as the
// number 42, a number among the image addresses and a null icon. The escaped slashes parse to
// plain ones. Changing a value here moves the expectations of several tests below.
const char* kAnswer = R"({"resource_id":"r1","revision":7,
  "common":{"category":"cg","description":"说明","video_url":"","name":"统一名","title":"版本",
            "size":"1 GB","price":9.99,"image_urls":["https:\/\/cdn.example/a.png",3,"/media/x.png"],
            "card_redeem":1,"icon_url":null,"cover_url":"https:\/\/cdn.example/c.png"},
  "platforms":[{"id":"r1","source":"s1","game":"甲","published":true,"pinned":"true","overrides":{}},
               {"id":42,"source":"s2","game":"乙","published":1,"pinned":true,
                "overrides":{"price":5,"card_redeem":false}}],
  "files":[{"object_key":"feijipan:abc","file_name":"a.7z.001","bytes":10}]})";

// An administrator's fixture with a ResourceAdmin, a folder for pictures and default answers for
// upload and save. Tests that need a failing or slow server register the same route again.
struct Station : AdminFixture {
    std::unique_ptr<ResourceAdmin> owned;
    QTemporaryDir dir;

    Station() : AdminFixture(true)
    {
        // Built in the body, once the base has its services. As a member of the derived struct it
        // is destroyed before the base, and so before the services it was given.
        owned = std::make_unique<ResourceAdmin>(admin(), s().catalog, s().clock);
        server.on("POST", "/admin/image", [](const RecordedRequest& r) {
            const Json body = Json::parse(r.body);
            return FakeReply(200, Json{{"url", "https://cdn.example/" + body["kind"].get<std::string>() + "/" +
                                                   body["file_name"].get<std::string>()}}
                                      .dump());
        });
        server.json("POST", "/admin/resource/save", 200, R"({"ok":true})");
    }
    ResourceAdmin& resources() const { return *owned; }

    // The default content is the 8-byte PNG signature plus four filler bytes. That passes the
    // picture check, which does not ask for a decodable image.
    QString picture(const QString& name, const QByteArray& bytes = QByteArray("\x89PNG\r\n\x1a\n1234", 12))
    {
        const QString path = dir.filePath(name);
        writeFile(path, bytes);
        return path;
    }
    // Parses each recorded body sent to path. A body that is not JSON throws and so fails the
    // test.
    std::vector<Json> bodies(const std::string& path) const
    {
        std::vector<Json> out;
        for (const RecordedRequest& r : requestsTo(path))
            out.push_back(Json::parse(r.body));
        return out;
    }
};

// A new resource with each required text filled in and the default price, ready to be saved. Tests
// blank or change one field to reach a single failure. It is shared because saveResource takes
// shared ownership.
std::shared_ptr<ResourceEditorState> newResource()
{
    auto state =
        std::make_shared<ResourceEditorState>(initialEditorState(nullptr, nullptr, std::nullopt, QStringLiteral("s1")));
    state->newId = QStringLiteral("p1700000000000");
    state->name = QStringLiteral("名");
    state->title = QStringLiteral("说明");
    state->platforms.front().game = QStringLiteral("甲");
    return state;
}

}  // namespace

// Qt Test runs a slot once per row of the slot with the same name plus _data, so a new case is
// usually just a new row. Each slot builds its own state or fixture, and none relies on the order
// of the others.
class ResourceEditorLogicTest : public QObject {
    Q_OBJECT
private slots:
    // Prices become whole fen, a hundredth of a yuan: "9.99" is 999. A comma serves as the decimal
    // point, and at most two decimals are allowed.
    void pricesFromText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("fen");  // -1: refused
        QTest::newRow("decimals") << "9.99" << qint64(999);
        QTest::newRow("comma") << "9,99" << qint64(999);
        // Surrounding blanks are dropped, and a lone decimal counts tenths: 9.9 is 990 fen, not
        // 909.
        QTest::newRow("one decimal") << " 9.9 " << qint64(990);
        QTest::newRow("zero") << "0" << qint64(0);
        // The limit itself is allowed: 1000000 yuan is 100000000 fen. The next row is one fen more
        // and is refused.
        QTest::newRow("limit") << "1000000" << qint64(100000000);
        QTest::newRow("past limit") << "1000000.01" << qint64(-1);
        QTest::newRow("negative") << "-1" << qint64(-1);
        QTest::newRow("three decimals") << "9.999" << qint64(-1);
        // This row and the next two hold texts that a general floating-point parser may take for a
        // number or an infinity; none of them is a price.
        QTest::newRow("nan") << "nan" << qint64(-1);
        QTest::newRow("inf") << "inf" << qint64(-1);
        QTest::newRow("exponent") << "1e400" << qint64(-1);
        QTest::newRow("point only") << "9." << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        // The first character is a full-width nine. It is a digit to Unicode, but not in a price.
        QTest::newRow("wide digits") << "９.９" << qint64(-1);
    }
    void pricesFromText()
    {
        QFETCH(QString, typed);
        QFETCH(qint64, fen);
        const std::optional<qint64> parsed = priceFen(typed);
        // -1 can stand for a refusal because negative prices are themselves refused.
        QCOMPARE(parsed.value_or(-1), fen);
        // Each accepted price must also survive being printed and parsed again, since the printed
        // text is what travels.
        if (parsed)
            QCOMPARE(Json::parse(priceJson(*parsed).dump()), priceJson(*parsed));
    }

    void pricesAreSentAsTyped()
    {
        // 9.99 leaves as the text 9.99, whole yuan as an integer: what the
        // gateway counts fen from.
        QCOMPARE(priceJson(999).dump(), std::string("9.99"));
        // 1010 fen is 10.10 yuan; the trailing zero is dropped. 2900 fen has no fraction left and
        // prints without a point.
        QCOMPARE(priceJson(1010).dump(), std::string("10.1"));
        QCOMPARE(priceJson(2900).dump(), std::string("29"));
        QCOMPARE(priceJson(1).dump(), std::string("0.01"));
    }

    void entriesFromTheAnswer()
    {
        const Json answer = Json::parse(kAnswer);
        // The second argument says whether the entry keeps its id: true for editing, false for a
        // copy, as the last check of this test shows.
        const PlatformDraft first = PlatformDraft::fromAnswer(answer["platforms"][0], true);
        QCOMPARE(first.id.value_or(QString()), QStringLiteral("r1"));
        QVERIFY(first.published);
        QVERIFY(!first.pinned);  // the string "true" is no flag
        // An empty overrides object leaves the switch off; the second entry, which has members in
        // it, turns it on.
        QVERIFY(!first.useOverrides);
        const PlatformDraft second = PlatformDraft::fromAnswer(answer["platforms"][1], true);
        // The answer holds the number 42; the draft keeps ids as text.
        QCOMPARE(second.id.value_or(QString()), QStringLiteral("42"));
        QVERIFY(!second.published);  // 1 is no flag either
        QVERIFY(second.pinned);
        QVERIFY(second.useOverrides);
        QCOMPARE(second.priceOverride, QStringLiteral("5"));
        // An override of false differs from none at all, which is why the field is an optional
        // bool.
        QCOMPARE(second.cardRedeem, std::optional<bool>(false));
        QVERIFY(!PlatformDraft::fromAnswer(answer["platforms"][1], false).id);
    }

    // One draft is changed step by step, so each check builds on the fields set before it. toJson
    // trims the game, leaves out empty overrides, and writes an id only once the draft has one.
    void entrySaveObjects()
    {
        PlatformDraft draft = PlatformDraft::fresh(QStringLiteral("s1"));
        draft.game = QStringLiteral("  甲 ");
        draft.titleOverride = QStringLiteral("单独");
        draft.priceOverride = QStringLiteral("abc");
        // Switched off, the override fields keep their text but are not sent.
        QCOMPARE(draft.toJson(), Json::parse(R"({"source":"s1","game":"甲","published":true,"pinned":false,
                                                 "overrides":{}})"));
        draft.useOverrides = true;
        // Caught by hand rather than with the macro used below, because the message matters: it
        // names the entry by its trimmed game, so the administrator can find it among several.
        try {
            draft.toJson();
            QFAIL("an invalid override price was sent");
        } catch (const EditorError& error) {
            QCOMPARE(errorText(error), QStringLiteral("平台“甲”的单独价格无效。"));
        }
        draft.priceOverride = QStringLiteral("9,99");
        // A blank override counts as empty, so no icon_url shows up in the expected object.
        draft.iconUrlOverride = QStringLiteral(" ");
        draft.cardRedeem = true;
        draft.id = QStringLiteral("e1");
        // Comparing the dumps fixes the printed form as well: the comma price must leave as 9.99,
        // with the keys in this order.
        QCOMPARE(draft.toJson().dump(),
                 Json::parse(R"({"id":"e1","source":"s1","game":"甲","published":true,"pinned":false,
                                 "overrides":{"title":"单独","price":9.99,"card_redeem":true}})")
                     .dump());
        // Override prices follow the same two-decimal rule as the main price.
        draft.priceOverride = QStringLiteral("9.999");
        QVERIFY_THROWS_EXCEPTION(EditorError, draft.toJson());
    }

    // A pack as the first argument means editing. Where the answer has a usable value it wins over
    // the pack: the price is 9.99 from the answer, not the pack's 9.5.
    void stateOfAnEditedResource()
    {
        const Pack base = basePack();
        const ResourceEditorState s = initialEditorState(&base, nullptr, Json::parse(kAnswer), QStringLiteral("s9"));
        QCOMPARE(s.dialogTitle(), QStringLiteral("编辑资源与平台"));
        QCOMPARE(s.saveLabel(), QStringLiteral("保存修改"));
        QCOMPARE(s.resourceId(), QStringLiteral("r1"));
        QCOMPARE(s.category, QStringLiteral("cg"));
        QCOMPARE(s.name, QStringLiteral("统一名"));
        QCOMPARE(s.price, QStringLiteral("9.99"));
        // Only strings; a received path is kept as an address, never a pick.
        QCOMPARE(s.galleryTexts(),
                 (QStringList{QStringLiteral("https://cdn.example/a.png"), QStringLiteral("/media/x.png")}));
        QVERIFY(std::none_of(s.gallery.begin(), s.gallery.end(), [](const GalleryItem& g) { return g.picked; }));
        // Both entries come from the answer, so the fallback source s9 is not used here.
        QCOMPARE(s.platforms.size(), size_t(2));
        QCOMPARE(s.platforms[1].id.value_or(QString()), QStringLiteral("42"));
        QVERIFY(s.cardRedeem);  // 1 counts
        // A null icon falls back to the base pack's.
        QCOMPARE(s.baseIconUrl.value_or(QString()), QStringLiteral("https://cdn.example/icon.png"));
        QCOMPARE(s.baseCoverUrl.value_or(QString()), QStringLiteral("https://cdn.example/c.png"));
        QCOMPARE(s.files.size(), size_t(1));
        // The size of an existing resource is not computed from its files;
        // linkedFilesInVolumeOrder shows the effect.
        QVERIFY(!s.autoSize);
    }

    // A pack as the second argument means copying, no pack at all a new resource. The three states
    // here differ in where their defaults come from.
    void stateOfACopyAndOfANewResource()
    {
        const Pack base = basePack();
        const ResourceEditorState copy = initialEditorState(nullptr, &base, Json::parse(kAnswer), QStringLiteral("s9"));
        QCOMPARE(copy.dialogTitle(), QStringLiteral("复制资源"));
        QCOMPARE(copy.saveLabel(), QStringLiteral("创建并上架"));
        // An entry id carried over would tie the copy to the original's entries. The linked files,
        // by contrast, are kept.
        QVERIFY(
            std::none_of(copy.platforms.begin(), copy.platforms.end(), [](const PlatformDraft& d) { return d.id; }));
        QCOMPARE(copy.files.size(), size_t(1));

        // Without common and entries: the base pack's values, one empty entry.
        const ResourceEditorState bare =
            initialEditorState(&base, nullptr, Json::parse(R"({"files":[]})"), QStringLiteral("s9"));
        // The pack's game serves as the resource's name and its title as the title. The price 9.5
        // is shown with two decimals.
        QCOMPARE(bare.name, QStringLiteral("底包游戏"));
        QCOMPARE(bare.title, QStringLiteral("底包说明"));
        QCOMPARE(bare.price, QStringLiteral("9.50"));
        QVERIFY(!bare.cardRedeem);
        QCOMPARE(bare.category, QStringLiteral("uncategorized"));
        QCOMPARE(bare.platforms.size(), size_t(1));
        // The empty entry takes the source of the base pack, s2. The fallback s9 is used only when
        // there is no pack, as in the fresh state below.
        QCOMPARE(bare.platforms[0].source, QStringLiteral("s2"));
        QVERIFY(bare.platforms[0].game.isEmpty());

        const ResourceEditorState fresh = initialEditorState(nullptr, nullptr, std::nullopt, QStringLiteral("s9"));
        QCOMPARE(fresh.dialogTitle(), QStringLiteral("新建资源包"));
        QCOMPARE(fresh.price, QStringLiteral("29.00"));
        QVERIFY(fresh.cardRedeem);
        QVERIFY(fresh.autoSize);
        QCOMPARE(fresh.platforms[0].source, QStringLiteral("s9"));
    }

    void readPathAndAnswerCheck()
    {
        // The id goes into a query value, so & and = must be escaped or they would start another
        // parameter. A space becomes %20, and é its two UTF-8 bytes, %C3%A9.
        QCOMPARE(resourceReadPath(QStringLiteral("a b&c=d/é")),
                 QStringLiteral("/admin/resource?resource_id=a%20b%26c%3Dd%2F%C3%A9"));
        // An answer is usable only with a files list. A missing one and an object are both
        // refused, while an empty list is fine.
        QVERIFY_THROWS_EXCEPTION(StateError, checkResourceAnswer(Json::parse(R"({"common":{}})")));
        QVERIFY_THROWS_EXCEPTION(StateError, checkResourceAnswer(Json::parse(R"({"files":{}})")));
        checkResourceAnswer(Json::parse(R"({"files":[]})"));
    }

    void saveBodies()
    {
        const Pack base = basePack();
        ResourceEditorState edit = initialEditorState(&base, nullptr, Json::parse(kAnswer), QStringLiteral("s9"));
        const Json platforms = Json::array({edit.platforms[0].toJson()});
        // The price comes in as fen already checked, and the picture addresses as the results of
        // uploads; neither is read from the state's text here.
        Json body = saveBody(edit, platforms, 999, std::nullopt, QStringLiteral("https://c"));
        QCOMPARE(body["revision"], Json(7));
        // Files are sent only once the list was changed, so saving other fields of an edited
        // resource says nothing about its files.
        QVERIFY(!body.contains("files"));
        // Collects the keys in the order they are sent. member_included is among them although the
        // answer had none.
        QStringList keys;
        for (const auto& item : body["common"].items())
            keys << qs(item.key());
        QCOMPARE(keys.join(','), QStringLiteral("category,description,video_url,image_urls,name,title,size,price,"
                                                "member_included,card_redeem,icon_url,cover_url"));
        QCOMPARE(body["common"]["price"].dump(), std::string("9.99"));
        // Without an icon address the key is still sent, as null, not left out.
        QVERIFY(body["common"]["icon_url"].is_null());
        edit.filesChanged = true;
        QCOMPARE(saveBody(edit, platforms, 0, {}, {})["files"].size(), size_t(1));
        // An answer without revision is sent back as null.
        edit.loaded->erase("revision");
        QVERIFY(saveBody(edit, platforms, 0, {}, {})["revision"].is_null());

        // A resource not yet created has no revision to send. It goes out under the id chosen in
        // the editor, and with a files list even when that is empty.
        const auto fresh = newResource();
        body = saveBody(*fresh, platforms, 2900, {}, {});
        QVERIFY(!body.contains("revision"));
        QCOMPARE(body["resource_id"], Json("p1700000000000"));
        QCOMPARE(body["files"], Json::array());
    }

    // checkedPrice gives the fen only if the price and the required texts are all in order, so one
    // empty optional covers either failure.
    void checkedPrices()
    {
        auto state = newResource();
        QVERIFY(checkedPrice(*state));
        state->price = QStringLiteral("nan");
        QVERIFY(!checkedPrice(*state));
        // The price is made valid again first, so the blank title alone causes the refusal. Blanks
        // count as empty.
        state->price = QStringLiteral("1");
        state->title = QStringLiteral("  ");
        QVERIFY(!checkedPrice(*state));
    }

    // Whether a gallery item is uploaded depends on its picked flag and not on what its text looks
    // like.
    void saveSendsReceivedPicturesUnchanged()
    {
        Station st;
        auto state = newResource();
        const QString picked = st.picture(QStringLiteral("g1.png"));
        // The second item looks like a local path but was not picked. It must be passed on as
        // text, without a file being read or uploaded.
        state->gallery = {{QStringLiteral("/media/x.png"), false},
                          {st.dir.filePath(QStringLiteral("secret.png")), false},
                          {picked, true},
                          {QStringLiteral("https://cdn.example/a.png"), false}};
        run(saveResource(st.resources(), state, 999));
        const std::vector<Json> uploads = st.bodies("/admin/image");
        QCOMPARE(uploads.size(), size_t(1));
        QCOMPARE(uploads[0]["kind"], Json("gallery"));
        QCOMPARE(uploads[0]["file_name"], Json("g1.png"));
        const Json sent = st.bodies("/admin/resource/save").at(0);
        // The gallery keeps its order: the uploaded picture's address takes the third place, where
        // the picked file stood.
        const Json expected = Json::array({"/media/x.png", ss(st.dir.filePath(QStringLiteral("secret.png"))),
                                           "https://cdn.example/gallery/g1.png", "https://cdn.example/a.png"});
        QCOMPARE(sent["common"]["image_urls"], expected);
        // The first entry of a new resource takes the resource's own id.
        QCOMPARE(sent["platforms"][0]["id"], Json("p1700000000000"));
        QCOMPARE(st.server.count("GET", "/admin/catalog"), 1);  // the reload after the save
    }

    void missingIconOrCoverFailsTheSave_data()
    {
        QTest::addColumn<bool>("icon");
        QTest::newRow("icon") << true;
        QTest::newRow("cover") << false;
    }
    // An icon or cover whose file has gone stops the save with a message naming the path, instead
    // of saving without the picture.
    void missingIconOrCoverFailsTheSave()
    {
        QFETCH(bool, icon);
        Station st;
        auto state = newResource();
        const QString gone = st.dir.filePath(QStringLiteral("gone.png"));
        (icon ? state->iconPath : state->coverPath) = gone;
        QCOMPARE(failureOf(saveResource(st.resources(), state, 100)),
                 (icon ? QStringLiteral("图标文件已不存在：") : QStringLiteral("封面文件已不存在：")) + gone);
        // The failure comes before the save request, so nothing is stored half done.
        QCOMPARE(st.server.count("POST", "/admin/resource/save"), 0);
    }

    // The state remembers what has been uploaded, so a save that fails at its last step can be
    // repeated without sending the pictures again.
    void retryUploadsNothingTwice()
    {
        Station st;
        auto state = newResource();
        // One file serves as icon and cover. It is uploaded once for each kind, because the kind
        // is part of the address: icon, cover and two gallery pictures make the four uploads
        // counted below.
        const QString both = st.picture(QStringLiteral("cover-1.png"));
        state->iconPath = both;
        state->coverPath = both;
        state->gallery = {{st.picture(QStringLiteral("g1.png")), true}, {st.picture(QStringLiteral("g2.png")), true}};
        st.server.json("POST", "/admin/resource/save", 500, R"({"error":"忙"})");
        QVERIFY(!failureOf(saveResource(st.resources(), state, 100)).isEmpty());
        QCOMPARE(st.server.count("POST", "/admin/image"), 4);
        // Each uploaded item now holds the received address and has lost its flag, so the retry
        // finds nothing to send.
        QVERIFY(
            std::none_of(state->gallery.begin(), state->gallery.end(), [](const GalleryItem& g) { return g.picked; }));

        // Registering the route again replaces the failing answer for the second attempt.
        st.server.json("POST", "/admin/resource/save", 200, R"({"ok":true})");
        run(saveResource(st.resources(), state, 100));
        QCOMPARE(st.server.count("POST", "/admin/image"), 4);
        const std::vector<Json> saves = st.bodies("/admin/resource/save");
        QCOMPARE(saves.size(), size_t(2));
        QCOMPARE(saves[0], saves[1]);  // the same create, so the gateway can answer it unchanged
        QCOMPARE(saves[1]["common"]["icon_url"], Json("https://cdn.example/icon/cover-1.png"));
        QCOMPARE(saves[1]["common"]["cover_url"], Json("https://cdn.example/cover/cover-1.png"));

        // A newly chosen icon is uploaded; the kept cover is not.
        state->iconPath = st.picture(QStringLiteral("icon-2.png"));
        run(saveResource(st.resources(), state, 100));
        QCOMPARE(st.server.count("POST", "/admin/image"), 5);
    }

    void signingOutStopsTheSave_data()
    {
        QTest::addColumn<QString>("next");  // empty: signed out
        QTest::newRow("signed out") << QString();
        QTest::newRow("another administrator") << QStringLiteral("adm-2");
    }
    // A save started by one administrator must not go on under another sign-in, nor after signing
    // out.
    void signingOutStopsTheSave()
    {
        QFETCH(QString, next);
        Station st;
        FakeReply slow{200, R"({"url":"https:\/\/cdn.example/g.png"})"};
        // Holds back the first upload's answer for 200 ms, so the token can change while that
        // request is still open.
        slow.delayMs = 200;
        st.server.on("POST", "/admin/image", slow);
        auto state = newResource();
        state->gallery = {{st.picture(QStringLiteral("g1.png")), true}, {st.picture(QStringLiteral("g2.png")), true}};
        // A QCoro task starts at once and runs up to its first wait. The event loop turned by
        // QTRY_COMPARE then carries the upload to the server.
        QCoro::Task<void> task = saveResource(st.resources(), state, 100);
        QTRY_COMPARE(st.server.count("POST", "/admin/image"), 1);
        // Changed only after the first upload has arrived, so the save has passed its start and
        // must notice the change on its way.
        st.admin().setToken(next.isEmpty() ? std::nullopt : std::optional<QString>(next));
        QCOMPARE(failureOf(std::move(task)), QStringLiteral("管理员登录已变化，保存已停止。"));
        // Still one: the second picture is not sent once the sign-in differs, and the save request
        // is not reached either.
        QCOMPARE(st.server.count("POST", "/admin/image"), 1);
        QCOMPARE(st.server.count("POST", "/admin/resource/save"), 0);
    }

    void saveFailsOnAnEntryWithoutGame()
    {
        Station st;
        auto state = newResource();
        // A fresh entry has no game, so the second platform is the incomplete one while the first
        // stays valid.
        state->platforms.push_back(PlatformDraft::fresh(QStringLiteral("s1")));
        state->gallery = {{st.picture(QStringLiteral("g.png")), true}};
        QCOMPARE(failureOf(saveResource(st.resources(), state, 100)), QStringLiteral("请填写每个平台对应的游戏名称。"));
        // The entries are checked before any upload, so a refused save leaves no picture behind on
        // the server.
        QCOMPARE(st.server.count("POST", "/admin/image"), 0);
    }

    void saveOutlivesItsState()
    {
        // The dialog lets go of the state; the task keeps it and finishes.
        Station st;
        st.server.on("POST", "/admin/resource/save", FakeReply{200, R"({"ok":true})"});
        auto state = newResource();
        QCoro::Task<void> task = saveResource(st.resources(), state, 100);
        // Watches the state without keeping it alive, so expired() tells whether the task still
        // holds it.
        std::weak_ptr<ResourceEditorState> weak = state;
        state.reset();
        QVERIFY(!weak.expired());
        run(std::move(task));
        // Once the task has finished, its share is gone too: nothing else holds on to the state.
        QVERIFY(weak.expired());
        QCOMPARE(st.server.count("POST", "/admin/resource/save"), 1);
    }

    void shareLinksInText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("links");
        const QString a = QStringLiteral("https://share.feijipan.local/s/Abcd1234");
        // The same link pasted twice is listed once.
        QTest::newRow("twice") << a + "\n" + a + " " << QStringList{a};
        // Scheme and host match in either case, and the link is returned as it was typed.
        QTest::newRow("case") << "HTTPS://SHARE.FEIJIPAN.LOCAL/s/abcd"
                              << QStringList{"HTTPS://SHARE.FEIJIPAN.LOCAL/s/abcd"};
        // The full-width comma is not part of the query, so text following a link in a Chinese
        // sentence is left out.
        QTest::newRow("query stops at a comma") << a + "?code=x1，下一个" << QStringList{a + "?code=x1"};
        QTest::newRow("query stops at quote and 。")
            << "\"" + a + "?code=q\" " + a + "?k=1。" << QStringList{a + "?code=q", a + "?k=1"};
        // Has an x where the host has a dot. A host put unescaped into a regular expression would
        // match it.
        QTest::newRow("dots are literal") << "https://sharexfeijipan.local/s/abcd" << QStringList{};
        // Three characters are too few for an id, while the four of "abcd" in the case row are
        // enough. The next row, with 65, is too long.
        QTest::newRow("short id") << "https://share.feijipan.local/s/abc" << QStringList{};
        QTest::newRow("overlong id") << "https://share.feijipan.local/s/" + QString(65, QLatin1Char('a'))
                                     << QStringList{};
        QTest::newRow("other host") << "https://example.com/s/abcd" << QStringList{};
        QTest::newRow("inside text") << "链接：" + a + "；提取码" << QStringList{a};
    }
    void shareLinksInText()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, links);
        QCOMPARE(shareLinks(text, kHost), links);
        // The build's setting may carry a scheme; the links name the host alone.
        QVERIFY(!shareHost().isEmpty() && !shareHost().contains(QLatin1Char('/')));
    }

    // Suggested names drop the folders and the archive suffix, volume number included.
    void namesFromFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");  // empty: nothing
        // Both kinds of slash separate folders, and .7z.001 is removed as one suffix, which leaves
        // the blanks and the 2 of the name alone.
        QTest::newRow("volume in folder") << "dir/sub\\Some Game 2.7z.001"
                                          << "Some Game 2";
        QTest::newRow("rar part") << "Game.part01.rar"
                                  << "Game";
        QTest::newRow("bare extension") << ".7z"
                                        << "";
        QTest::newRow("upper case") << " Trip.ZIP "
                                    << "Trip";
        // Only the outermost suffix goes; the inner .7z is taken as part of the name.
        QTest::newRow("one suffix per step") << "a.7z.7z"
                                             << "a.7z";
        QTest::newRow("other extension") << "readme.txt"
                                         << "readme.txt";
        // Removing .zip leaves two dots, which make no name, so nothing is suggested.
        QTest::newRow("only dots left") << "...zip"
                                        << "";
    }
    void namesFromFiles()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QCOMPARE(titleFromFileName(file).value_or(QString()), name);
    }

    // Sizes add up all entries and use steps of 1024, with two decimals from KB upward. One
    // unusable entry makes the whole total unknown.
    void sizesOfFiles_data()
    {
        QTest::addColumn<QString>("entries");  // the bytes of each entry
        QTest::addColumn<QString>("size");     // empty: nothing
        QTest::newRow("none") << "[]"
                              << "";
        QTest::newRow("GB and a byte") << "[1073741824,1]"
                                       << "1.00 GB";
        // 2 * 5368709120 is 10737418240 bytes, far beyond 32 bits.
        QTest::newRow("5 GiB twice") << "[5368709120,5368709120]"
                                     << "10.00 GB";
        QTest::newRow("bytes") << "[1023]"
                               << "1023 B";
        QTest::newRow("KB") << "[1536]"
                            << "1.50 KB";
        QTest::newRow("MB") << "[1048576]"
                            << "1.00 MB";
        // The zero is not skipped: a total of 5 B would look complete though one file's size is
        // unknown.
        QTest::newRow("zero") << "[0,5]"
                              << "";
        QTest::newRow("text") << "[\"5\"]"
                              << "";
        // Only JSON integers count as sizes, so 5.0 is refused even though it equals 5.
        QTest::newRow("float") << "[5.0]"
                               << "";
        // The first value is the largest int64, so adding 1 must be caught before the sum
        // overflows.
        QTest::newRow("overflow") << "[9223372036854775807,1]"
                                  << "";
        // JSON reads this as an unsigned number, 2^64 - 1, which does not fit into int64.
        QTest::newRow("past int64") << "[18446744073709551615]"
                                    << "";
    }
    void sizesOfFiles()
    {
        QFETCH(QString, entries);
        QFETCH(QString, size);
        std::vector<Json> files;
        // The rows are JSON text, so each value reaches sizeFromFiles with the type it was written
        // in.
        for (const Json& bytes : Json::parse(entries.toStdString()))
            files.push_back(fileEntry("k", "f", bytes));
        QCOMPARE(sizeFromFiles(files).value_or(QString()), size);
    }

    void linkedFilesInVolumeOrder()
    {
        ResourceEditorState s = initialEditorState(nullptr, nullptr, std::nullopt, QStringLiteral("s1"));
        // Two archives and a single file, shuffled, with one volume in another letter case. Each
        // archive keeps the places its volumes had and only sorts within them: Aurora stands at
        // places 0, 3 and 5 and gets 001, 002, 003 there; Old does the same at 1 and 4, and
        // notes.pdf does not move.
        std::vector<Json> batch = {fileEntry("k3", "Aurora.7z.003", 100), fileEntry("r2", "Old.part2.rar", 1),
                                   fileEntry("x", "notes.pdf", 1),        fileEntry("k1", "Aurora.7z.001", 100),
                                   fileEntry("r1", "Old.part1.rar", 1),   fileEntry("k2", "aurora.7Z.002", 100)};
        QVERIFY(addLinkedFiles(s, batch));
        QStringList names;
        for (const Json& f : s.files)
            names << qs(f["file_name"].get<std::string>());
        QCOMPARE(names, (QStringList{"Aurora.7z.001", "Old.part1.rar", "notes.pdf", "aurora.7Z.002", "Old.part2.rar",
                                     "Aurora.7z.003"}));
        // The suggestion comes from the first file after sorting, Aurora.7z.001, and fills the
        // name, title and game that were still empty.
        QCOMPARE(s.name, QStringLiteral("Aurora"));
        QCOMPARE(s.title, QStringLiteral("Aurora"));
        QCOMPARE(s.platforms[0].game, QStringLiteral("Aurora"));
        // Three volumes of 100 bytes and three files of 1 byte each.
        QCOMPARE(s.size, QStringLiteral("303 B"));
        QVERIFY(s.filesChanged);

        // Keys already linked add nothing and leave the flag as it was.
        s.filesChanged = false;
        // Both entries carry the key k1, which is already linked. The key alone decides; another
        // name or size does not make a new file.
        QVERIFY(!addLinkedFiles(s, {fileEntry("k1", "Aurora.7z.001", 100), fileEntry("k1", "dup", 5)}));
        QVERIFY(!s.filesChanged);
        QCOMPARE(s.files.size(), size_t(6));

        // Typed names stay; a zero size leaves the size; removal recomputes.
        s.name = QStringLiteral("手填");
        // Clearing the list directly bypasses removeLinkedFile, so the size still reads 303 B when
        // the next files are added.
        s.files.clear();
        QVERIFY(addLinkedFiles(s, {fileEntry("z", "Zero.zip", 0), fileEntry("o", "One.zip", 2048)}));
        QCOMPARE(s.name, QStringLiteral("手填"));
        QCOMPARE(s.size, QStringLiteral("303 B"));
        // Takes out One.zip and leaves only the file of zero bytes. Adding files with an unknown
        // total keeps the old size, but removing one clears it.
        removeLinkedFile(s, 1);
        QCOMPARE(s.size, QString());
        removeLinkedFile(s, 5);  // out of range: nothing
        QCOMPARE(s.files.size(), size_t(1));

        // An edited resource's size is the administrator's.
        const Pack base = basePack();
        ResourceEditorState edit = initialEditorState(&base, nullptr, Json::parse(kAnswer), QStringLiteral("s1"));
        addLinkedFiles(edit, {fileEntry("n", "New.zip", 2048)});
        // Only New.zip with 2048 bytes is left, yet the size stays 1 GB because autoSize is off
        // for an edited resource.
        removeLinkedFile(edit, 0);
        QCOMPARE(edit.size, QStringLiteral("1 GB"));
        QVERIFY(edit.filesChanged);
    }

    void objectKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("failure");  // empty: decoded
        QTest::newRow("unpadded") << objectKey(Json::array({"Abcd1", "c0de", 7})) << "";
        // The list is 17 bytes long, so its base64 ends in one padding character; keys must decode
        // with it as well as without.
        QTest::newRow("padded") << objectKey(Json::array({"Abcd12", "xy", 7}), true) << "";
        // Any other prefix marks an older kind of source, which gets a message of its own rather
        // than being called invalid.
        QTest::newRow("old source") << "cos:bucket/x.7z"
                                    << "旧来源不支持网盘检测，请先更换分享链接。";
        QTest::newRow("two elements") << objectKey(Json::array({"Abcd", "x"})) << "分享关联无效，请重新添加链接。";
        // The id becomes part of the share address, so one with a slash could point to another
        // path and is refused.
        QTest::newRow("id with a path") << objectKey(Json::array({"../x", "c", 1})) << "分享关联无效，请重新添加链接。";
        // The character @ belongs to no base64 alphabet, so decoding itself fails. The next row
        // decodes well and is valid JSON, but an object.
        QTest::newRow("not base64") << "feijipan:@@@"
                                    << "Invalid Base64 in the object key";
        QTest::newRow("not a list") << objectKey(Json::object()) << "The object key does not hold a list";
    }
    void objectKeys()
    {
        QFETCH(QString, key);
        QFETCH(QString, failure);
        try {
            const ShareOfKey share = shareOfObjectKey(key);
            // Reached only when nothing was thrown, so a row that expects a failure fails here.
            QVERIFY(failure.isEmpty());
            QVERIFY(share.shareId.startsWith(QStringLiteral("Abcd")));
        } catch (const std::exception& error) {
            QCOMPARE(errorText(error), failure);
        }
    }

    void recheckingAShare()
    {
        Station st;
        // The key carries the share id and its code, which is all a re-check needs to rebuild the
        // address; the last element is not sent.
        const QString key = objectKey(Json::array({"Abcd1", "c0de", 7}));
        const Json entry = fileEntry(ss(key), "a.7z.001", 10);
        st.server.json("POST", "/admin/feijipan/inspect", 200, entry.dump());
        run(recheckNetdiskFile(st.resources(), entry, kHost));
        const Json sent = st.bodies("/admin/feijipan/inspect").at(0);
        const Json expected{{"url", "https://share.feijipan.local/s/Abcd1"}, {"code", "c0de"}};
        QCOMPARE(sent, expected);

        // Numbers compare by value.
        st.server.json("POST", "/admin/feijipan/inspect", 200, fileEntry(ss(key), "a.7z.001", 10.0).dump());
        run(recheckNetdiskFile(st.resources(), entry, kHost));

        // One byte more than the linked entry counts as another file. The re-check then fails and
        // leaves it to the administrator to link the share again.
        st.server.json("POST", "/admin/feijipan/inspect", 200, fileEntry(ss(key), "a.7z.001", 11).dump());
        const QString changed = failureOf(recheckNetdiskFile(st.resources(), entry, kHost));
        QCOMPARE(changed, QStringLiteral("分享文件已变化，请移除旧关联并重新添加链接，不会自动替换商品文件。"));

        st.server.json("POST", "/admin/feijipan/inspect", 404, R"({"error":"网盘分享不可用：分享已取消或不存在。"})");
        // Kept as an exception_ptr because recheckFailureNote takes the failure in that form.
        std::exception_ptr gone;
        try {
            run(recheckNetdiskFile(st.resources(), entry, kHost));
        } catch (...) {
            gone = std::current_exception();
        }
        // A refusal by the gateway is turned into a general note, while a broken key, found
        // locally below, keeps its own message.
        QCOMPARE(recheckFailureNote(gone), QStringLiteral("资源链接不可用，请联系管理员重新检测。"));
        try {
            shareOfObjectKey(objectKey(Json::array({"Abcd", "x"})));
        } catch (...) {
            QCOMPARE(recheckFailureNote(std::current_exception()), QStringLiteral("分享关联无效，请重新添加链接。"));
        }
    }

    // The type is checked twice, by extension and by leading bytes, and both must agree.
    void pictureChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");  // "<dir>": a folder of that name
        QTest::addColumn<QString>("failure");   // empty: accepted
        const QByteArray png("\x89PNG\r\n\x1a\n", 8);
        // The length is given because the text contains zero bytes, at which a plain literal would
        // end.
        const QByteArray webp = QByteArray("RIFF\x10\0\0\0WEBP", 12);
        // The limit is 5 * 1024 * 1024 = 5242880 bytes and is itself allowed. The 8 signature
        // bytes count toward it, hence the subtraction.
        QTest::newRow("png at the limit") << "a.png" << png + QByteArray(5242880 - 8, 'x') << "";
        QTest::newRow("png a byte over") << "a.png" << png + QByteArray(5242881 - 8, 'x')
                                         << "图片大小必须大于 0 且不超过 5 MB。";
        QTest::newRow("empty") << "a.png" << QByteArray() << "图片大小必须大于 0 且不超过 5 MB。";
        QTest::newRow("upper-case extension") << "picture.PNG" << png << "";
        QTest::newRow("jpeg bytes named png")
            << "picture.png" << QByteArray("\xff\xd8\xff\xe0", 4) << "文件内容与图片格式不符，请选择有效的图片。";
        QTest::newRow("jpeg") << "b.JPEG" << QByteArray("\xff\xd8\xff\xe0", 4) << "";
        QTest::newRow("gif87a") << "c.gif" << QByteArray("GIF87a;") << "";
        // GIF has the versions 87a and 89a, so the letters GIF alone are not enough.
        QTest::newRow("gif90a") << "c.gif" << QByteArray("GIF90a;") << "文件内容与图片格式不符，请选择有效的图片。";
        QTest::newRow("webp") << "d.webp" << webp << "";
        // Eleven bytes cut off the last letter of the WEBP mark, so the check must not read past
        // the end of a short file.
        QTest::newRow("short webp") << "d.webp" << webp.left(11) << "文件内容与图片格式不符，请选择有效的图片。";
        QTest::newRow("other type") << "e.bmp" << QByteArray("BM") << "仅支持 PNG、JPG、WEBP 或 GIF 图片。";
        QTest::newRow("folder") << "f.png" << QByteArray("<dir>") << "请选择一张图片文件，不支持文件夹。";
        QTest::newRow("missing") << "gone.png" << QByteArray("<none>") << "请选择一张图片文件，不支持文件夹。";
    }
    void pictureChecks()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, failure);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        // The two marker texts stand for a folder and for no file at all; other rows write their
        // bytes as they are.
        if (bytes == "<dir>")
            QDir().mkpath(path);
        else if (bytes != "<none>")
            writeFile(path, bytes);
        // Off the UI thread, as the editor runs it.
        QCOMPARE(failureOf(validateProductImages({path})), failure);
    }

    void pictureCopies()
    {
        // Only the file name's own extension counts, not the dot in the folder a.b, and its letter
        // case is kept. Without one, as in the next check, .png is used.
        QCOMPARE(productImageCopyName("icon", 17, "/a.b/c.JPG"), QStringLiteral("icon-17.JPG"));
        QCOMPARE(productImageCopyName("cover", 5, "noext"), QStringLiteral("cover-5.png"));
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("pic.Png"));
        writeFile(source, QByteArray("\x89PNG\r\n\x1a\n", 8));
        // The target folders do not exist yet; the copy creates them. The last argument is the
        // time stamp used in the name.
        const QString first = run(copyProductImage(source, dir.filePath("data"), "covers", "cover", 1000));
        QCOMPARE(first, dir.filePath(QStringLiteral("data/covers/cover-1000.Png")));
        // The same millisecond again never writes over the first copy.
        const QString second = run(copyProductImage(source, dir.filePath("data"), "covers", "cover", 1000));
        QCOMPARE(second, dir.filePath(QStringLiteral("data/covers/cover-1001.Png")));
        // The source is checked at each copy, so a file that has changed since an earlier one is
        // refused.
        writeFile(source, QByteArray("not a picture"));
        QCOMPARE(failureOf(copyProductImage(source, dir.filePath("data"), "covers", "cover", 1000)),
                 QStringLiteral("文件内容与图片格式不符，请选择有效的图片。"));
    }

    void ownersOfUnlistedEntriesKeepTheResource_data()
    {
        QTest::addColumn<QStringList>("owned");
        QTest::addColumn<QStringList>("ownedResources");  // as the gateway names them
        QTest::addColumn<bool>("permitted");
        // The pack asked about is always r1-jkmnpqrs. Owning its sibling r1-abcdefgh is enough, as
        // the catalog lists both under the resource r1.
        QTest::newRow("a listed entry") << QStringList{"r1-abcdefgh"} << QStringList{} << true;
        // The owned entry is no longer in the catalog, so only the resource named by the gateway
        // can link it to r1.
        QTest::newRow("an archived entry of the resource") << QStringList{"gone"} << QStringList{"r1"} << true;
        QTest::newRow("an archived entry of another") << QStringList{"gone"} << QStringList{"r2"} << false;
        // The id begins with r1- like the listed ones, but access must not follow from how an id
        // is spelled.
        QTest::newRow("an unlisted id is not guessed at") << QStringList{"r1-zzzz2345"} << QStringList{} << false;
        QTest::newRow("another resource") << QStringList{"r2"} << QStringList{"r2"} << false;
        QTest::newRow("nothing") << QStringList{} << QStringList{} << false;
    }
    void ownersOfUnlistedEntriesKeepTheResource()
    {
        QFETCH(QStringList, owned);
        QFETCH(QStringList, ownedResources);
        QFETCH(bool, permitted);
        AdminFixture f;
        const char* catalog = R"({"packs":[
          {"id":"r1-abcdefgh","source":"s1","game":"甲","resource_id":"r1","price":9},
          {"id":"r1-jkmnpqrs","source":"s2","game":"甲","resource_id":"r1","price":9},
          {"id":"r2","source":"s1","game":"乙","price":9}]})";
        // Both addresses give the same catalog, so the result does not depend on which of them the
        // client reads.
        f.server.json("GET", "/catalog", 200, catalog);
        f.server.json("GET", "/admin/catalog", 200, catalog);
        run(f.s().catalog.loadCloudCatalog());
        QCOMPARE(f.s().catalog.packs().size(), size_t(3));
        // Sets the ownership directly, without a sign-in request, once the catalog is loaded.
        f.s().session.begin(QStringLiteral("u"), QStringLiteral("t"), std::nullopt,
                            QSet<QString>(owned.begin(), owned.end()),
                            QSet<QString>(ownedResources.begin(), ownedResources.end()));
        const auto& packs = f.s().catalog.packs();
        const auto it = std::find_if(packs.begin(), packs.end(), [](const auto& p) { return p->id == "r1-jkmnpqrs"; });
        QVERIFY(it != packs.end());
        // The list holds pointers to packs, so the first star gives the pointer and the second the
        // pack.
        const Pack& other = **it;
        // Qualified because the fetched bool of the same name hides the function.
        QCOMPARE(kestrel::permitted(f.s().session, f.s().catalog, other), permitted);
    }
};

QTEST_GUILESS_MAIN(ResourceEditorLogicTest)
#include "resource_editor_logic_test.moc"
