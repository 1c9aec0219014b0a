#pragma once
// The frame showing the help centre, the messages it shows, and ways to find
// what a page or dialog shows.
#include "shell/vault_app.h"
#include "shell/vault_app_state.h"
#include "tickets/pages/help_page.h"
#include "tickets/pages/message_bubble.h"
#include "tickets/pages/ticket_dialog.h"
#include "tickets/pages/ticket_picture_view.h"
#include "tickets/pages/ticket_row.h"
#include "widgets/elided_text.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

namespace kestrel::test {

struct HelpFrame {
    std::unique_ptr<VaultApp> app;
    QStringList messages;

    explicit HelpFrame(Store& store)
    {
        app = std::make_unique<VaultApp>(store);
        QObject::connect(&app->state(), &VaultAppState::messageRequested, [this](const QString& m) { messages << m; });
    }

    VaultAppState& state() { return app->state(); }

    HelpPage* show()
    {
        app->resize(1280, 860);
        app->show();
        if (!QTest::qWaitForWindowExposed(app.get()))
            return nullptr;
        state().pageIndex = PageId::Help;
        app->rebuildNow();
        return dynamic_cast<HelpPage*>(app->currentPage());
    }

    template <typename D = QDialog>
    D* openDialog(const QString& name) const
    {
        for (D* d : app->findChildren<D*>(name))
            if (d->isVisible())
                return d;
        return nullptr;
    }
};

inline QPushButton* buttonNamed(QWidget* parent, const QString& text)
{
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisibleTo(parent))
            return b;
    return nullptr;
}

inline void click(QWidget* widget)
{
    QVERIFY(widget);
    QTRY_VERIFY(widget->isVisible());
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(8, widget->height() / 2));
}

// Closes a dialog and waits until its opener has let it go.
inline void closeAndWait(QDialog* dialog)
{
    QPointer<QDialog> open(dialog);
    dialog->reject();
    QTRY_VERIFY(!open);
}

inline QString labelText(QWidget* parent, const QString& name)
{
    auto* label = parent ? parent->findChild<QLabel*>(name) : nullptr;
    return label ? label->text() : QString();
}

inline QString elided(QWidget* parent, const QString& name)
{
    auto* text = parent ? parent->findChild<ElidedText*>(name) : nullptr;
    return text ? text->text() : QString();
}

inline QStringList labelTexts(QWidget* parent)
{
    QStringList texts;
    for (QLabel* l : parent->findChildren<QLabel*>())
        if (l->isVisibleTo(parent))
            texts << l->text();
    return texts;
}

}  // namespace kestrel::test
