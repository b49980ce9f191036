#pragma once

#include "KVRIOLib/graphics/KVRCGAssetItem.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGItemErrorsAndWarnings.h"
#include "KVRIOLib/render/KVROpenGLImageDelegate.h"

#include <QImage>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

// A graphic item that shows one still-image file as a texture: the "image"
// element of graphics projects, the compositor's station logo and its
// anchor-point marker. Both of its textures are KVROpenGLImageTextures
// (with mipmaps) whose delegate it is: the base's per-frame path loads the
// file on a background queue and uploads it on the rendering thread; the
// load outcome gives the natural size, the draw settings (texture, or the
// red outline of an offline file when those are shown, or nothing), and
// the error and warning texts. The parts are split over
// KVRCGImageItem.cpp (file, loading, outcome, lists, preview image) and
// KVRCGImageItemPersistence.cpp (element, dictionary, remote control, undo
// keys, setting by key).
//
// Files: a URL given as "nothing" stands for the file URL of the empty path
// (fileURLOfPath("")): it is a file that never loads, so the item fails as
// for a missing file. Remote control and setImagePath always take a local
// path, never a URL with a scheme.
//
// Threads.
// - setFileURL / setURL run on the main thread or on the main queue
//   player's queue (the compositor's logo); one runs at a time (their own
//   lock), and the file fields (fileURL, originalFileURL, the last
//   modification date, the asset IDs, the preview image) are read and
//   replaced under a lock of their own, so any thread may read them.
// - The load callbacks (KVROpenGLImageDelegate) arrive on the thread that
//   prepares the texture's data (a global queue), holding no GL context.
// - The warnings and the errors each have their own mutex; the getters
//   hand out copies; change notices ("warnings", "errors", which
//   "warningDescription" and "errorDescription" follow) are sent outside
//   those locks, on the thread that made the change.
// Lifetime: the textures never outlive their delegate's use: the item
// clears itself from both in its destructor, which waits for a load
// outcome under way on the loading thread; a loading job does not keep
// the item alive, and one still running afterwards reaches only the
// texture it holds.
class KVRCGImageItem : public KVRCGItem,
                       public KVROpenGLImageDelegate,
                       public KVRCGAssetItem,
                       public KVRCGItemErrorsAndWarnings
{
public:
    explicit KVRCGImageItem(ConstructionKey key) : KVRCGItem(key) {}
    ~KVRCGImageItem() override;

    static inline const QString kFileURLKey = QStringLiteral("fileURL");
    static inline const QString kOriginalFileURLKey = QStringLiteral("originalFileURL");
    static inline const QString kImagePathKey = QStringLiteral("imagePath");
    static inline const QString kWarningsKey = QStringLiteral("warnings");
    static inline const QString kErrorsKey = QStringLiteral("errors");
    static inline const QString kPreviewImageKey = QStringLiteral("previewImage");

    // The file URL of a local path; for the empty path a file URL with no
    // path (which never loads), not the empty URL that means "none".
    static QUrl fileURLOfPath(const QString &path);

    // --- The file -------------------------------------------------------------------------

    // originalFileURL, then fileURL, to the URL.
    void setURL(const QUrl &url) override;
    // Loads the file: nothing when the URL is the current one and its
    // modification date is missing or the one of the last load. Else both
    // lists are cleared, the URL and date kept, the asset identity and byte
    // count taken from the file, the natural size read from its header, and
    // both textures given the URL for the next frame's load (the preview
    // image too when the class switch is on). An empty URL stands for
    // fileURLOfPath("").
    void setFileURL(const QUrl &url) override;
    // Empty until a file is set.
    QUrl fileURL() const override;
    KVRCGAssetItem *asAssetItem() override { return this; }
    QUrl originalFileURL() const override;
    void setOriginalFileURL(const QUrl &url) override;
    // setURL with fileURLOfPath(path).
    void setImagePath(const QString &path);
    // The local path of fileURL; "" without one.
    QString imagePath() const;

    // Ignored when null or equal to the current one; else stored.
    QString assetWrapperID() const override;
    void setAssetWrapperID(const QString &assetWrapperID) override;
    QString assetUniqueID() const override;
    // When it differs from the current one, stored and the wrapper ID
    // emptied (the old asset entry no longer applies).
    void setAssetUniqueID(const QString &assetUniqueID);

    // The modification date of the last load at the file system's full
    // resolution (nanoseconds since 1970 UTC); 0 at creation; nothing when
    // the file had none (missing).
    std::optional<int64_t> lastModificationDate() const;

    // Passes the four settings to both textures. The compositor's logo
    // uses no, yes, GL_LINEAR, GL_LINEAR.
    void setShouldGenerateMipMap(bool generate, bool uploadHint, GLint minFilter, GLint magFilter);

    // Fixed values an image sequence overrides.
    virtual bool loop() const { return false; }
    virtual uint32_t framesPerImage() const { return 1; }
    virtual uint32_t imageCount() const { return 1; }
    virtual double loopDuration() const { return 1.0; }

    // --- Load outcome (KVROpenGLImageDelegate; the loading thread) --------------------------

    // Loaded: natural size = the texture's size, an empty frame reverts to
    // it, the vertical flip applied again, textured drawing on. Not loaded:
    // the red outline of the frame when showsOfflineOutline, else nothing
    // drawn.
    void openGLImageTexture(KVROpenGLImageTexture *texture, bool didLoad, const platform::Error &error) override;
    void addWarningMessage(const QString &message, KVROpenGLImageTexture *texture) override;
    void addErrorMessage(const QString &message, KVROpenGLImageTexture *texture) override;

    // Whether a file that does not load is drawn as a red outline: the
    // class switch showOfflineFiles. One place, so that an item that must
    // never show the outline (the logo on air) can answer no.
    virtual bool showsOfflineOutline() const;

    // --- Errors and warnings ----------------------------------------------------------------

    QStringList warnings() const;
    QStringList errors() const;
    bool hasWarnings() const;
    bool hasErrors() const;
    // Null for an empty list, else the texts joined by "\n".
    QString warningDescription() const override;
    QString errorDescription() const override;

    // --- Preview image -----------------------------------------------------------------------

    // Process-wide: whether setFileURL makes a preview image (no at start).
    static bool shouldCreatePreviewImage();
    static void setShouldCreatePreviewImage(bool create);
    QImage previewImage() const;
    void setPreviewImage(const QImage &image);
    // The image of fileURL's contents (null when it does not load).
    void updatePreviewImage();

    // --- Kind ---------------------------------------------------------------------------------

    KVRTextureClass textureClass() const override;
    QString CGItemTypeKey() const override { return QStringLiteral("image"); }
    // The application images "ImageItemOffState" and "ImageItemOnState",
    // looked up once (null until the editor's resources provide them).
    QImage iconImage() const override;
    QImage selectedIconImage() const override;

    // --- Stored forms, remote control, undo (KVRCGImageItemPersistence.cpp) ---------------

    // The item element renamed "image" with "imagePath", "originalPath"
    // and "assetID" appended.
    platform::XmlElement XMLElement() const override;
    // The base's dictionary and "imagePath".
    QVariantMap dictionaryRepresentation() const override;
    bool isPublishable() const override { return true; }
    QStringList publishedKeys() const override { return {kImagePathKey}; }
    // "imagePath" that is not a text is refused ("Wrong type for ImageItem
    // 'imagePath' property. Expected type 'string'"); the rest goes to the
    // base's check.
    bool canApplyValuesFromRESTDictionary(const QVariantMap &dictionary, QString *outErrorString) const override;
    // "imagePath" relinks the item (setURL with the file URL of the path),
    // then the base's keys.
    bool applyValuesFromRESTDictionary(const QVariantMap &dictionary) override;
    // The base's and "originalFileURL", "fileURL".
    QSet<QString> keysForValuesToObserveForUndo() const override;
    // "Image Relink" for "fileURL" and "originalFileURL".
    QString presentablePropertyNameForKey(const QString &key) const override;
    // Also "fileURL" and "originalFileURL" (QUrl values), as undo sets them.
    bool setValueForKey(const QString &key, const QVariant &value) override;

    QVariant valueForKey(const QString &key) const override;
    QStringList keyPathsAffectingKey(const QString &key) const override;

protected:
    // Image textures with mipmaps and the item as their delegate; not drawn
    // until an image has loaded; keeps its aspect ratio.
    void init() override;
    // After the base's reading: originalPath, assetID, then the file
    // chosen: the project's asset copy, else imagePath when reachable, else
    // the original file when reachable, else imagePath as it is, else none.
    bool initWithXMLElement(const platform::XmlElement &element, const std::weak_ptr<KVRCGProjectInterface> &project,
                            platform::Error *outError) override;
    std::shared_ptr<KVRCGItem> newBlankItem() const override
    {
        return std::make_shared<KVRCGImageItem>(ConstructionKey{});
    }

private:
    void clearList(QStringList &list, std::mutex &mutex, const QString &key);
    void appendToList(QStringList &list, std::mutex &mutex, const QString &key, const QString &message);

    // Serialises setFileURL (main thread and the main queue player's queue).
    std::recursive_mutex m_setFileLock;

    // --- Under m_fileFieldsLock ---------------------------------------------------------------
    mutable std::mutex m_fileFieldsLock;
    std::optional<QUrl> m_fileURL; // nothing until a file is set
    QUrl m_originalFileURL;
    QImage m_previewImage;
    std::optional<int64_t> m_lastModificationDate{0};
    QString m_assetWrapperID = QStringLiteral("");
    QString m_assetUniqueID;

    // --- Each under its own mutex ----------------------------------------------------------------
    mutable std::mutex m_warningsMutex;
    QStringList m_warnings;
    mutable std::mutex m_errorsMutex;
    QStringList m_errors;

    static std::atomic<bool> s_shouldCreatePreviewImage;
};
