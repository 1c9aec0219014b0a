#pragma once
// The frame showing the help centre, the messages it shows, and ways to find
// what a page or dialog shows.
#include "shell/vault_app.h"
#include "support/frame_harness.h"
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

struct HelpFrame : FrameHarness {
    explicit HelpFrame(AppContext& context) { openFrame(context); }

    HelpPage* show() { return FrameHarness::show<HelpPage>(PageId::Help, 1280, 860); }
};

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
