/*
 * Assembles the product dialog and runs the product's action after it closes. The builder stacks a
 * title, a scrolling body of fixed width and a button row, and wires the buttons to reject and
 * accept. showProductDetails() then waits for the dialog's result and calls the action on accept,
 * so the action never runs from inside the button's click. Sections without content, such as a
 * blank title or video link, are left out, while a blank description gets a fixed sentence.
 */
#include "catalog/media/product_details.h"
#include "catalog/image_network_url.h"
#include "widgets/shared_views.h"
#include "shell/frame/dialogs.h"
#include "model/errors.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "shell/frame/frame_state.h"
#include "platform/platform.h"

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>

namespace kestrel {

namespace {

constexpr int kBodyWidth = 560;

}  // namespace

QDialog* buildProductDetailsDialog(FrameState* state, const ProductDetails& details)
{
    // The state may be null; the dialog then has no parent and a default window height is used
    // below.
    auto* dialog = new QDialog(state ? state->view() : nullptr);
    dialog->setObjectName(QStringLiteral("productDetails"));
    dialog->setWindowTitle(details.game);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 18);
    column->setSpacing(14);
    column->addWidget(boldLabel(details.game, 1.3, dialog));

    QScrollArea* scroll = plainScrollArea(dialog);
    auto* body = new QWidget(scroll);
    body->setFixedWidth(kBodyWidth);
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(10);

    auto* source = new QLabel(details.sourceName, body);
    source->setObjectName(QStringLiteral("detailSource"));
    theme::setTone(source, "muted");
    content->addWidget(source);
    if (!details.title.trimmed().isEmpty()) {
        QLabel* title = boldLabel(details.title, 1.1, body);
        title->setObjectName(QStringLiteral("detailTitle"));
        content->addWidget(title);
    }
    auto* gallery = new ProductGallery(body);
    // 16:9 at full body width: 560 by 315.
    gallery->setFixedSize(kBodyWidth, kBodyWidth * 9 / 16);
    gallery->setValues(details.images, details.fallback, details.reloadToken);
    content->addWidget(gallery);

    content->addSpacing(4);
    content->addWidget(boldLabel(QStringLiteral("商品详情"), 1.05, body));
    const QString text =
        details.description.trimmed().isEmpty() ? QStringLiteral("暂无详细描述。") : details.description;
    auto* description = new QLabel(text, body);
    description->setObjectName(QStringLiteral("detailDescription"));
    description->setWordWrap(true);
    // Plain text, so markup in a description appears as typed and is not interpreted.
    description->setTextFormat(Qt::PlainText);
    description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content->addWidget(description);

    if (details.videoUrl && !details.videoUrl->trimmed().isEmpty()) {
        auto* video = new QPushButton(icons::icon(QStringLiteral("play_circle"), theme::accent, 20),
                                      QStringLiteral("打开视频链接"), body);
        video->setObjectName(QStringLiteral("detailVideo"));
        video->setCursor(Qt::PointingHandCursor);
        const std::optional<QString> link = details.videoUrl;
        // The click can come long after this function returns, so the link is copied and the state
        // is watched: if it is gone, or was null from the start, the error message is skipped.
        QPointer<FrameState> guard(state);
        QObject::connect(video, &QPushButton::clicked, dialog, [link, guard] {
            // An exception must not leave a slot and pass into Qt's event loop, so a failed
            // opening ends here as a message.
            try {
                openProductVideoUrl(link);
            } catch (const std::exception&) {
                if (guard)
                    guard->showMessage(QStringLiteral("无法打开视频链接，请检查链接或浏览器。"));
            }
        });
        auto* row = new QHBoxLayout;
        row->addWidget(video);
        row->addStretch(1);
        content->addLayout(row);
    }
    content->addStretch(1);
    scroll->setWidget(body);
    body->setAutoFillBackground(false);  // setWidget turns it on; the dialog's surface shows through
    // Leaves room for the vertical scroll bar beside the body, so that it does not cover the
    // content.
    scroll->setFixedWidth(kBodyWidth + scroll->verticalScrollBar()->sizeHint().width() + 4);
    const int windowHeight = state && state->view() ? state->view()->window()->height() : 720;
    // Asks for the body's full height, but at most the window's height less 220 and never a cap
    // below 240. At 720 the cap is 500: a 300 px body asks for 300, a 900 px one for 500. A 400 px
    // window gives a cap of 240. Measured after all content has been added.
    scroll->setMinimumHeight(std::min(body->sizeHint().height(), std::max(240, windowHeight - 220)));
    column->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("关闭"), dialog);
    close->setProperty("flat", true);
    auto* action = new QPushButton(details.actionLabel, dialog);
    action->setObjectName(QStringLiteral("detailAction"));
    action->setProperty("primary", true);
    buttons->addWidget(close);
    buttons->addWidget(action);
    column->addLayout(buttons);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(action, &QPushButton::clicked, dialog, &QDialog::accept);
    return dialog;
}

// The details are taken by value because the coroutine still needs onAction after it resumes, when
// the caller's object may be gone. The state is not touched after the wait.
QCoro::Task<void> showProductDetails(FrameState* state, ProductDetails details)
{
    QDialog* dialog = buildProductDetailsDialog(state, details);
    const int result = co_await showDialog(dialog);
    if (result == QDialog::Accepted && details.onAction)
        details.onAction();
}

}  // namespace kestrel
