#pragma once
// The download queue page and the downloaded-resources page.
#include "shell/frame/scrolling_page.h"

#include <memory>
#include <vector>

class QLabel;

namespace kestrel {

class JobList;
class JobListModel;
struct DownloadedItem;

// Page 2: one card per job, newest first. Cards follow the job model on
// their own; refresh() only re-reads the texts and the empty state.
class DownloadsPage : public ScrollingPage {
public:
    DownloadsPage(FrameState& state, QWidget* parent = nullptr);
    void refresh() override;
    Changes shows() const override { return Change::Texts | Change::Downloads; }

    JobList* jobList() const { return m_list; }
    JobListModel* model() const { return m_model; }
    QWidget* emptyState() const { return m_empty; }

private:
    void syncEmpty();

    JobListModel* m_model;
    QLabel* m_title;
    QLabel* m_description;
    QWidget* m_empty;
    JobList* m_list;
};

// Page 7: one row per history record.
class DownloadedPage : public ScrollingPage {
public:
    DownloadedPage(FrameState& state, QWidget* parent = nullptr);
    void refresh() override;
    Changes shows() const override { return Change::Texts | Change::DownloadHistory; }

    QWidget* emptyState() const { return m_empty; }
    QList<QWidget*> rows() const;

private:
    QLabel* m_title;
    QLabel* m_description;
    QWidget* m_empty;
    QWidget* m_rows;
    // What the rows show, to rebuild them only when it changed.
    std::vector<std::shared_ptr<DownloadedItem>> m_shown;
    QStringList m_shownPaths;
};

Page* createDownloadsPage(FrameState& state, QWidget* parent);
Page* createDownloadedPage(FrameState& state, QWidget* parent);

}  // namespace kestrel
