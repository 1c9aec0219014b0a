// The sign-in dialog driven as a user would: typing, Enter, switching modes, submitting.
#include "account/signin/login_dialog.h"
#include "context/app_context.h"
#include "shell/frame/frame_state.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

// Each test starts loginAction() on a visible root window, finds the dialog it opened as a child
// of that window, and drives it with simulated keys and clicks. A FakeHttpServer plays the gateway
// with scripted answers and records what was sent, so a test can also prove that nothing was. The
// action runs as a task beside the test: the dialog is handled while the task is pending, and the
// task is run to its end before the window, state and context go out of scope.
class LoginDialogTest : public QObject {
    Q_OBJECT
private slots:
    void signInFailsThenRegisterSucceeds()
    {
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        const std::string refused = R"({"error":"账号或密码错误。"})";
        server.json("POST", "/auth/login", 401, refused);
        server.json("POST", "/auth/register", 201, R"({"access_token":"tok-9","member_until":null})");
        server.json("GET", "/account/history", 200, R"({"items":[]})");
        server.json("GET", "/tickets/mine", 200, R"({"tickets":[]})");

        QWidget root;
        root.resize(1100, 700);
        root.show();
        // The later checks on visibility and focus need a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        AppContext context;
        FrameState state(context.services(), &root);
        QSignalSpy messages(&state, &FrameState::messageRequested);
        // The call comes back with the dialog already open and the task still pending. The task is
        // kept in `flow` and finished at the end of the test.
        auto flow = loginAction(state);

        // A QPointer turns null when the dialog is deleted, so the checks after closing can look
        // at it without touching a dead object.
        QPointer<LoginDialog> dialog = root.findChild<LoginDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(dialog->width() <= 410);
        QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("登录红隼资源站"));
        QCOMPARE(dialog->introLabel()->text(), QStringLiteral("请输入已有账号和密码登录。没有账号可以在下方注册。"));
        QCOMPARE(dialog->nameField()->placeholderText(), QStringLiteral("例如 kestrel_user"));
        QCOMPARE(dialog->submitButton()->text(), QStringLiteral("登录"));
        QCOMPARE(dialog->modeButton()->text(), QStringLiteral("注册账号"));
        QCOMPARE(dialog->passwordField()->echoMode(), QLineEdit::Password);
        QVERIFY(!dialog->confirmField()->isVisible());
        QCOMPARE(dialog->focusWidget(), dialog->nameField());
        // Starts with a text so that the empty value expected later proves two things: the
        // finished handler ran, and all three fields were empty by then.
        QString wiped = QStringLiteral("not closed");
        connect(dialog, &QDialog::finished, this, [&, d = dialog.data()] {
            wiped = d->nameField()->text() + d->passwordField()->text() + d->confirmField()->text();
        });

        // A bad name: Enter walks to the password, Enter there submits, the name gets the focus back.
        QTest::keyClicks(dialog->nameField(), QStringLiteral("ab"));
        QTest::keyClick(dialog->nameField(), Qt::Key_Return);
        QCOMPARE(dialog->focusWidget(), dialog->passwordField());
        QTest::keyClicks(dialog->passwordField(), QStringLiteral("secret1"));
        QTest::keyClick(dialog->passwordField(), Qt::Key_Return);
        QCOMPARE(dialog->errorLabel()->text(), QStringLiteral("账号格式不正确：请使用 3–32 位英文、数字或下划线。"));
        QVERIFY(dialog->errorLabel()->isVisible());
        QCOMPARE(dialog->focusWidget(), dialog->nameField());
        // The two-letter name failed the dialog's own check, so no request went out.
        QVERIFY(server.requests().empty());

        // The gateway refuses: the dialog stays open and says why.
        dialog->nameField()->setText(QStringLiteral(" kestrel_user "));
        // The blanks around the name are accepted, and the password is still the one typed
        // earlier, so this time the form is sent.
        QTest::keyClick(dialog->passwordField(), Qt::Key_Return);
        // Checked before the event loop runs again, while the answer cannot have been handled yet:
        // the button is locked and shows progress.
        QVERIFY(!dialog->submitButton()->isEnabled());
        QCOMPARE(dialog->submitButton()->text(), QStringLiteral("登录中…"));
        // Spins the event loop until the answer has been handled; the button coming back marks the
        // end of the attempt.
        QTRY_VERIFY(dialog->submitButton()->isEnabled());
        const QString failure =
            QStringLiteral("登录失败：HttpException: 登录服务返回 HTTP 401：") + QString::fromStdString(refused);
        QCOMPARE(dialog->errorLabel()->text(), failure);
        // The failure is reported twice with the same text, in the dialog and as a message through
        // FrameState.
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), failure);
        QCOMPARE(dialog->submitButton()->text(), QStringLiteral("登录"));
        QVERIFY(dialog->isVisible());
        QVERIFY(!state.services.session.signedIn());

        // Register mode keeps what was typed.
        QTest::mouseClick(dialog->modeButton(), Qt::LeftButton);
        QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("注册账号 红隼资源站"));
        QCOMPARE(dialog->introLabel()->text(),
                 QStringLiteral("创建账号后会立即登录。账号仅支持 3–32 位英文、数字或下划线。"));
        QCOMPARE(dialog->submitButton()->text(), QStringLiteral("注册并登录"));
        QCOMPARE(dialog->modeButton()->text(), QStringLiteral("返回登录"));
        QVERIFY(dialog->confirmField()->isVisible());
        QVERIFY(!dialog->errorLabel()->isVisible());
        QCOMPARE(dialog->nameField()->text(), QStringLiteral(" kestrel_user "));
        QCOMPARE(dialog->passwordField()->text(), QStringLiteral("secret1"));

        // Enter in the password now leads to the confirmation, which must match exactly.
        QTest::keyClick(dialog->passwordField(), Qt::Key_Return);
        QCOMPARE(dialog->focusWidget(), dialog->confirmField());
        // The trailing blank is the only difference from the password, so a comparison of trimmed
        // texts would wrongly accept it.
        QTest::keyClicks(dialog->confirmField(), QStringLiteral("secret1 "));
        QTest::keyClick(dialog->confirmField(), Qt::Key_Return);
        QCOMPARE(dialog->errorLabel()->text(), QStringLiteral("两次输入的密码不一致。"));
        QCOMPARE(dialog->focusWidget(), dialog->confirmField());
        QCOMPARE(server.count("POST", "/auth/register"), 0);

        // Removes that blank, which makes both passwords equal and lets the form through.
        QTest::keyClick(dialog->confirmField(), Qt::Key_Backspace);
        QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
        QCOMPARE(dialog->submitButton()->text(), QStringLiteral("注册中…"));
        // Closing may hide the dialog before deleting it, or the deletion may already have
        // happened, so either state counts.
        QTRY_VERIFY(!dialog || !dialog->isVisible());
        QCOMPARE(wiped, QString());
        // The second message follows the one from the refused sign-in.
        QTRY_COMPARE(messages.count(), 2);
        QCOMPARE(messages.at(1).at(0).toString(), QStringLiteral("账号创建成功，已自动登录。"));
        QVERIFY(state.services.session.signedIn());
        QCOMPARE(*state.services.session.username(), QStringLiteral("kestrel_user"));

        // Registration is followed by the two list requests, so it is third from the end: of the
        // four requests sent in all, index 4 - 3 = 1, right after the refused login.
        const RecordedRequest form = server.requests().at(server.requests().size() - 3);
        QCOMPARE(form.path, std::string("/auth/register"));
        // Signed in, the dialog loads the user's records and tickets.
        const std::vector<std::string> paths = server.paths();
        QCOMPARE(std::vector<std::string>(paths.end() - 2, paths.end()),
                 (std::vector<std::string>{"GET /account/history", "GET /tickets/mine"}));
        // The body is parsed and dumped again, so its spacing does not matter. The name arrives
        // without its blanks.
        QCOMPARE(Json::parse(form.body).dump(),
                 Json({{"username", "kestrel_user"}, {"password", "secret1"}, {"device_id", "QGE-NWZOM-668"}}).dump());
        // Finishes the task while the root window and state it works on still exist.
        run(std::move(flow));
    }

    void cancelClosesWithoutSending()
    {
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        QWidget root;
        root.resize(1100, 700);
        root.show();
        AppContext context;
        FrameState state(context.services(), &root);
        auto flow = loginAction(state);
        QPointer<LoginDialog> dialog = root.findChild<LoginDialog*>();
        QVERIFY(dialog);
        QTest::keyClicks(dialog->nameField(), QStringLiteral("kestrel_user"));
        // Name and password are both valid, so cancelling is the only reason for the empty request
        // log below.
        QTest::keyClicks(dialog->passwordField(), QStringLiteral("secret1"));
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        // Cancelling must also complete the action; a task left waiting would keep the test from
        // going on.
        run(std::move(flow));
        // Deletion can come later than closing, so the event loop gets time to carry it out.
        QTRY_VERIFY(!dialog);
        QVERIFY(server.requests().empty());
        QVERIFY(!state.services.session.signedIn());
    }
};

QTEST_MAIN(LoginDialogTest)
#include "login_dialog_test.moc"
