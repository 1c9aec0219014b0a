#pragma once
// The frame on a download station: the scripted gateway and fault-injecting
// file host of the engine's tests, a platform that records the folder
// picker's titles (and can make it wait), and the messages the frame shows.
#include "downloads/road_fixture.h"
#include "account/signin/login_dialog.h"
#include "catalog/catalog.h"
#include "downloads/pages/download_pages.h"
#include "downloads/pages/job_card.h"
#include "downloads/pages/job_list.h"
#include "shell/frame/frame_state.h"
#include "shell/vault_app.h"
#include "support/frame_harness.h"

#include <QAbstractButton>
#include <QCoro/QCoroTimer>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace kestrel::test {

class ScriptedPlatform : public FakePlatform {
public:
    using FakePlatform::FakePlatform;
    QStringList folderTitles;
    int pickDelayMs = 0;

    QCoro::Task<std::optional<QString>> pickFolder(const QString& title, const QString& startFolder) override
    {
        folderTitles << title;
        if (pickDelayMs > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(pickDelayMs);
            co_await timer;
        }
        co_return co_await FakePlatform::pickFolder(title, startFolder);
    }
};

struct PagesFixture : RoadFixture, FrameHarness {
    ScriptedPlatform platform{env.root()};

    PagesFixture()
    {
        platform.configCandidates = env.platform().configCandidates;
        Platform::setCurrent(&platform);
        openFrame(*context);
    }
    // The services go with the fixture: the frame's background loads (which
    // outlive the frame by design) must have landed first.
    ~PagesFixture()
    {
        app.reset();
        size_t seen = size_t(-1);
        for (int i = 0; i < 50 && seen != gateway.requests().size(); ++i) {
            seen = gateway.requests().size();
            QTest::qWait(150);
        }
        Platform::setCurrent(&env.platform());
    }

    std::shared_ptr<Pack> catalogPack(const QString& id)
    {
        auto pack = std::make_shared<Pack>(RoadFixture::pack(id));
        Catalog& catalog = services().catalog;
        auto packs = catalog.packs();
        packs.push_back(pack);
        catalog.replace(catalog.sources(), packs);
        return pack;
    }

    int count(const QString& message) const { return int(messages.count(message)); }
};

// A real click, once the button is on screen.
inline void click(QAbstractButton* button)
{
    QVERIFY(button);
    QTRY_VERIFY(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace kestrel::test
