#pragma once
// The bordered block of one platform entry: source, game name, removal, the
// switch between shared and own settings, published, and the own settings.
#include <QFrame>
#include <memory>

class QComboBox;
class QLineEdit;
class QCheckBox;
class QPushButton;

namespace kestrel {

struct ResourceEditorState;
struct Source;

class PlatformBlock : public QFrame {
    Q_OBJECT
public:
    PlatformBlock(std::shared_ptr<ResourceEditorState> editor, size_t index,
                  const std::vector<std::shared_ptr<Source>>& sources, QWidget* parent = nullptr);

    QComboBox* sourceBox() const { return m_source; }
    QLineEdit* gameField() const { return m_game; }
    QPushButton* removeButton() const { return m_remove; }
    QPushButton* overridesButton() const { return m_overrides; }
    QCheckBox* publishedSwitch() const { return m_published; }
    QWidget* overrideFields() const { return m_overrideBox; }
    QLineEdit* titleOverrideField() const { return m_title; }
    QLineEdit* priceOverrideField() const { return m_price; }
    QLineEdit* iconOverrideField() const { return m_icon; }
    QLineEdit* coverOverrideField() const { return m_cover; }

    // Shows the draft as it is now.
    void refresh();

signals:
    void removeRequested(size_t index);
    void changed();

private:
    std::shared_ptr<ResourceEditorState> m_editor;
    size_t m_index;
    QComboBox* m_source;
    QLineEdit* m_game;
    QPushButton* m_remove;
    QPushButton* m_overrides;
    QCheckBox* m_published;
    QWidget* m_overrideBox;
    QLineEdit* m_title;
    QLineEdit* m_price;
    QLineEdit* m_icon;
    QLineEdit* m_cover;
};

}  // namespace kestrel
