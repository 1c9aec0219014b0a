#pragma once
// The operator's home banners and the category banners, read from the text
// table. The banner contents are plain values so the rules can be checked without widgets.
#include <QString>
#include <optional>
#include <vector>

class QWidget;

namespace kestrel {

class FrameState;

// True for an empty address or an https address with a host and no user part.
bool validBannerImage(const QString& address);

struct HomeBannerContent {
    int number = 1;
    QString title;
    QString subtitle;                // empty when blank
    QString image;                   // trimmed text of the setting
    std::optional<QString> picture;  // only when it may be shown
    bool translucent = false;        // an image was set, usable or not
    QString action;
    QString label;
    bool hasButton = false;
    QString buttonIcon;  // "diamond" or "explore"
    int targetPage = 1;

    bool operator==(const HomeBannerContent&) const = default;
};

struct CategoryBannerContent {
    QString key;
    QString title;
    QString subtitle;                // empty when blank
    std::optional<QString> address;  // the image address as the loader reads it
    std::optional<QString> picture;  // shown: an https address

    bool operator==(const CategoryBannerContent&) const = default;
};

std::vector<HomeBannerContent> homeBannerContents(const FrameState& state);
CategoryBannerContent categoryBannerContent(const FrameState& state, const QString& key);

// The views. A button press sets the page and redraws.
QWidget* homeBannerView(FrameState& state, const HomeBannerContent& banner, bool wideWindow, QWidget* parent);
QWidget* categoryBanner(FrameState& state, const QString& key, QWidget* parent);

}  // namespace kestrel
