#pragma once
// The detail dialog of a product and the opening of its video link.
#include "catalog/media/product_gallery.h"
#include "catalog/video_link.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QDialog;

namespace kestrel {

class FrameState;

struct ProductDetails {
    QString actionLabel;
    QString description;
    ProductGallery::FallbackFactory fallback;
    QStringList images;
    QString game;
    std::function<void()> onAction;
    int reloadToken = 0;
    QString sourceName;
    QString title;
    std::optional<QString> videoUrl;
};

// Builds the dialog, parented to the state's view; "关闭" rejects it and the
// action button accepts it. No event loop runs here.
QDialog* buildProductDetailsDialog(FrameState* state, const ProductDetails& details);

// Opens the dialog; once it has closed through the action button, runs the action.
QCoro::Task<void> showProductDetails(FrameState* state, ProductDetails details);

}  // namespace kestrel
