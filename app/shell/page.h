#pragma once
// Base of every page shown in the frame: it re-reads the state on refresh().
#include "core/store.h"

#include <QWidget>

class QLabel;

namespace kestrel {

class VaultAppState;

class Page : public QWidget {
public:
    Page(VaultAppState& state, QWidget* parent = nullptr) : QWidget(parent), m_state(state) {}
    // Called when the page is shown, after every view-state rebuild, and after
    // store changes of the aspects it shows.
    virtual void refresh() {}
    // The store aspects this page shows; other changes never reach it.
    virtual StoreAspects aspects() const { return StoreAspect::Texts; }

protected:
    VaultAppState& m_state;
};

// Stands in for a page that is not built yet: its title and a short note.
class PlaceholderPage : public Page {
public:
    PlaceholderPage(VaultAppState& state, QString titleKey, QString fallbackTitle, QWidget* parent = nullptr);
    void refresh() override;

private:
    QString m_titleKey;
    QString m_fallbackTitle;
    QLabel* m_title;
};

}  // namespace kestrel
