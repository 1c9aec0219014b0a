#pragma once
// The frame on a station whose gateway is scripted: the account and
// membership pages, their dialogs and the messages the frame shows.
#include "account/pages/order_dialog.h"
#include "account/pages/payment_dialog.h"
#include "account/pages/qr_view.h"
#include "context/app_context.h"
#include "shell/vault_app.h"
#include "support/fake_http_server.h"
#include "support/frame_harness.h"
#include "support/test_env.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace kestrel::test {

struct AccountFixture : FrameHarness {
    TestEnv env;
    FakeHttpServer gateway;
    std::unique_ptr<AppContext> context = std::make_unique<AppContext>();
    // Replies scripted to come late must have landed before the services go.
    int settleMs = 0;

    explicit AccountFixture(bool cloud = true)
    {
        if (cloud)
            env.writeCloudConfig(gateway.baseUrl());
        gateway.json("GET", "/account/history", 200, R"({"items":[]})");
        openFrame(*context);
    }
    // Background loads outlive the frame by design, as the application's
    // services outlive them: the services of a test go only after the next
    // test, when whatever they had in flight has long landed or failed.
    ~AccountFixture()
    {
        app.reset();
        if (settleMs > 0)
            QTest::qWait(settleMs);
        size_t seen = size_t(-1);
        for (int i = 0; i < 50 && seen != gateway.requests().size(); ++i) {
            seen = gateway.requests().size();
            QTest::qWait(100);
        }
        static std::vector<std::unique_ptr<AppContext>> retired;
        retired.clear();
        retired.push_back(std::move(context));
    }

    Services s() const { return context->services(); }

    // Waits until the gateway has seen no new request for a while (the start-up loads are done).
    void settle(int quietMs = 300)
    {
        size_t seen = size_t(-1);
        for (int i = 0; i < 40 && seen != gateway.requests().size(); ++i) {
            seen = gateway.requests().size();
            QTest::qWait(quietMs);
        }
    }

    void signIn(const QString& token = QStringLiteral("tok-1"))
    {
        s().session.begin(QStringLiteral("kestrel_user"), token, std::nullopt, {});
    }

    void setPlans(const Json& plans)
    {
        std::vector<MembershipPlan> list;
        for (const Json& p : plans)
            list.push_back(MembershipPlan::fromJson(p));
        s().plans.replace(std::move(list));
    }

    // The open dialog with this window title.
    QDialog* dialogTitled(const QString& title) const
    {
        for (QDialog* d : app->findChildren<QDialog*>())
            if (d->isVisible() && d->windowTitle() == title)
                return d;
        return nullptr;
    }
};

inline void click(QAbstractButton* button)
{
    QVERIFY(button);
    QTRY_VERIFY(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
}

inline QByteArray qrPng(int side = 29)
{
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int i = 0; i < side; i += 2)
        image.setPixel(i, i, 0);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

}  // namespace kestrel::test
