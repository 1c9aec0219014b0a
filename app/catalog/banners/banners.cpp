/*
 * Turns the banner settings of the text table into plain values and builds the banner widgets from
 * them. Home banners take two steps: homeBannerContents lists the enabled ones, and homeBannerView
 * builds a widget from one of them; categoryBanner does both steps itself. Both views stand on
 * BannerPanel, which stacks the optional picture, a gradient and a content widget that the view
 * fills. Control returns through the home banner's button, which writes the page into the shared
 * FrameState and asks it to redraw.
 */
#include "catalog/banners/banners.h"
#include "catalog/site_texts.h"
#include "catalog/image_network_url.h"
#include "catalog/media/retry_network_image.h"
#include "widgets/icons.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"
#include "shell/frame/frame_state.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QUrl>

namespace kestrel {

bool validBannerImage(const QString& address)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return true;
    // Parsed as leniently as the image loader reads it, so an address that
    // loads everywhere else is not refused here.
    const QUrl url(trimmed);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() && url.userInfo().isEmpty();
}

namespace {
// The check is made on the converted address, the one that would be loaded, not on the text of the
// setting.
std::optional<QString> shownPicture(const QString& image)
{
    const auto picture = imageNetworkUrl(image);
    if (picture && validBannerImage(*picture))
        return picture;
    return std::nullopt;
}

// Turns white space alone into an empty string, which the views test to leave the subtitle out;
// other text is returned untouched, outer spaces included.
QString notBlank(const QString& text)
{
    return text.trimmed().isEmpty() ? QString() : text;
}
}  // namespace

std::vector<HomeBannerContent> homeBannerContents(const FrameState& state)
{
    std::vector<HomeBannerContent> out;
    // Disabled banners are skipped, so a position in the result is not the banner's number; that
    // is why the number is stored with each.
    for (int n = 1; n <= 3; ++n) {
        const QString prefix = QStringLiteral("home.banner%1.").arg(n);
        // Only the exact text "1" enables a banner; "true" or an absent value leaves it out.
        if (state.t(prefix + QStringLiteral("enabled")) != QLatin1String("1"))
            continue;
        HomeBannerContent banner;
        banner.number = n;
        banner.image = state.t(prefix + QStringLiteral("image")).trimmed();
        banner.picture = shownPicture(banner.image);
        banner.translucent = !banner.image.isEmpty();
        banner.title = state.t(prefix + QStringLiteral("title"));
        banner.subtitle = notBlank(state.t(prefix + QStringLiteral("subtitle")));
        banner.action = state.t(prefix + QStringLiteral("action"));
        // Banner 1 follows the general explore label until its own label is overridden.
        if (n == 1 && !state.services.texts.overrides().contains(QStringLiteral("home.banner1.button")))
            banner.label = state.t(QStringLiteral("home.explore_button")).trimmed();
        else
            banner.label = state.t(prefix + QStringLiteral("button")).trimmed();
        const bool membership = banner.action == QLatin1String("membership");
        // An action other than these two, or a blank label, gives no button. Icon and target page
        // are still set to the explore values then, but the view reads them only when there is a
        // button.
        banner.hasButton = !banner.label.isEmpty() && (membership || banner.action == QLatin1String("explore"));
        banner.buttonIcon = membership ? QStringLiteral("diamond") : QStringLiteral("explore");
        banner.targetPage = membership ? 3 : 1;
        out.push_back(std::move(banner));
    }
    return out;
}

CategoryBannerContent categoryBannerContent(const FrameState& state, const QString& key)
{
    CategoryBannerContent banner;
    banner.key = key;
    const QString prefix = QStringLiteral("category.%1.").arg(key);
    banner.title = state.t(prefix + QStringLiteral("title"));
    banner.subtitle = notBlank(state.t(prefix + QStringLiteral("subtitle")));
    // The address is kept even when it may not be shown, because the gradient depends on it while
    // the image layer depends on the picture.
    banner.address = imageNetworkUrl(state.t(prefix + QStringLiteral("image")).trimmed());
    if (banner.address && validBannerImage(*banner.address))
        banner.picture = banner.address;
    return banner;
}

namespace {
// Shared by the fill, the picture and the gradient so that their corners coincide.
constexpr int kRadius = 22;

// Background layer of a banner: fill, gradient and border in a rounded panel.
class BannerBackdrop : public QWidget {
public:
    BannerBackdrop(QList<QColor> stops, QWidget* parent) : QWidget(parent), m_stops(std::move(stops))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The inset of half a pixel keeps the one-pixel border, which is centred on the path,
        // inside the widget instead of cut off at its edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        // Spreads the colours evenly from corner to corner: three stops land at 0, 0.5 and 1. A
        // single stop is put at 0, which avoids a division by zero.
        for (int i = 0; i < m_stops.size(); ++i)
            gradient.setColorAt(m_stops.size() == 1 ? 0.0 : double(i) / (m_stops.size() - 1), m_stops[i]);
        p.fillPath(path, gradient);
        p.setPen(QPen(theme::withAlpha(theme::accent, 1.0 / 3.0), 1));
        p.drawPath(path);
    }

private:
    QList<QColor> m_stops;
};

// Panel with the fill, the picture (when shown), the gradient, and the content on top.
class BannerPanel : public QWidget {
public:
    BannerPanel(FrameState& state, const std::optional<QString>& picture, QColor fill, QList<QColor> stops,
                QWidget* parent)
        : QWidget(parent), m_fill(fill)
    {
        auto* stack = new QStackedLayout(this);
        // Shows all layers at once; the default mode would show only the current one.
        stack->setStackingMode(QStackedLayout::StackAll);
        if (picture) {
            auto* image = new RetryNetworkImage(this);
            image->setRadius(kRadius);
            image->setValues(
                *picture, [](QWidget* p) { return new QWidget(p); },
                QSizeF(RetryNetworkImage::kFill, RetryNetworkImage::kFill), state.imageGeneration);
            image->setAttribute(Qt::WA_TransparentForMouseEvents);
            stack->addWidget(image);
        }
        auto* backdrop = new BannerBackdrop(std::move(stops), this);
        stack->addWidget(backdrop);
        content = new QWidget(this);
        stack->addWidget(content);
        stack->setCurrentWidget(content);
        // The order of these two calls sets the stacking: the gradient rises above the picture,
        // then the content above the gradient. Swapped, the gradient would be painted over the
        // texts.
        backdrop->raise();
        content->raise();
    }
    // The view puts its own layout and widgets in here. It is a child of the panel and is
    // destroyed with it.
    QWidget* content;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Home banners pass an invalid colour and get no fill. Category banners pass an opaque
        // one, which shows through a translucent gradient until a picture covers it.
        if (!m_fill.isValid())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        p.fillPath(path, m_fill);
    }

private:
    QColor m_fill;
};

QLabel* bigTitle(const QString& text, double factor, QWidget* parent)
{
    QLabel* label = boldLabel(text, factor, parent);
    theme::setTone(label, "plain");
    return label;
}

QLabel* subtitleLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    theme::setTone(label, "soft");
    return label;
}

// Texts with the button to their right while there is room, else below them.
class BannerContent : public QWidget {
public:
    // The button may be null, and then the texts stand alone. The texts keep cell (0, 0) for good;
    // only the button moves.
    BannerContent(QWidget* texts, QPushButton* button, int margin, QWidget* parent)
        : QWidget(parent), m_texts(texts), m_button(button)
    {
        m_grid = new QGridLayout(this);
        m_grid->setContentsMargins(margin, margin, margin, margin);
        m_grid->setHorizontalSpacing(20);
        m_grid->setVerticalSpacing(16);
        m_grid->addWidget(texts, 0, 0);
        place(true);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        const QMargins m = m_grid->contentsMargins();
        // The limit applies to the width inside the margins. With margins of 30, a width of 660
        // leaves 600 and puts the button below, while 661 puts it beside the texts.
        place(event->size().width() - m.left() - m.right() > 600);
    }

private:
    void place(bool beside)
    {
        // Resizing calls this again and again, so the layout is touched only when the side
        // changes. m_placed lets the very first call through, since m_beside already starts as
        // true.
        if (!m_button || (m_placed && beside == m_beside))
            return;
        m_placed = true;
        m_beside = beside;
        // Takes the button out of its old cell only; it stays a child widget and is added again at
        // once.
        m_grid->removeWidget(m_button);
        if (beside) {
            m_grid->addWidget(m_button, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
            // The text column takes the spare width, which keeps the button at the right edge.
            m_grid->setColumnStretch(0, 1);
        } else {
            m_grid->addWidget(m_button, 1, 0, Qt::AlignLeft);
        }
    }

    QWidget* m_texts;
    QPushButton* m_button;
    QGridLayout* m_grid;
    bool m_placed = false;
    bool m_beside = true;
};
}  // namespace

QWidget* homeBannerView(FrameState& state, const HomeBannerContent& banner, bool wideWindow, QWidget* parent)
{
    // The first two digits of each colour are its opacity. With an image set they fall from 0xEE
    // through 0xCC to 0x99, about 93, 80 and 60 percent, so the picture shows most at the bottom
    // right and least behind the title. Without one, the gradient is opaque.
    const QList<QColor> stops =
        banner.translucent
            ? QList<QColor>{QColor::fromRgba(0xEE121A31), QColor::fromRgba(0xCC1B1734), QColor::fromRgba(0x99141827)}
            : QList<QColor>{QColor::fromRgba(0xFF18254B), QColor::fromRgba(0xFF251B44), QColor::fromRgba(0xFF141827)};
    auto* panel = new BannerPanel(state, banner.picture, QColor(), stops, parent);
    panel->setObjectName(QStringLiteral("homeBanner%1").arg(banner.number));

    // Groups the texts in one widget so that BannerContent can treat them as a single cell.
    auto* texts = new QWidget(panel->content);
    auto* col = new QVBoxLayout(texts);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    col->addWidget(new Label(QStringLiteral("KESTREL RESOURCE"), texts));
    auto* title = bigTitle(banner.title, 2.0, texts);
    title->setObjectName(QStringLiteral("bannerTitle"));
    col->addWidget(title);
    if (!banner.subtitle.isEmpty()) {
        auto* subtitle = subtitleLabel(banner.subtitle, texts);
        subtitle->setObjectName(QStringLiteral("bannerSubtitle"));
        col->addWidget(subtitle);
    }
    QPushButton* button = nullptr;
    if (banner.hasButton) {
        button = new QPushButton(icons::icon(banner.buttonIcon, theme::background, 18), banner.label, panel->content);
        button->setObjectName(QStringLiteral("bannerButton"));
        button->setProperty("primary", true);
        button->setCursor(Qt::PointingHandCursor);
        // Copied because the handler runs long after this call, when the banner reference may no
        // longer be valid.
        const int page = banner.targetPage;
        // With the state as context object, the connection ends when either the button or the
        // state is destroyed.
        QObject::connect(button, &QPushButton::clicked, &state, [&state, page] {
            state.pageIndex = pageFromIndex(page);
            state.redraw();
        });
    }
    // The grid inside BannerContent takes over the texts and the button as its children. The wider
    // margin also moves the point at which the button drops below the texts.
    auto* content = new BannerContent(texts, button, wideWindow ? 30 : 22, panel->content);
    auto* contentLayout = new QVBoxLayout(panel->content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(content);
    return panel;
}

QWidget* categoryBanner(FrameState& state, const QString& key, QWidget* parent)
{
    const CategoryBannerContent banner = categoryBannerContent(state, key);
    // The gradient follows the address, whether or not the picture may be shown.
    const QList<QColor> stops = banner.address
                                    ? QList<QColor>{QColor::fromRgba(0xEE111B31), QColor::fromRgba(0x991B1734)}
                                    : QList<QColor>{QColor::fromRgba(0xFF1B2A50), QColor::fromRgba(0xFF231B3D)};
    auto* panel = new BannerPanel(state, banner.picture, QColor::fromRgba(0xFF192443), stops, parent);
    panel->setObjectName(QStringLiteral("categoryBanner"));
    panel->setMinimumHeight(126);
    auto* col = new QVBoxLayout(panel->content);
    col->setContentsMargins(22, 22, 22, 22);
    col->setSpacing(8);
    // Together with the equal stretch at the end, this centres the texts vertically when the panel
    // is taller than they need, as the minimum height can make it.
    col->addStretch(1);
    auto* title = bigTitle(banner.title, 1.7, panel->content);
    title->setObjectName(QStringLiteral("bannerTitle"));
    col->addWidget(title);
    if (!banner.subtitle.isEmpty()) {
        auto* subtitle = subtitleLabel(banner.subtitle, panel->content);
        subtitle->setObjectName(QStringLiteral("bannerSubtitle"));
        col->addWidget(subtitle);
    }
    col->addStretch(1);
    return panel;
}

}  // namespace kestrel
