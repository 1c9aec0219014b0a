#pragma once
// The whole frame on a test's services: the page shown, the open dialogs and
// the messages the frame showed. Page and dialog tests build their fixtures on it.
#include "context/app_context.h"
#include "shell/app_controller.h"
#include "shell/frame/frame_state.h"
#include "shell/vault_app.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace kestrel::test {

struct FrameHarness {
    std::unique_ptr<VaultApp> app;
    QStringList messages;

    void openFrame(AppContext& context)
    {
        app = std::make_unique<VaultApp>(context.services());
        QObject::connect(&app->state(), &FrameState::messageRequested, [this](const QString& m) { messages << m; });
    }

    FrameState& state() { return app->state(); }
    AppController& controller() { return app->controller(); }

    // The page first shown by setting the index; later moves go through clicks.
    template <typename P>
    P* show(PageId page, int width = 1280, int height = 800)
    {
        app->resize(width, height);
        app->show();
        if (!QTest::qWaitForWindowExposed(app.get()))
            return nullptr;
        state().pageIndex = page;
        app->redrawNow();
        return dynamic_cast<P*>(app->currentPage());
    }

    // The open dialog of this type (and object name, when given).
    template <typename D = QDialog>
    D* openDialog(const QString& name = QString()) const
    {
        for (D* d : app->findChildren<D*>(name))
            if (d->isVisible())
                return d;
        return nullptr;
    }
};

// The button with this text that its parent shows (or is about to show).
inline QPushButton* buttonNamed(QWidget* parent, const QString& text)
{
    if (!parent)
        return nullptr;
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisibleTo(parent))
            return b;
    return nullptr;
}

// The text of the label with this object name, empty when there is none.
inline QString labelText(QWidget* parent, const QString& name)
{
    auto* label = parent ? parent->findChild<QLabel*>(name) : nullptr;
    return label ? label->text() : QString();
}

}  // namespace kestrel::test
