#pragma once
// The console's sections, one entry each: what shows it, what loads it when
// it is chosen, and what the 20-second tick reloads while it shows. Each
// section's issue fills in its own entry; an entry without a page shows a
// placeholder.
#include "context/services.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace kestrel {

class FrameState;
class Page;

struct AdminSection {
    using PageFactory = std::function<Page*(FrameState&, QWidget*)>;
    using Load = std::function<QCoro::Task<void>(Services)>;

    int section;
    QString label;    // the chip's
    QString textKey;  // the side navigation's, empty when it has a fixed label
    QString icon;
    PageFactory createPage;  // none yet: a placeholder
    Load load;               // started when the section is chosen
    Load tickReload;         // the tick's, while the section shows
};

// In order: 0 resources, 2 users, 3 operations, 4 texts, 5 membership plans.
std::vector<AdminSection>& adminSections();

// A section of the table; any other value is section 0.
int adminSectionShown(int section);
const AdminSection& adminSection(int section);

// Shows `section` (normalised) and starts its loader, not awaited.
void selectAdminSection(FrameState& state, int section);

// The tick's reload of the section shown; failures are dropped.
QCoro::Task<void> reloadShownAdminSection(FrameState& state);

}  // namespace kestrel
