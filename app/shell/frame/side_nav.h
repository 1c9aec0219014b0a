#pragma once
// Side navigation of wide windows: brand block, page entries with the explore
// categories and the two expandable groups, and the build label.
#include "shell/frame/page.h"
#include "shell/frame/page_id.h"

#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrel {

class FrameState;

class SideNav : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 220;
    explicit SideNav(FrameState& state, QWidget* parent = nullptr);
    static constexpr Changes kShows = Change::Texts | Change::CatalogLoading;
    void refresh();

    // For tests: the entry button with the given id ("home", "cat:tech", "admin:2", ...).
    QPushButton* entry(const QString& id) const;

private:
    struct Entry {
        QString id;
        std::function<QString()> label;
        QString icon;
        int level;      // 0 top level, 1 inside a group or under Explore
        QString group;  // "downloads", "admin" or empty
        std::function<bool()> selected;
        std::function<void()> activate;
        QPushButton* button = nullptr;
    };
    struct Group {
        QString id;
        std::function<QString()> label;
        QString icon;
        std::function<bool()> highlighted;
        bool expanded = false;
        bool wasHighlighted = false;
        QPushButton* button = nullptr;
        QLabel* arrow = nullptr;  // open or closed, at the button's right edge
    };

    void addEntry(Entry entry);
    void addGroup(Group group);
    Group* group(const QString& id);
    void styleButton(QPushButton* button, const QString& icon, bool selected, int level, bool accentIcon = false);

    FrameState& m_state;
    QVBoxLayout* m_list;
    std::vector<Entry> m_entries;
    std::vector<Group> m_groups;
    QLabel* m_buildLabel;
};

}  // namespace kestrel
