// The app library's entry: builds the root view into the runner's window.
#include "shell/app_entry.h"
#include "widgets/accessibility.h"
#include "widgets/plain_text_labels.h"
#include "widgets/theme.h"
#include "context/app_context.h"
#include "shell/vault_app.h"
#include "platform/ui/file_dialog_pickers.h"

#include <QApplication>
#include <QBoxLayout>
#include <QWidget>

extern "C" Q_DECL_EXPORT int kestrel_app_main(QWidget* window, int argc, const char* const* argv)
{
    (void)argc;
    (void)argv;  // handed over by the runner, not used
    if (!window)
        return 1;
    kestrel::theme::applyApplicationTheme();
    // The window was made before the theme: Qt posts it the font and palette
    // changes. Take them now, or everything built below is measured and laid
    // out in the old font first and again in the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::ApplicationFontChange);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::ApplicationPaletteChange);
    kestrel::a11y::install();
    kestrel::installPlainTextLabels();
    kestrel::setNativePickers(kestrel::createFileDialogPickers());
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The services belong to the application rather than to any view: a
    // request still in flight when the window goes must find them alive.
    auto* context = new kestrel::AppContext(QCoreApplication::instance());
    layout->addWidget(new kestrel::VaultApp(context->services(), window));
    return 0;
}
