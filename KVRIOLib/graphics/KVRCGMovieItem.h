#pragma once

#include "KVRIOLib/graphics/KVRCGAssetItem.h"
#include "KVRIOLib/graphics/KVRCGItemErrorsAndWarnings.h"
#include "KVRIOLib/graphics/KVRCGQueuePlayerItem.h"
#include "KVRIOLib/player/KVRQueuePlayerDataSource.h"
#include "platform/Observer.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class KVROpenGLTexture;

// A graphic item that plays a movie file inside a graphics project through
// a queue player of its own ("MovieItem"), of which it is the data source
// and the delegate: it decides which clip the player gets (one player item
// made from nextItemDictionary). It reads the movie's media information
// through the process's KVRCGMediaJobProvider, checks the movie against
// the project's frame rate (validityStatus), fits its timing to the
// movie's length, follows the project's status, position and display mode,
// and shows a still frame from the middle of the movie in thumbnail
// renderings (the clipping texture).
//
// Made with KVRCGItem::create<KVRCGMovieItem>(), createWithURL, or from a
// "movie" element. The live item (KVRCGLiveItem) derives from it and
// replaces the media-information, validity, playback and dictionary
// operations, which are virtual for that.
//
// Threads.
// - Everything runs on the main thread except as said here. The media
//   information and thumbnail completions arrive on the main queue.
// - nextItemForQueuePlayer runs on the player's queue: it reads the
//   should-return-next-item flag, loop, the start position, the movie
//   duration and the invert flag, all atomics the main thread writes; the
//   file URL and the media information under the file lock; the project's
//   display mode through the project interface (its own lock).
// - beforeRender and performNewTextureUpload run on the rendering queue;
//   the clipping texture and its data are swapped under the texture lock,
//   and an old texture goes to the context's deferred deletion.
class KVRCGMovieItem : public KVRCGQueuePlayerItem,
                       public KVRQueuePlayerDataSource,
                       public KVRCGItemErrorsAndWarnings,
                       public KVRCGAssetItem
{
public:
    explicit KVRCGMovieItem(ConstructionKey key);
    ~KVRCGMovieItem() override;

    static inline const QString kMoviePathKey = QStringLiteral("moviePath");
    static inline const QString kFileURLKey = QStringLiteral("fileURL");
    static inline const QString kOriginalFileURLKey = QStringLiteral("originalFileURL");
    static inline const QString kMediaFileInfoKey = QStringLiteral("mediaFileInfo");
    static inline const QString kLoopKey = QStringLiteral("loop");
    static inline const QString kExplicitInvertFieldOrderKey = QStringLiteral("explicitInvertFieldOrder");
    static inline const QString kShouldPremultiplyByAlphaKey = QStringLiteral("shouldPremultiplyByAlpha");
    static inline const QString kAllowTorvexaResizeKey = QStringLiteral("allowTorvexaResize");
    static inline const QString kReadAheadDefaultsKey = QStringLiteral("itemReadAheadBuffer");

    // Validity statuses (validityStatus).
    enum ValidityStatus : uint64_t {
        NotYetValidated = 0,
        Valid = 1,
        DifferentFrameRate = 2,
        Offline = 3,
        UnsupportedFormat = 4,
    };

    // The item for a file: frame (0, 0, 150, 150), named after the file,
    // both URLs the file, its asset identity; no media information loaded.
    static std::shared_ptr<KVRCGMovieItem> createWithURL(const QUrl &url);

    // The media types the item takes, as QMimeDatabase names.
    static QStringList acceptedTypes();

    // Process-wide switches (any thread): whether loaded media information
    // is followed by loading the still frame (yes at start); whether
    // relinking starts the clip at the project's time (no at start).
    static bool shouldLoadThumbnail();
    static void setShouldLoadThumbnail(bool load);
    static bool shouldDequeueFirstFrame();
    static void setShouldDequeueFirstFrame(bool dequeue);

    static QString stringFromValidationStatus(uint64_t status);
    // The application image's name for the status ("" for none).
    static QString imageNameFromValidationStatus(uint64_t status);
    static QImage imageFromValidationStatus(uint64_t status);
    // Red, green, blue, alpha of the selection colour for the status.
    static Color selectionColorFromValidationStatus(uint64_t status);

    // --- The file (KVRCGAssetItem) -----------------------------------------------------

    void setURL(const QUrl &url) override;
    // Nothing for an empty URL, or for the current one whose modification
    // date has not changed. Else stores it, re-arms the data source, takes
    // the file's asset identity and loads its media information (after
    // which the item prepares, and resumes when the project plays).
    void setFileURL(const QUrl &url) override;
    QUrl fileURL() const override;
    QUrl originalFileURL() const override;
    void setOriginalFileURL(const QUrl &url) override;
    void setMoviePath(const QString &path);
    // The path of fileURL, or "".
    QString moviePath() const;
    QString assetWrapperID() const override;
    // Ignores empty and equal values.
    void setAssetWrapperID(const QString &assetWrapperID) override;
    QString assetUniqueID() const override;
    // Stored when it differs; the wrapper ID stays.
    void setAssetUniqueID(const QString &assetUniqueID);

    // --- Media information and validity ---------------------------------------------------

    // Asks the provider for fileURL's information. Ignored while a request
    // runs (the handler is then never called). The completion fills the
    // movie's fields, fits the timing, sets the validity, marks an invalid
    // movie ready, calls the handler, then loads the still frame.
    virtual void loadMediaInfoWithCompletionHandler(std::function<void(const QVariantMap &)> handler);
    QVariantMap mediaFileInfo() const;
    bool loadingFileInfo() const { return m_loadingFileInfo.load(); }
    virtual bool infoAvailable() const;
    // The information's itemIsValidMediaFile (no without information).
    virtual bool isValid() const;
    bool isInterlaced() const;

    virtual void updateValidityStatus();
    uint64_t validityStatus() const { return m_validityStatus.load(); }
    // Applies the status's row: selection colour, drawing, descriptions;
    // the item renders in every case.
    void setValidityStatus(uint64_t status);
    QString validityString() const { return stringFromValidationStatus(validityStatus()); }
    QImage validityImage() const { return imageFromValidationStatus(validityStatus()); }
    int32_t validationErrorReason() const { return m_validationErrorReason.load(); }
    virtual void setValidationErrorReason(int32_t reason) { m_validationErrorReason.store(reason); }

    // A looping or stay-forever item keeps its timing. Else transitions
    // longer together than the movie get half of it each, and the hold is
    // what is left.
    void updateItemTimingForMovieDuration();

    QString format() const;
    double framesPerSeconds() const { return m_framesPerSeconds.load(); }
    double movieDuration() const { return m_movieDuration.load(); }
    int32_t fieldDominance() const { return m_fieldDominance.load(); }
    bool dropFrames() const { return m_dropFrames.load(); }

    QString errorDescription() const override;
    QString warningDescription() const override;

    // --- Playback -----------------------------------------------------------------------

    // A file, no information loading, a GL context and a project.
    virtual bool readyToUseQueuePlayer() const;
    virtual void prepare();
    virtual void startPlayback();
    virtual void resumePlayback();
    virtual void pausePlayback();
    void stop() override;
    void stopPlayback();
    void reset();
    void scrubToProjectTime(double projectTime);
    void projectChangedFromStatus(int32_t oldStatus, int32_t newStatus) override;
    void setFieldToRender(int32_t field);

    bool loop() const { return m_loop.load(); }
    void setLoop(bool loop);
    bool explicitInvertFieldOrder() const { return m_explicitInvertFieldOrder.load(); }
    void setExplicitInvertFieldOrder(bool invert);
    bool shouldPremultiplyByAlpha() const { return m_shouldPremultiplyByAlpha.load(); }
    void setShouldPremultiplyByAlpha(bool premultiply);

    bool shouldReturnNextItem() const { return m_shouldReturnNextItem.load(); }
    bool shouldAutoStart() const { return m_shouldAutoStart.load(); }
    void setShouldAutoStart(bool autoStart) { m_shouldAutoStart.store(autoStart); }
    double itemStartPosition() const { return m_itemStartPosition.load(); }
    void setItemStartPosition(double seconds) { m_itemStartPosition.store(seconds); }

    void setOpenGLContext(std::shared_ptr<KVROpenGLContext> context) override;
    // Observes the new project's display mode (the status computed at
    // once); without a project, stops playback.
    void setCGProject(const std::weak_ptr<KVRCGProjectInterface> &project) override;

    // --- Data source (the player's queue) --------------------------------------------------

    std::shared_ptr<KVRPlayerItem> nextItemForQueuePlayer(KVRQueuePlayer *queuePlayer, bool becauseOfError) override;
    virtual QVariantMap nextItemDictionary() const;

    // --- Still frame ----------------------------------------------------------------------

    void loadThumbnail();
    // Nothing for empty data or the data held. Refuses data too short for
    // size.height() rows of bytesPerRow, or rows too short for
    // size.width() pixels (a console note, no texture).
    void setMovieClippingTextureData(const QByteArray &data, const QSize &size, uint32_t bytesPerRow);
    QByteArray movieClippingTextureData() const;
    std::shared_ptr<KVROpenGLTexture> movieClippingTexture() const;
    void setMovieClippingTexture(std::shared_ptr<KVROpenGLTexture> texture);

    void beforeRender(KVRGraphicContext &context) override;
    double previewTime() const override;
    // Whole numbers, the top edge's whole part kept even, then one line
    // lower with inverted field order: the lines keep their field parity.
    QRectF validRectWithRect(const QRectF &rect) const override;

    // --- Kind -------------------------------------------------------------------------

    QString CGItemTypeKey() const override { return QStringLiteral("movie"); }
    QImage iconImage() const override;
    QImage selectedIconImage() const override;
    bool isMovieItem() const override { return true; }
    KVRCGAssetItem *asAssetItem() override { return this; }
    // Whether this is a live item (which keeps handing out clips).
    virtual bool isLiveItem() const { return false; }

    // --- Stored forms, remote control, undo (KVRCGMovieItemPersistence.cpp) -----------

    platform::XmlElement XMLElement() const override;
    QVariantMap dictionaryRepresentation() const override;
    bool isPublishable() const override { return true; }
    QStringList publishedKeys() const override { return {kMoviePathKey}; }
    bool canApplyValuesFromRESTDictionary(const QVariantMap &dictionary, QString *outErrorString) const override;
    bool applyValuesFromRESTDictionary(const QVariantMap &dictionary) override;
    QSet<QString> keysForValuesToObserveForUndo() const override;
    QString presentablePropertyNameForKey(const QString &key) const override;
    bool setValueForKey(const QString &key, const QVariant &value) override;
    QVariant valueForKey(const QString &key) const override;
    QStringList keyPathsAffectingKey(const QString &key) const override;

protected:
    void init() override;
    bool initWithXMLElement(const platform::XmlElement &element, const std::weak_ptr<KVRCGProjectInterface> &project,
                            platform::Error *outError) override;
    std::shared_ptr<KVRCGItem> newBlankItem() const override
    {
        return std::make_shared<KVRCGMovieItem>(ConstructionKey{});
    }
    void performNewTextureUpload() override;

    // For kinds whose clip is not a file (the live item), main thread: the
    // frame rate; the status value alone, without the row's drawing and
    // texts; the error text; the data source's arming.
    void setFramesPerSeconds(double framesPerSeconds) { m_framesPerSeconds.store(framesPerSeconds); }
    void storeValidityStatus(uint64_t status) { m_validityStatus.store(status); }
    void setErrorDescription(const QString &text);
    void setShouldReturnNextItem(bool shouldReturn) { m_shouldReturnNextItem.store(shouldReturn); }

private:
    // Tells the item of the project's display-mode changes.
    class DisplayModeObserver : public platform::Observer
    {
    public:
        explicit DisplayModeObserver(KVRCGMovieItem &item) : m_item(item) {}
        ~DisplayModeObserver() override { stopObserving(); }
        void observeValue(const QString &keyPath, platform::Observable &object,
                          const platform::ObservedChange &change, const void *context) override;

    private:
        KVRCGMovieItem &m_item;
    };

    std::shared_ptr<KVRCGMovieItem> sharedMovieItem();
    void stopObservingProject();

    // --- Under m_fileLock -------------------------------------------------------------
    mutable std::mutex m_fileLock;
    QUrl m_fileURL;
    QUrl m_originalFileURL;
    std::optional<int64_t> m_fileModificationDate;
    QString m_format = QStringLiteral("");
    QVariantMap m_mediaFileInfo;
    bool m_hasMediaFileInfo = false;
    QString m_errorDescription;
    QString m_warningDescription;
    QString m_assetWrapperID = QStringLiteral("");
    QString m_assetUniqueID = QStringLiteral("");
    QSize m_naturalPixelSize;

    // --- Atomics (read on the player's queue or the rendering queue) ------------------
    std::atomic<double> m_framesPerSeconds{1.0};
    std::atomic<double> m_movieDuration{0.0};
    std::atomic<int32_t> m_fieldDominance{0};
    std::atomic<bool> m_explicitInvertFieldOrder{false};
    std::atomic<bool> m_dropFrames{true};
    std::atomic<bool> m_loop{false};
    std::atomic<bool> m_shouldPremultiplyByAlpha{false};
    std::atomic<uint64_t> m_validityStatus{0};
    std::atomic<int32_t> m_validationErrorReason{0};
    std::atomic<bool> m_loadingFileInfo{false};
    std::atomic<bool> m_shouldReturnNextItem{true};
    std::atomic<double> m_itemStartPosition{-1.0};
    std::atomic<bool> m_shouldAutoStart{true};
    std::atomic<bool> m_prepareDelayed{false};

    // --- Under m_clippingLock ----------------------------------------------------------
    mutable std::mutex m_clippingLock;
    std::shared_ptr<KVROpenGLTexture> m_movieClippingTexture;
    QByteArray m_movieClippingTextureData;

    // --- Main thread -------------------------------------------------------------------
    std::unique_ptr<DisplayModeObserver> m_displayModeObserver;
    std::weak_ptr<KVRCGProjectInterface> m_observedProject;

    static std::atomic<bool> s_shouldLoadThumbnail;
    static std::atomic<bool> s_shouldDequeueFirstFrame;
};
