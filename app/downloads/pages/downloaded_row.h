#pragma once
// One record of the download history: box icon, heading, export path, and
// the buttons to open or delete it.
#include <QWidget>
#include <memory>

namespace kestrel {

struct DownloadedItem;
class FrameState;

class DownloadedRow : public QWidget {
public:
    DownloadedRow(FrameState& state, std::shared_ptr<DownloadedItem> item, QWidget* parent = nullptr);
    const std::shared_ptr<DownloadedItem>& item() const { return m_item; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<DownloadedItem> m_item;
};

}  // namespace kestrel
