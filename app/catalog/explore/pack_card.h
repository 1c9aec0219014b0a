#pragma once
// One resource card: icon, source, names, the media gallery, price and the
// download or purchase action. A card can be bound to another pack, so the
// grid recycles a handful of cards for any number of packs.
#include "model/pack.h"

#include <QFrame>
#include <QPointer>
#include <memory>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace kestrel {

class CatalogIndex;
class ElidedText;
class MediaBox;
class ProductGallery;
class Tag;
class FrameState;

class PackCard : public QFrame {
    Q_OBJECT
public:
    // `narrow`: the window is at most 600 wide (column foot, full-width action).
    PackCard(FrameState& state, const CatalogIndex* index, bool narrow, QWidget* parent = nullptr);
    ~PackCard() override;

    // Shows `pack`; rebinding the same pack only updates what depends on the
    // account (price line, action) unless the images were reloaded.
    void bind(std::shared_ptr<Pack> pack);
    std::shared_ptr<Pack> pack() const { return m_pack; }
    bool isNarrow() const { return m_narrow; }

    // Smallest height at which every text of any pack fits at this width
    // (the media box shrinks first).
    int requiredHeight(int width) const;

    // Read by tests and screenshots.
    QString priceText() const;
    QColor priceColor() const;
    QWidget* actionButton() const;
    QToolButton* platformsButton() const { return m_platforms; }
    Tag* memberTag() const { return m_memberTag; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void bindMedia();
    void bindAccount();
    void openDetail();
    void describeForReaders();

    FrameState& m_state;
    const CatalogIndex* m_index;
    bool m_narrow;
    std::shared_ptr<Pack> m_pack;
    int m_imageGeneration = -1;
    QColor m_border;
    bool m_pressed = false;

    QWidget* m_iconSlot;
    QPointer<QWidget> m_icon;
    ElidedText* m_source;
    QToolButton* m_platforms;
    ElidedText* m_game;
    ElidedText* m_title;
    MediaBox* m_media;
    ProductGallery* m_gallery;
    QWidget* m_foot;
    ElidedText* m_version;
    ElidedText* m_price;
    Tag* m_memberTag;
    QPushButton* m_download;
    QPushButton* m_buy;
};

}  // namespace kestrel
