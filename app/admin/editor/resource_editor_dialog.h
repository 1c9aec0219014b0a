#pragma once
// The resource editor: shared settings, platform entries, pictures and
// netdisk files of one resource, saved whole. A save outlives the dialog.
#include "admin/resource_editor_state.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace kestrel {

class FrameState;
class ImagePreview;
class LinkedFileList;
class PlatformBlock;
class ProductImageDropButton;
class ResourceAdmin;

class ResourceEditorDialog : public QDialog {
    Q_OBJECT
public:
    ResourceEditorDialog(FrameState& state, ResourceAdmin& admin, std::shared_ptr<ResourceEditorState> editor,
                         QWidget* parent = nullptr);

    const std::shared_ptr<ResourceEditorState>& editor() const { return m_editor; }

    // Every change shows at once.
    void refresh();

    // The main button: checks, then saves in the background of the dialog.
    QCoro::Task<void> save();
    // "添加网盘分享链接".
    QCoro::Task<void> addNetdiskFiles();
    QCoro::Task<void> recheckFile(QString objectKey);
    void removeFile(int index);
    // target: "icon", "cover" or "both"; `dropped` from a drop button.
    QCoro::Task<void> chooseImage(QString target, std::optional<QStringList> dropped = std::nullopt);
    QCoro::Task<void> chooseGalleryImages();
    void moveGalleryImage(int index, int delta);
    void removeGalleryImage(int index);

    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    QComboBox* categoryBox() const { return m_category; }
    QLineEdit* nameField() const { return m_name; }
    QLineEdit* titleField() const { return m_title; }
    QPlainTextEdit* descriptionField() const { return m_description; }
    QLineEdit* videoField() const { return m_video; }
    QLineEdit* sizeField() const { return m_size; }
    QLineEdit* priceField() const { return m_price; }
    QPushButton* addPlatformButton() const { return m_addPlatform; }
    QList<PlatformBlock*> platformBlocks() const { return m_blocks; }
    ProductImageDropButton* bothButton() const { return m_both; }
    ProductImageDropButton* iconButton() const { return m_icon; }
    ProductImageDropButton* coverButton() const { return m_cover; }
    QPushButton* galleryButton() const { return m_gallery; }
    QPushButton* linkButton() const { return m_link; }
    QWidget* galleryRows() const { return m_galleryBox; }
    LinkedFileList* fileList() const { return m_files; }
    QLabel* fileHint() const { return m_fileHint; }
    QLabel* fileNotice() const { return m_fileNotice; }
    QLabel* imageMessageLabel() const { return m_imageMessage; }
    ImagePreview* iconPreview() const { return m_iconPreview; }
    ImagePreview* coverPreview() const { return m_coverPreview; }

signals:
    void refreshed();

private:
    void rebuildPlatforms();
    void rebuildGallery();
    void refreshPreviews();

    FrameState& m_state;
    ResourceAdmin& m_admin;
    std::shared_ptr<ResourceEditorState> m_editor;
    QComboBox* m_category;
    QLineEdit* m_name;
    QLineEdit* m_title;
    QPlainTextEdit* m_description;
    QLabel* m_descriptionCount;
    QLineEdit* m_video;
    QLabel* m_videoCount;
    QLineEdit* m_size;
    QLineEdit* m_price;
    QVBoxLayout* m_blockColumn;
    QList<PlatformBlock*> m_blocks;
    QPushButton* m_addPlatform;
    ProductImageDropButton* m_both;
    ProductImageDropButton* m_icon;
    ProductImageDropButton* m_cover;
    QPushButton* m_gallery;
    QPushButton* m_link;
    QWidget* m_galleryBox;
    QVBoxLayout* m_galleryColumn;
    QLabel* m_imageMessage;
    QLabel* m_fileHint;
    QLabel* m_fileNotice;
    LinkedFileList* m_files;
    QWidget* m_previewRow;
    ImagePreview* m_iconPreview;
    ImagePreview* m_coverPreview;
    QPushButton* m_cancel;
    QPushButton* m_save;
    // What the rows show now: rebuilt only when it changes.
    QStringList m_shownGallery;
    bool m_shownSaving = false;
};

// Opens the editor for a new resource (no pack), the pack's resource, or a
// copy of it, once its resource was read.
void openResourceEditorAction(FrameState& state, std::shared_ptr<Pack> pack, bool copy);

}  // namespace kestrel
