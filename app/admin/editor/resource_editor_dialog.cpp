/*
 * Lets an administrator create, edit or copy a resource in one dialog. The widgets write into a
 * shared ResourceEditorState, actions change that state and then call refresh(), which brings the
 * state back into the widgets and locks what may not be used now. Saving, re-checking files and
 * picking images are coroutines: each sets a busy mark in the state, suspends, and touches the
 * dialog again only if it still exists. openEditor() loads the resource, builds the state and
 * shows the dialog, which is closed when the administrator's session token changes.
 */
#include "admin/editor/resource_editor_dialog.h"
#include "admin/admin_session.h"
#include "admin/console/console_desk.h"
#include "admin/editor/image_preview.h"
#include "admin/editor/linked_file_list.h"
#include "admin/editor/netdisk_link_dialog.h"
#include "admin/editor/platform_block.h"
#include "admin/editor/product_image_drop_button.h"
#include "admin/netdisk_files.h"
#include "admin/product_images.h"
#include "admin/resource_admin.h"
#include "admin/resource_rows.h"
#include "admin/resources/console_icons.h"
#include "admin/upload_suggestions.h"
#include "catalog/catalog.h"
#include "core/clock.h"
#include "downloads/local_paths.h"
#include "model/errors.h"
#include "platform/platform.h"
#include "shell/frame/dialogs.h"
#include "shell/frame/frame_state.h"
#include "widgets/elided_text.h"
#include "widgets/shared_views.h"
#include "widgets/spinner.h"
#include "widgets/theme.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QToolButton>

namespace kestrel {

namespace {

constexpr int kColumnWidth = 540;
// Both text limits count UTF-16 units, as QString::size() does, so a character outside the basic
// plane counts as two.
constexpr int kMaxDescription = 5000;
constexpr int kMaxVideo = 2048;
// The gallery button's text and the error in chooseGalleryImages() repeat this number as a
// literal; change all three together.
constexpr int kMaxGallery = 20;
const char kOrange[] = "color: #FFB347;";
const char kAmber[] = "color: #FFC107;";

QLabel* hintLabel(const QString& text, QWidget* parent, const char* tone = "hint")
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    theme::setTone(label, tone);
    return label;
}

QLineEdit* lineField(QVBoxLayout* col, const QString& label, QWidget* parent)
{
    auto* title = hintLabel(label, parent);
    col->addWidget(title);
    auto* edit = new QLineEdit(parent);
    edit->setAccessibleName(label);
    title->setBuddy(edit);
    col->addWidget(edit);
    return edit;
}

// With no text on the button, the name is given as tooltip and as accessible name.
QPushButton* iconOnly(const QString& icon, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(consoleicons::icon(icon, theme::accent, 16), QString(), parent);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setProperty("flat", true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QString lastSegment(const QString& text)
{
    // Either separator counts, whichever comes last: "C:\pics\a.png" and "/pics/a.png" both give
    // "a.png". With none found the index is -1, and mid(0) returns the whole text.
    const qsizetype cut = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    return text.mid(cut + 1);
}

// Empty when the entry is no object or lacks the key, so callers can compare the result without
// testing first.
QString textOf(const Json& entry, const char* key)
{
    const Json* value = entry.is_object() ? member(entry, key) : nullptr;
    return value ? textForm(*value) : QString();
}

// Leaves equal text alone, since setText() would move the cursor to the end in the field being
// typed in.
void setIfChanged(QLineEdit* edit, const QString& text)
{
    if (edit->text() != text)
        edit->setText(text);
}

void clearLayout(QVBoxLayout* column)
{
    // takeAt() hands the item over to the caller, hence the delete below; the widget inside is not
    // owned by the item and is disposed of separately.
    while (QLayoutItem* item = column->takeAt(0)) {
        // Off the dialog at once, deleted later: a row's button may be
        // the one whose click is being handled.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

}  // namespace

// The state is shared, not owned: a running save holds it too and may outlast the dialog. The
// constructor builds the widgets, connects them and only then fills them from the state.
ResourceEditorDialog::ResourceEditorDialog(FrameState& state, ResourceAdmin& admin,
                                           std::shared_ptr<ResourceEditorState> editor, QWidget* parent)
    : QDialog(parent), m_state(state), m_admin(admin), m_editor(std::move(editor))
{
    setObjectName(QStringLiteral("resourceEditorDialog"));
    setWindowTitle(m_editor->dialogTitle());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 18, 20, 16);
    outer->setSpacing(10);
    auto* heading = boldLabel(m_editor->dialogTitle(), 1.3, this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    outer->addWidget(heading);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget(scroll);
    inner->setFixedWidth(kColumnWidth);
    auto* col = new QVBoxLayout(inner);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    scroll->setWidget(inner);
    // The column has a fixed width and the horizontal bar is off, so the area is 24 pixels wider
    // to leave room for the vertical bar.
    scroll->setFixedWidth(kColumnWidth + 24);
    scroll->setMinimumHeight(480);
    outer->addWidget(scroll, 1);

    col->addWidget(hintLabel(QStringLiteral("一份资源可对应多个平台名称；文件、价格和封面默认共用。"), inner, "muted"));

    col->addWidget(hintLabel(QStringLiteral("资源分区"), inner));
    m_category = new QComboBox(inner);
    m_category->setObjectName(QStringLiteral("categoryBox"));
    m_category->setAccessibleName(QStringLiteral("资源分区"));
    // The item data is the key written to the state's category; the first item is also the
    // fallback shown for a key not in this list.
    m_category->addItem(QStringLiteral("未分类"), QStringLiteral("uncategorized"));
    m_category->addItem(QStringLiteral("游戏科技区"), QStringLiteral("tech"));
    m_category->addItem(QStringLiteral("游戏CG区"), QStringLiteral("cg"));
    m_category->addItem(m_state.categoryLabel(QStringLiteral("madou")), QStringLiteral("madou"));
    col->addWidget(m_category);
    col->addWidget(hintLabel(QStringLiteral("未分类资源只显示在全部分区，可随时调整。"), inner, "small"));

    m_name = lineField(col, QStringLiteral("资源统一名称（仅后台）"), inner);
    m_title = lineField(col, QStringLiteral("公共资源说明／版本名称"), inner);

    col->addWidget(hintLabel(QStringLiteral("商品详情描述（可选）"), inner));
    m_description = new QPlainTextEdit(inner);
    m_description->setAccessibleName(QStringLiteral("商品详情描述（可选）"));
    m_description->setTabChangesFocus(true);
    {
        const QFontMetrics fm(m_description->font());
        // Margin above and below plus 4 pixels for the frame, so that the field's height holds
        // between two and six whole text lines.
        const int margin = 2 * int(m_description->document()->documentMargin()) + 4;
        m_description->setMinimumHeight(fm.lineSpacing() * 2 + margin);
        m_description->setMaximumHeight(fm.lineSpacing() * 6 + margin);
    }
    col->addWidget(m_description);
    m_descriptionCount = hintLabel(QString(), inner, "small");
    m_descriptionCount->setAlignment(Qt::AlignRight);
    col->addWidget(m_descriptionCount);

    m_video = lineField(col, QStringLiteral("视频链接（可选）"), inner);
    m_video->setPlaceholderText(QStringLiteral("https://..."));
    m_video->setMaxLength(kMaxVideo);
    m_videoCount = hintLabel(QString(), inner, "small");
    m_videoCount->setAlignment(Qt::AlignRight);
    col->addWidget(m_videoCount);

    m_size = lineField(col, QStringLiteral("资源体积"), inner);
    m_size->setPlaceholderText(QStringLiteral("添加网盘文件后自动计算，可手动修改"));
    m_price = lineField(col, QStringLiteral("单包价格（支持 9.99）"), inner);
    m_price->setInputMethodHints(Qt::ImhFormattedNumbersOnly);

    // Stays empty here; rebuildPlatforms() fills it with one block per entry, above the button
    // that adds one.
    m_blockColumn = new QVBoxLayout;
    m_blockColumn->setSpacing(8);
    col->addLayout(m_blockColumn);
    m_addPlatform =
        new QPushButton(consoleicons::icon(QStringLiteral("add"), theme::accent), QStringLiteral("添加平台名称"), inner);
    m_addPlatform->setProperty("flat", true);
    m_addPlatform->setAutoDefault(false);
    col->addWidget(m_addPlatform, 0, Qt::AlignLeft);

    auto* imageRow = new QHBoxLayout;
    imageRow->setSpacing(6);
    m_both = new ProductImageDropButton(consoleicons::icon(QStringLiteral("image"), theme::accent),
                                        QStringLiteral("一张图同时用作图标和封面"), inner);
    m_icon = new ProductImageDropButton(consoleicons::icon(QStringLiteral("portrait"), theme::accent),
                                        QStringLiteral("上传商品图标"), inner);
    m_cover = new ProductImageDropButton(consoleicons::icon(QStringLiteral("image"), theme::accent),
                                         QStringLiteral("上传商品封面图"), inner);
    m_gallery = new QPushButton(consoleicons::icon(QStringLiteral("collections"), theme::accent), QString(), inner);
    m_link = new QPushButton(consoleicons::icon(QStringLiteral("link"), theme::accent),
                             QStringLiteral("添加网盘分享链接"), inner);
    auto* imageGrid = new QVBoxLayout;
    auto* firstRow = new QHBoxLayout;
    auto* secondRow = new QHBoxLayout;
    for (QPushButton* b :
         {static_cast<QPushButton*>(m_both), static_cast<QPushButton*>(m_icon), static_cast<QPushButton*>(m_cover)})
        firstRow->addWidget(b);
    firstRow->addStretch(1);
    for (QPushButton* b : {m_gallery, m_link}) {
        b->setAutoDefault(false);
        b->setCursor(Qt::PointingHandCursor);
        secondRow->addWidget(b);
    }
    secondRow->addStretch(1);
    imageGrid->addLayout(firstRow);
    imageGrid->addLayout(secondRow);
    imageRow->addLayout(imageGrid);
    col->addLayout(imageRow);

    m_galleryBox = new QWidget(inner);
    m_galleryBox->setObjectName(QStringLiteral("galleryRows"));
    m_galleryColumn = new QVBoxLayout(m_galleryBox);
    m_galleryColumn->setContentsMargins(0, 0, 0, 0);
    m_galleryColumn->setSpacing(2);
    col->addWidget(m_galleryBox);
    col->addWidget(hintLabel(
        QStringLiteral("可将一张图片拖到对应按钮，或点击选择。支持 PNG、JPG、WEBP、GIF，最大 5 MB。"), inner, "small"));
    m_imageMessage = new QLabel(inner);
    m_imageMessage->setObjectName(QStringLiteral("imageMessage"));
    // Error texts end up here, so they are shown literally and never read as markup.
    m_imageMessage->setTextFormat(Qt::PlainText);
    m_imageMessage->setWordWrap(true);
    m_imageMessage->setStyleSheet(QString::fromLatin1(kOrange));
    col->addWidget(m_imageMessage);

    m_fileHint = hintLabel(QString(), inner, "small");
    m_fileHint->setObjectName(QStringLiteral("fileHint"));
    col->addWidget(m_fileHint);
    m_fileNotice = new QLabel(inner);
    m_fileNotice->setObjectName(QStringLiteral("fileNotice"));
    m_fileNotice->setWordWrap(true);
    m_fileNotice->setStyleSheet(QString::fromLatin1(kAmber));
    col->addWidget(m_fileNotice);
    m_files = new LinkedFileList(inner);
    col->addWidget(m_files);

    m_previewRow = new QWidget(inner);
    auto* previews = new QHBoxLayout(m_previewRow);
    previews->setContentsMargins(0, 4, 0, 4);
    previews->setSpacing(10);
    m_iconPreview = new ImagePreview(64, m_previewRow);
    m_coverPreview = new ImagePreview(150, m_previewRow);
    previews->addWidget(m_iconPreview, 0, Qt::AlignTop);
    previews->addWidget(m_coverPreview, 0, Qt::AlignTop);
    previews->addStretch(1);
    col->addWidget(m_previewRow);

    auto* member = new QFrame(inner);
    member->setObjectName(QStringLiteral("memberInfo"));
    theme::setCard(member, 12);
    auto* memberRow = new QHBoxLayout(member);
    auto* diamond = new QLabel(member);
    diamond->setPixmap(consoleicons::icon(QStringLiteral("diamond"), theme::membership, 22).pixmap(22, 22));
    memberRow->addWidget(diamond, 0, Qt::AlignTop);
    auto* memberText = new QVBoxLayout;
    memberText->addWidget(boldLabel(QStringLiteral("钻石会员全站免费"), 1.0, member));
    memberText->addWidget(hintLabel(QStringLiteral("所有已上架资源均会自动包含在钻石会员权益中。"), member, "small"));
    memberRow->addLayout(memberText, 1);
    col->addWidget(member);
    col->addStretch(1);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setProperty("flat", true);
    m_save = new QPushButton(this);
    m_save->setObjectName(QStringLiteral("saveResource"));
    m_save->setProperty("primary", true);
    for (QPushButton* b : {m_cancel, m_save}) {
        b->setAutoDefault(false);
        b->setCursor(Qt::PointingHandCursor);
        actions->addWidget(b);
    }
    outer->addLayout(actions);

    // The fields write into the state; typed size edits end the automatic size.
    ResourceEditorState* s = m_editor.get();
    // The state is captured as a plain pointer. That holds because the dialog is the context of
    // these connections and keeps a shared pointer to the state. activated reports only the user's
    // choice, not a selection set by code.
    connect(m_category, &QComboBox::activated, this, [this, s](int i) {
        s->category = m_category->itemData(i).toString();
        refresh();
    });
    connect(m_name, &QLineEdit::textChanged, this, [s](const QString& t) { s->name = t; });
    connect(m_title, &QLineEdit::textChanged, this, [s](const QString& t) { s->title = t; });
    connect(m_video, &QLineEdit::textChanged, this, [this, s](const QString& t) {
        s->videoUrl = t;
        m_videoCount->setText(QStringLiteral("%1/%2").arg(t.size()).arg(kMaxVideo));
    });
    // Text over the limit is cut and put back, which runs this handler once more for the shortened
    // text: 5003 characters pasted into an empty field end as 5000. Setting the text sends the
    // cursor to the start, so it is moved to the end again.
    connect(m_description, &QPlainTextEdit::textChanged, this, [this, s] {
        QString text = m_description->toPlainText();
        if (text.size() > kMaxDescription) {
            text.truncate(kMaxDescription);
            m_description->setPlainText(text);
            m_description->moveCursor(QTextCursor::End);
        }
        s->description = text;
        m_descriptionCount->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kMaxDescription));
    });
    // textEdited, unlike textChanged, is silent when refresh() sets the field. With textChanged,
    // showing a computed size would itself switch the automatic size off.
    connect(m_size, &QLineEdit::textEdited, this, [s](const QString& t) {
        s->size = t;
        s->autoSize = false;
    });
    connect(m_price, &QLineEdit::textChanged, this, [s](const QString& t) { s->price = t; });
    // Growing the list calls for new blocks, as each one is bound to an index; refresh() alone
    // only updates the blocks that exist.
    connect(m_addPlatform, &QPushButton::clicked, this, [this, s] {
        if (s->saving)
            return;
        s->platforms.push_back(PlatformDraft::fresh(s->defaultSource));
        rebuildPlatforms();
        refresh();
    });
    connect(m_both, &QPushButton::clicked, this, [this] { chooseImage(QStringLiteral("both")); });
    connect(m_icon, &QPushButton::clicked, this, [this] { chooseImage(QStringLiteral("icon")); });
    connect(m_cover, &QPushButton::clicked, this, [this] { chooseImage(QStringLiteral("cover")); });
    // A drop takes the same way as a click but brings its paths along, so chooseImage() skips the
    // picker.
    connect(m_both, &ProductImageDropButton::dropped, this,
            [this](const QStringList& paths) { chooseImage(QStringLiteral("both"), paths); });
    connect(m_icon, &ProductImageDropButton::dropped, this,
            [this](const QStringList& paths) { chooseImage(QStringLiteral("icon"), paths); });
    connect(m_cover, &ProductImageDropButton::dropped, this,
            [this](const QStringList& paths) { chooseImage(QStringLiteral("cover"), paths); });
    connect(m_gallery, &QPushButton::clicked, this, [this] { chooseGalleryImages(); });
    connect(m_link, &QPushButton::clicked, this, [this] { addNetdiskFiles(); });
    connect(m_files, &LinkedFileList::recheckRequested, this, [this](const QString& key) { recheckFile(key); });
    connect(m_files, &LinkedFileList::removeRequested, this, &ResourceEditorDialog::removeFile);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    // The preview notices a file that cannot be decoded; this only sets the message and leaves the
    // chosen path in the state.
    for (ImagePreview* preview : {m_iconPreview, m_coverPreview})
        connect(preview, &ImagePreview::undecodable, this, [this, s] {
            s->imageMessage = QStringLiteral("文件内容与图片格式不符，请选择有效的图片。");
            refresh();
        });

    // An unknown category gives -1 and shows the first item. Setting the index by code does not
    // emit activated, so the state keeps its own value.
    const int at = m_category->findData(m_editor->category);
    m_category->setCurrentIndex(at < 0 ? 0 : at);
    // The description is filled only here; refresh() does not touch it, so code that changes it in
    // the state later must update this field too.
    m_description->setPlainText(m_editor->description);
    // Set by hand because an empty link leaves the field unchanged in refresh(), and without a
    // textChanged the counter would stay blank.
    m_videoCount->setText(QStringLiteral("%1/%2").arg(m_editor->videoUrl.size()).arg(kMaxVideo));
    // The blocks must exist before refresh(), which goes through them.
    rebuildPlatforms();
    refresh();
}

// Replaces all platform blocks so that their indexes match the list again. Call it after each
// insertion or removal, followed by refresh().
void ResourceEditorDialog::rebuildPlatforms()
{
    for (PlatformBlock* block : m_blocks) {
        m_blockColumn->removeWidget(block);
        // Deferred, because the call may come from a signal of the very block being replaced,
        // whose handler still has to return.
        block->deleteLater();
    }
    m_blocks.clear();
    QWidget* inner = m_addPlatform->parentWidget();
    for (size_t i = 0; i < m_editor->platforms.size(); ++i) {
        auto* block = new PlatformBlock(m_editor, i, m_state.services.catalog.sources(), inner);
        // Removing entry 1 of three moves entry 2 to index 1, so the blocks left over would edit
        // the wrong drafts without the rebuild. The range is tested here again, and the last entry
        // is kept.
        connect(block, &PlatformBlock::removeRequested, this, [this](size_t index) {
            if (m_editor->platforms.size() <= 1 || index >= m_editor->platforms.size())
                return;
            m_editor->platforms.erase(m_editor->platforms.begin() + qsizetype(index));
            rebuildPlatforms();
            refresh();
        });
        connect(block, &PlatformBlock::changed, this, &ResourceEditorDialog::refresh);
        m_blockColumn->addWidget(block);
        m_blocks << block;
    }
}

// Brings the whole state into the widgets and is safe to call at any time on the dialog's thread,
// also from a block's changed(). Fields whose text differs emit textChanged and write the same
// value back, which ends there.
void ResourceEditorDialog::refresh()
{
    ResourceEditorState& s = *m_editor;
    setIfChanged(m_name, s.name);
    setIfChanged(m_title, s.title);
    setIfChanged(m_video, s.videoUrl);
    setIfChanged(m_size, s.size);
    setIfChanged(m_price, s.price);
    for (PlatformBlock* block : m_blocks)
        block->refresh();
    // Picking images is blocked by a save and by another image action; categories, platforms and
    // links wait only for a save.
    const bool idle = !s.saving && !s.imageBusy;
    m_category->setEnabled(!s.saving);
    m_addPlatform->setEnabled(!s.saving);
    for (QPushButton* b : {static_cast<QPushButton*>(m_both), static_cast<QPushButton*>(m_icon),
                           static_cast<QPushButton*>(m_cover), m_gallery})
        b->setEnabled(idle);
    m_gallery->setText(QStringLiteral("上传多张商品图（%1/20）").arg(s.gallery.size()));
    m_link->setEnabled(!s.saving);
    m_save->setText(s.saveLabel());
    m_save->setEnabled(s.saveEnabled());
    m_imageMessage->setText(s.imageMessage.value_or(QString()));
    setShown(m_imageMessage, s.imageMessage.has_value());

    const int n = int(s.files.size());
    m_fileHint->setText(n > 0
                            ? QStringLiteral("已选择 %1 个网盘文件，将直接关联到当前商品。").arg(n)
                            : QStringLiteral("添加分享链接后自动填写空白名称并计算体积；可一张图同时作为图标和封面。"));
    m_fileNotice->setText(
        n > 0 ? QStringLiteral("当前商品已关联 %1 个文件；点 × 仅移除本商品关联，不删除网盘原文件。").arg(n)
              : QStringLiteral("当前商品尚未关联云端资源文件。"));
    // The notice about linked files is for an existing resource; a new one has just the hint above
    // it.
    setShown(m_fileNotice, s.editing());

    // Rows are built anew only if the list or the saving flag differs from what was last shown, as
    // their buttons get their enabled state when created. m_shownSaving is updated after this
    // test; doing it earlier would hide the change.
    if (m_shownGallery != s.galleryTexts() || m_shownSaving != s.saving)
        rebuildGallery();
    m_files->showRows(linkedFileRows(s));
    m_shownSaving = s.saving;
    refreshPreviews();
    // Emitted last, when the widgets already show the new state.
    emit refreshed();
}

void ResourceEditorDialog::rebuildGallery()
{
    const ResourceEditorState& s = *m_editor;
    // Recorded before the early return below, so an emptied gallery also counts as shown.
    m_shownGallery = s.galleryTexts();
    clearLayout(m_galleryColumn);
    setShown(m_galleryBox, !s.gallery.empty());
    if (s.gallery.empty())
        return;
    m_galleryColumn->addWidget(hintLabel(QStringLiteral("商品轮播图（可调整顺序或移除）"), m_galleryBox));
    const int count = int(s.gallery.size());
    for (int i = 0; i < count; ++i) {
        auto* row = new QWidget(m_galleryBox);
        row->setObjectName(QStringLiteral("galleryRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* position = new QLabel(QString::number(i + 1), row);
        position->setFixedWidth(22);
        line->addWidget(position);
        auto* name = new ElidedText(1, row);
        name->setObjectName(QStringLiteral("galleryName"));
        // Only the file name is shown, whichever way the separators run.
        name->setText(lastSegment(s.gallery[size_t(i)].text));
        line->addWidget(name, 1);
        QPushButton* up = iconOnly(QStringLiteral("arrow_upward"), QStringLiteral("上移"), row);
        QPushButton* down = iconOnly(QStringLiteral("arrow_downward"), QStringLiteral("下移"), row);
        QPushButton* remove = iconOnly(QStringLiteral("delete_outline"), QStringLiteral("移除图片"), row);
        // The ends have nowhere to go: of three rows the first can only move down and the last
        // only up; a single row can do neither.
        up->setEnabled(i > 0 && !s.saving);
        down->setEnabled(i < count - 1 && !s.saving);
        remove->setEnabled(!s.saving);
        line->addWidget(up);
        line->addWidget(down);
        line->addWidget(remove);
        // The row number is captured by value. It stays right because a changed order or length
        // makes refresh() replace the rows together with their connections.
        connect(up, &QPushButton::clicked, this, [this, i] { moveGalleryImage(i, -1); });
        connect(down, &QPushButton::clicked, this, [this, i] { moveGalleryImage(i, 1); });
        connect(remove, &QPushButton::clicked, this, [this, i] { removeGalleryImage(i); });
        m_galleryColumn->addWidget(row);
    }
}

// Each preview is shown only with a path set, and the row around them disappears when there is
// neither, so no gap is left in the column.
void ResourceEditorDialog::refreshPreviews()
{
    const ResourceEditorState& s = *m_editor;
    setShown(m_previewRow, s.iconPath || s.coverPath);
    setShown(m_iconPreview, s.iconPath.has_value());
    setShown(m_coverPreview, s.coverPath.has_value());
    if (s.iconPath)
        m_iconPreview->showFile(*s.iconPath);
    if (s.coverPath)
        m_coverPreview->showFile(*s.coverPath);
}

// Saves the draft and closes the dialog on success. Closing the dialog does not stop a running
// save, so everything needed after the suspension is held in locals.
QCoro::Task<void> ResourceEditorDialog::save()
{
    // Keeps the state alive for the save even if the dialog, the other holder, is destroyed
    // meanwhile.
    const std::shared_ptr<ResourceEditorState> editor = m_editor;
    if (!editor->saveEnabled())
        co_return;
    // Checked before anything is marked busy, so a refused draft leaves the dialog usable and
    // sends nothing.
    const std::optional<qint64> fen = checkedPrice(*editor);
    if (!fen) {
        m_state.showMessage(QStringLiteral("请填写游戏名、资源包名和有效价格。"));
        co_return;
    }
    // The id is made once from the clock, "p" followed by the milliseconds, and kept in the state:
    // a second attempt after a failed save uses the same id rather than a new one.
    if (!editor->editing() && editor->newId.isEmpty())
        editor->newId = QStringLiteral("p") + QString::number(m_state.services.clock.now().toMSecsSinceEpoch());
    QPointer<ResourceEditorDialog> self(this);
    // Dialog and frame can each vanish during the save, so each has its own guard.
    QPointer<FrameState> state(&m_state);
    ResourceAdmin& admin = m_admin;
    // Set before refresh(), which reads the flag to lock the buttons, and before the first
    // suspension, so that other actions already see it.
    editor->saving = true;
    refresh();
    std::exception_ptr failure;
    try {
        co_await saveResource(admin, editor, *fen);
    } catch (...) {
        // Everything is caught, so the saving flag below is cleared whatever was thrown.
        failure = std::current_exception();
    }
    editor->saving = false;
    if (failure) {
        if (self)
            self->refresh();
        // A failure is reported through the frame, not the dialog, and so still reaches the user
        // after the dialog was closed.
        if (state && state->shown())
            state->showMessage(QStringLiteral("资源保存失败：") + errorText(failure));
        co_return;
    }
    if (self)
        self->accept();
}

QCoro::Task<void> ResourceEditorDialog::addNetdiskFiles()
{
    if (m_editor->saving)
        co_return;
    QPointer<ResourceEditorDialog> self(this);
    const std::optional<std::vector<Json>> entries = co_await chooseNetdiskFiles(m_admin, this);
    // Nothing is added when the link dialog was cancelled, or when this editor went away while it
    // was open.
    if (!self || !entries)
        co_return;
    addLinkedFiles(*self->m_editor, *entries);
    self->refresh();
}

// Re-checks one linked file. The key is taken by value because the coroutine outlives the signal
// that passed it.
QCoro::Task<void> ResourceEditorDialog::recheckFile(QString objectKey)
{
    const std::shared_ptr<ResourceEditorState> editor = m_editor;
    // One check per file at a time; different files may be checked side by side, as each has its
    // own key in the set.
    if (editor->saving || editor->busyFileKeys.contains(objectKey))
        co_return;
    const auto it = std::find_if(editor->files.begin(), editor->files.end(),
                                 [&](const Json& f) { return textOf(f, "object_key") == objectKey; });
    if (it == editor->files.end())
        co_return;
    // A copy, since the list may grow or shrink during the wait and leave an iterator or reference
    // dangling.
    const Json entry = *it;
    QPointer<ResourceEditorDialog> self(this);
    editor->busyFileKeys.insert(objectKey);
    // The same slot holds first the progress text and then the result, so the row replaces one
    // note by the other.
    editor->fileNotes.insert(objectKey, QStringLiteral("正在检测分享链接…"));
    refresh();
    // Assumes success; a thrown error replaces it with the matching failure note.
    QString note = QStringLiteral("分享可用 · 已核对文件名称和大小");
    try {
        co_await recheckNetdiskFile(m_admin, entry, shareHost());
    } catch (...) {
        note = recheckFailureNote(std::current_exception());
    }
    if (!self)
        co_return;
    // The busy mark goes before the refresh, so that the row is drawn with its final state and
    // note together.
    editor->busyFileKeys.remove(objectKey);
    editor->fileNotes.insert(objectKey, note);
    self->refresh();
}

// The row number is used directly as an index into the files, so the painted rows must keep the
// order of that list.
void ResourceEditorDialog::removeFile(int index)
{
    if (m_editor->saving || index < 0 || index >= int(m_editor->files.size()))
        return;
    // A file being re-checked stays until the check ends; otherwise its result would be noted for
    // an entry no longer in the list.
    if (m_editor->busyFileKeys.contains(textOf(m_editor->files[size_t(index)], "object_key")))
        return;
    removeLinkedFile(*m_editor, size_t(index));
    refresh();
}

// Sets the icon, the cover or both from one picture. `target` is "icon", "cover" or "both";
// without `dropped` the user is asked to pick a file.
QCoro::Task<void> ResourceEditorDialog::chooseImage(QString target, std::optional<QStringList> dropped)
{
    const std::shared_ptr<ResourceEditorState> editor = m_editor;
    if (editor->saving || editor->imageBusy)
        co_return;
    // Applies to drops only, and none is refused like two. This comes before the busy mark, so
    // there is nothing to undo.
    if (dropped && dropped->size() != 1) {
        editor->imageMessage = QStringLiteral("一次只能拖入一张图片，请重新选择。");
        refresh();
        co_return;
    }
    QPointer<ResourceEditorDialog> self(this);
    editor->imageBusy = true;
    editor->imageMessage.reset();
    refresh();
    // "both" is filed like a cover: one copy is made in the covers folder, and both paths then
    // point to it.
    const bool icon = target == QLatin1String("icon");
    const QString folder = icon ? QStringLiteral("icons") : QStringLiteral("covers");
    const QString prefix = icon ? QStringLiteral("icon") : QStringLiteral("cover");
    // Read before the first suspension, while the dialog and its frame are certain to exist.
    const qint64 ms = m_state.services.clock.now().toMSecsSinceEpoch();
    Platform& platform = Platform::current();
    std::optional<QString> copy;
    std::optional<QString> message;
    try {
        bool cancelled = false;
        QString source;
        if (dropped) {
            source = dropped->front();
        } else {
            const QStringList picked = co_await platform.pickImages(QStringLiteral("选择商品图片"), false);
            // A cancelled pick leaves both `copy` and `message` empty: the present images stay,
            // and only an old message is cleared.
            cancelled = picked.isEmpty();
            if (!cancelled)
                source = picked.front();
        }
        // A drop without a local file arrives as an empty path; thrown here, it is reported in the
        // same way as a failed copy.
        if (!cancelled && source.isEmpty())
            throw EditorError(QStringLiteral("部分图片无法读取，请重新选择。"));
        if (!cancelled)
            copy = co_await copyProductImage(source, platform.stationDataDir(), folder, prefix, ms);
    } catch (const std::exception& error) {
        message = errorText(error);
    }
    if (!self)
        co_return;
    if (copy) {
        // Two exclusions instead of three cases: "icon" passes only the first test, "cover" only
        // the second, "both" passes the two.
        if (target != QLatin1String("cover"))
            editor->iconPath = copy;
        if (target != QLatin1String("icon"))
            editor->coverPath = copy;
    }
    editor->imageMessage = message;
    editor->imageBusy = false;
    self->refresh();
}

// Adds several pictures to the end of the gallery, all or none. Unlike chooseImage() it makes no
// copy here and stores the picked paths themselves.
QCoro::Task<void> ResourceEditorDialog::chooseGalleryImages()
{
    const std::shared_ptr<ResourceEditorState> editor = m_editor;
    if (editor->saving || editor->imageBusy)
        co_return;
    QPointer<ResourceEditorDialog> self(this);
    // The same flag as in chooseImage(), so the two cannot overlap.
    editor->imageBusy = true;
    editor->imageMessage.reset();
    refresh();
    const QStringList picked = co_await Platform::current().pickImages(QStringLiteral("选择商品图片"), true);
    if (!self)
        co_return;
    std::optional<QString> message;
    bool accepted = false;
    // An empty pick means cancelled and falls through to the end, which only clears the busy mark.
    if (!picked.isEmpty()) {
        try {
            if (std::any_of(picked.begin(), picked.end(), [](const QString& p) { return p.isEmpty(); }))
                throw EditorError(QStringLiteral("部分图片无法读取，请重新选择。"));
            // With 18 pictures present, two more give 20 and pass; three give 21 and the whole
            // pick is refused before any file is read.
            if (editor->gallery.size() + size_t(picked.size()) > size_t(kMaxGallery))
                throw EditorError(QStringLiteral("商品图片最多 20 张。"));
            co_await validateProductImages(picked);
            accepted = true;
        } catch (const std::exception& error) {
            message = errorText(error);
        }
    }
    // Validation suspends as well, so the test made after the picker has to be repeated.
    if (!self)
        co_return;
    // Checked again: the count may have changed while the files were read.
    if (accepted && editor->gallery.size() + size_t(picked.size()) <= size_t(kMaxGallery)) {
        for (const QString& path : picked)
            editor->gallery.push_back({path, true});
    }
    editor->imageMessage = message;
    editor->imageBusy = false;
    self->refresh();
}

void ResourceEditorDialog::moveGalleryImage(int index, int delta)
{
    auto& gallery = m_editor->gallery;
    const int to = index + delta;
    // Both places are tested, so moving the first picture up (target -1) or the last one down does
    // nothing.
    if (m_editor->saving || index < 0 || to < 0 || index >= int(gallery.size()) || to >= int(gallery.size()))
        return;
    std::swap(gallery[size_t(index)], gallery[size_t(to)]);
    refresh();
}

void ResourceEditorDialog::removeGalleryImage(int index)
{
    auto& gallery = m_editor->gallery;
    if (m_editor->saving || index < 0 || index >= int(gallery.size()))
        return;
    // The refresh that follows sees the changed list and rebuilds the rows with new numbers.
    gallery.erase(gallery.begin() + index);
    refresh();
}

namespace {

// Opens the editor in one of three ways: without a pack for a new resource, with one to edit it,
// and with `copy` to start a new one from it. The arguments are held by value, as they must last
// through the loading and as long as the dialog is open.
QCoro::Task<void> openEditor(QPointer<FrameState> state, std::shared_ptr<Pack> pack, bool copy)
{
    if (!state || !state->shown())
        co_return;
    Catalog& catalog = state->services.catalog;
    // New entries need a default source; this test is also what makes front() below valid.
    if (catalog.sources().empty()) {
        state->showMessage(QStringLiteral("请先在平台管理中添加一个平台。"));
        co_return;
    }
    // Copied as text, because the catalog's list may change while the resource is read.
    const QString firstSource = catalog.sources().front()->id;
    ResourceAdmin& admin = resourceAdmin(state->services);
    std::optional<Json> loaded;
    if (pack) {
        try {
            loaded = co_await admin.readResource(resourceKey(*pack));
        } catch (const std::exception& error) {
            if (state && state->shown())
                state->showMessage(QStringLiteral("读取资源失败：") + errorText(error));
            co_return;
        }
        // The frame may have gone or been hidden during the read; no dialog is then opened.
        if (!state || !state->shown())
            co_return;
    }
    // At most one of the two packs is passed: the first to edit, the second to copy; for a new
    // resource both are null and `loaded` is empty.
    auto editor = std::make_shared<ResourceEditorState>(
        initialEditorState(copy ? nullptr : pack.get(), copy ? pack.get() : nullptr, loaded, firstSource));
    auto* dialog = new ResourceEditorDialog(*state, admin, editor, state->view());
    // Nothing of one administrator's editing stays open for the next.
    AdminSession& session = state->services.admin;
    QPointer<ResourceEditorDialog> guard(dialog);
    // The token is taken now and compared on each change, so a change that keeps the same token
    // leaves the editor open. With the dialog as context, the connection ends when it is
    // destroyed.
    QObject::connect(&session, &AdminSession::changed, dialog, [guard, &session, token = session.token()] {
        if (guard && session.token() != token)
            guard->reject();
    });
    // A click beside the editor closes it; a running save goes on.
    co_await showDialog(dialog, true);
}

}  // namespace

void openResourceEditorAction(FrameState& state, std::shared_ptr<Pack> pack, bool copy)
{
    // Starts the coroutine without waiting for it: QCoro tasks run at once and go on after the
    // returned task is dropped. The guarded pointer covers a frame destroyed in the meantime.
    openEditor(QPointer<FrameState>(&state), std::move(pack), copy);
}

}  // namespace kestrel
