#pragma once
// What the resource editor holds while it is open: the state built from the
// resource read, the price rule, the save body, and the save itself, which
// may outlive the dialog and leaves everything in place for a retry.
#include "admin/platform_draft.h"
#include "model/errors.h"
#include "model/json.h"
#include "model/pack.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

namespace kestrel {

class ResourceAdmin;

// A rule of the editor whose text is shown as it is.
class EditorError : public KestrelError {
public:
    explicit EditorError(const QString& message) : KestrelError(message) {}
};

// Yuan typed as ASCII digits with an optional point (a comma counts as one)
// and one or two decimals, 0 to 1,000,000; fen counted from the text itself.
std::optional<qint64> priceFen(const QString& text);
// Whole yuan as an integer, else the two-decimal number ("9.99").
Json priceJson(qint64 fen);

// A gallery element: an address, or a picture picked in this dialog, which
// alone is ever read from disk.
struct GalleryItem {
    QString text;
    bool picked = false;

    bool operator==(const GalleryItem&) const = default;
};

// A picture uploaded by an earlier attempt of this dialog's save.
struct UploadedPicture {
    QString path;
    QString url;
};

struct ResourceEditorState {
    enum class Mode { Create, Edit, Copy };

    Mode mode = Mode::Create;
    QString existingKey;  // the edited resource's key
    std::optional<Json> loaded;
    Json common = Json::object();
    QString category = QStringLiteral("uncategorized");
    QString name;
    QString title;
    QString size;
    QString description;
    QString videoUrl;
    QString price;
    std::vector<GalleryItem> gallery;
    QString defaultSource;
    std::vector<PlatformDraft> platforms;
    bool memberIncluded = true;
    bool cardRedeem = true;
    std::optional<QString> iconPath;
    std::optional<QString> coverPath;
    std::optional<QString> baseIconUrl;
    std::optional<QString> baseCoverUrl;
    std::optional<UploadedPicture> iconUpload;
    std::optional<UploadedPicture> coverUpload;
    std::vector<Json> files;
    bool filesChanged = false;
    bool autoSize = false;
    QSet<QString> busyFileKeys;
    QMap<QString, QString> fileNotes;
    bool saving = false;
    bool imageBusy = false;
    std::optional<QString> imageMessage;
    // One id for every save of a new resource or copy in this dialog, so a
    // retry is the same create.
    QString newId;

    bool editing() const { return mode == Mode::Edit; }
    QString dialogTitle() const;
    QString saveLabel() const;
    bool saveEnabled() const { return !saving && !imageBusy && busyFileKeys.isEmpty(); }
    QString resourceId() const { return editing() ? existingKey : newId; }
    QStringList galleryTexts() const;
};

// GET path of the resource read, the key escaped as a query component.
QString resourceReadPath(const QString& key);
// Checks the read's answer: `files` must be a list.
void checkResourceAnswer(const Json& answer);

// The state for editing `existing`, copying `copyFrom`, or a new resource
// (both absent); `loaded` is the resource read's answer when there is a base.
ResourceEditorState initialEditorState(const Pack* existing, const Pack* copyFrom, const std::optional<Json>& loaded,
                                       const QString& firstSourceId);

// The single-pack price of the state, absent unless the names are filled in
// and the price is valid ("请填写游戏名、资源包名和有效价格。" otherwise).
std::optional<qint64> checkedPrice(const ResourceEditorState& state);

// The save body from the state as it is now (uploads already done).
Json saveBody(const ResourceEditorState& state, const Json& platforms, qint64 fen,
              const std::optional<QString>& iconUrl, const std::optional<QString>& coverUrl);

// Save steps from the entries on: entry objects, uploads (each picture once
// across retries), the request and the catalogue reload. `state` stays
// alive with the task; the dialog may be gone meanwhile.
QCoro::Task<void> saveResource(ResourceAdmin& admin, std::shared_ptr<ResourceEditorState> state, qint64 fen);

}  // namespace kestrel
