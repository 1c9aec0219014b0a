#pragma once
// A horizontally paged gallery of remote images with previous/next buttons and
// an "i / n" badge; shows the fallback when fewer than two images are usable.
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

namespace kestrel {

class ProductGallery : public QWidget {
    Q_OBJECT
public:
    // Builds the fallback view (also the error view of each image).
    using FallbackFactory = std::function<QWidget*(QWidget* parent)>;

    explicit ProductGallery(QWidget* parent = nullptr);
    ~ProductGallery() override;

    // New values; keeps the index when it is still below the new image count.
    // `fallbackKey` names what the fallback shows (a recycled card passes its
    // pack), so a different pack always gets its own fallback.
    void setValues(const QStringList& images, FallbackFactory fallback, int reloadToken,
                   std::function<void()> onTap = nullptr, const QString& fallbackKey = {});

    int index() const;
    int count() const;  // usable images

    // Moves to a page (clamped), with the 250 ms animation or at once.
    void goTo(int index, bool animated = true);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateOverlay();
    void placeOverlay();

    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace kestrel
