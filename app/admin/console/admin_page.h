#pragma once
// Page 6 of the admin build: the sign-in page while no administrator is
// signed in, else the chosen section, with the section chips above it in
// windows of 850 logical pixels and narrower.
#include "shell/frame/page.h"

#include <map>
#include <vector>

class QScrollArea;
class QStackedLayout;
class QStackedWidget;

namespace kestrel {

class AdminSignInPage;
class Chip;

class AdminPage : public Page {
public:
    static constexpr int kChipBreakpoint = 850;  // chips at and below
    static constexpr int kChipStripHeight = 54;

    explicit AdminPage(FrameState& state, QWidget* parent = nullptr);
    void refresh() override;
    Changes shows() const override;

    AdminSignInPage* signInPage() const { return m_signIn; }
    QScrollArea* chipStrip() const { return m_chips; }
    Chip* chip(int section) const;
    // The content of the section shown (a placeholder until it is built).
    Page* content() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Page* sectionPage(int section);
    void applyWidth();

    AdminSignInPage* m_signIn;
    QWidget* m_console;
    QStackedLayout* m_layers;
    QScrollArea* m_chips;
    std::vector<std::pair<int, Chip*>> m_chipOf;
    QStackedWidget* m_sections;
    std::map<int, Page*> m_pages;
};

Page* createAdminPage(FrameState& state, QWidget* parent);

}  // namespace kestrel
