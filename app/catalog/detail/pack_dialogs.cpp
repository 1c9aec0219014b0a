// Detail view and platform list of a pack.
#include "catalog/detail/pack_dialogs.h"
#include "account/entitlement.h"
#include "catalog/catalog.h"
#include "catalog/media/card_media.h"
#include "catalog/media/product_details.h"
#include "widgets/shared_views.h"
#include "shell/frame/dialogs.h"
#include "widgets/theme.h"
#include "shell/frame/frame_state.h"

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

namespace kestrel {

// Gathers what the detail view shows into a ProductDetails and hands it to showProductDetails.
// Whether the main button downloads or purchases is settled here, when the view opens, and both
// its label and its action use that one answer.
void showPackDetail(FrameState& state, std::shared_ptr<Pack> pack)
{
    if (!pack || !state.view())
        return;
    const Services& svc = state.services;
    // May be null when the catalogue has no source with this id; the pack's source id is then
    // shown in place of a name.
    const std::shared_ptr<Source> source = svc.catalog.source(pack->source);
    const bool permitted = kestrel::permitted(svc.session, svc.catalog, *pack);
    // Read once, so the fallback cover and the view carry the same number even if the state's own
    // moves on.
    const int token = state.imageGeneration;

    ProductDetails details;
    details.actionLabel = permitted ? QStringLiteral("下载资源") : QStringLiteral("购买");
    details.description = pack->description;
    // Copies, so the fallback stays valid if the catalogue is replaced meanwhile.
    const Pack packCopy = *pack;
    // The optional keeps the null case: without a source, the fallback passes nullptr on to
    // centerCover.
    const std::optional<Source> sourceCopy = source ? std::optional<Source>(*source) : std::nullopt;
    details.fallback = [packCopy, sourceCopy, token](QWidget* parent) {
        return centerCover(packCopy, sourceCopy ? &*sourceCopy : nullptr, token, parent);
    };
    details.images = packGallery(*pack);
    details.game = pack->game;
    // If the frame state is destroyed first, this guard turns null and a click does nothing. The
    // pack is captured as a shared pointer, which keeps it alive after the catalogue has replaced
    // its list.
    QPointer<FrameState> self(&state);
    details.onAction = [self, pack, permitted] {
        if (!self)
            return;
        if (permitted)
            self->actions().download(pack);
        else
            self->actions().purchase(pack);
    };
    details.reloadToken = token;
    details.sourceName = source ? source->name : pack->source;
    details.title = pack->title;
    details.videoUrl = pack->videoUrl;
    showProductDetails(&state, std::move(details));
}

namespace {

// Lets the plain function below start an awaited dialog: the coroutine runs up to its first
// suspension and then returns to the caller, which does not wait for it.
QCoro::Task<void> openPlatformsDialog(QDialog* dialog)
{
    co_await showDialog(dialog);
}

QWidget* platformRow(const QString& title, const QString& subtitle, bool current, QWidget* parent)
{
    auto* row = new QFrame(parent);
    row->setObjectName(QStringLiteral("platformRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(14, 10, 14, 10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(title, row);
    QFont f = name->font();
    f.setBold(true);
    name->setFont(f);
    name->setWordWrap(true);
    auto* sub = new QLabel(subtitle, row);
    theme::setTone(sub, "muted");
    texts->addWidget(name);
    texts->addWidget(sub);
    // The stretch gives the texts the spare width and pushes the mark to the right edge.
    line->addLayout(texts, 1);
    if (current) {
        auto* mark = new QLabel(QStringLiteral("当前"), row);
        mark->setObjectName(QStringLiteral("currentMark"));
        theme::setTone(mark, "accentBold");
        line->addWidget(mark);
    }
    return row;
}

}  // namespace

// Lists the packs whose resourceGroupKey equals that of the given pack, itself included. The rows
// are built once from the catalogue as it stands, so a later reload does not alter an open dialog.
void showResourcePlatforms(FrameState& state, std::shared_ptr<Pack> pack)
{
    if (!pack || !state.view())
        return;
    const Catalog& catalog = state.services.catalog;
    const QString key = catalog.resourceGroupKey(*pack);
    auto* dialog = new QDialog(state.view());
    dialog->setObjectName(QStringLiteral("resourcePlatforms"));
    dialog->setWindowTitle(QStringLiteral("同资源的平台名称"));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 18);
    column->setSpacing(14);
    auto* heading = new QLabel(QStringLiteral("同资源的平台名称"), dialog);
    QFont f = heading->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.3);
    heading->setFont(f);
    column->addWidget(heading);

    auto* body = new QWidget(dialog);
    // 460 inside a scroll area at least 480 wide leaves 20 pixels beside the rows, room for a
    // scroll bar.
    body->setFixedWidth(460);
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(8);
    auto* sentence =
        new QLabel(QStringLiteral("这些平台名称对应同一份资源，购买一次即可使用全部入口，无需重复购买。"), body);
    sentence->setWordWrap(true);
    theme::setTone(sentence, "muted");
    list->addWidget(sentence);
    for (const auto& other : catalog.packs()) {
        if (catalog.resourceGroupKey(*other) != key)
            continue;
        const std::shared_ptr<Source> source = catalog.source(other->source);
        // Comparing pointers alone would miss the current entry after a reload, when the catalogue
        // can hold new objects for the same ids, so equal ids count as well.
        list->addWidget(platformRow(other->game, source ? source->name : other->source,
                                    other == pack || other->id == pack->id, body));
    }
    list->addStretch(1);
    QScrollArea* scroll = plainScrollArea(dialog);
    scroll->setWidget(body);
    body->setAutoFillBackground(false);  // setWidget turns it on; the dialog's surface shows through
    scroll->setMinimumWidth(480);
    // The minimum follows the content up to a cap: a hint of 250 gives 250, a hint of 900 gives
    // 420 and the rest scrolls.
    scroll->setMinimumHeight(std::min(body->sizeHint().height(), 420));
    column->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("知道了"), dialog);
    ok->setProperty("primary", true);
    buttons->addWidget(ok);
    column->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    openPlatformsDialog(dialog);
}

}  // namespace kestrel
