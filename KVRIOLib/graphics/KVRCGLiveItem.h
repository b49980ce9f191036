#pragma once

#include "KVRIOLib/graphics/KVRCGMovieItem.h"
#include "platform/Observer.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class KVRLiveSource;
class KVRLiveSourceController;

// A movie item whose clip is a configured live source instead of a file: it
// finds the source by name in the process's live-source list
// (KVRLiveSourceController::sharedLiveSourceController), follows that list
// and the input's running state, takes its frame rate and natural size from
// the input's selected display mode, and hands its queue player one endless
// live clip at every request. It has no file, so it is no asset item
// (asAssetItem answers null) and a project never collects anything for it.
//
// Validation (first row that applies), each reason's text from
// KVRLiveSource::stringFromValidationErrorReason as the error description:
//   no source, or a source without input   status 3, reason 12
//   the source is disabled                 status 3, reason 13
//   the input is not running               status 3, reason 14
//   otherwise                              reason 0; status 1 when the
//                                          input's rate is the project's
//                                          (within 0.01), else 2 (the movie
//                                          item's frame-rate warning)
// A reason other than 0 makes the item ready for playback: a project never
// waits for a missing input. A valid item with should-auto-start starts by
// itself once it has a GL context (at once when it has one already).
//
// Made with KVRCGItem::create<KVRCGLiveItem>() or from a "live" element
// (the registry's "live"): status 3, reason 12, "Untitled Source", staying
// forever, following the shared list.
//
// Observable keys beyond the movie item's: "liveSourceName", "liveSource"
// (leads on to the source's keys), "videoCodecDescription",
// "audioCodecDescription", "validationErrorReason"; "contentDescription"
// follows "liveSource.inputDescription" and "subTitle" the name and the
// source.
//
// Threads.
// - The item's state (binding, name, status, frame rate, size) changes on
//   the main thread only. The list and the input's running state change on
//   any thread (the thread editing the list, a capture or plug-in thread):
//   a change seen on another thread is applied from the main queue, from
//   the state the source has when the block runs; on the main thread it is
//   applied at once. Blocks queued for an item that has gone do nothing.
// - The queue player reads nextItemDictionary on its own queue: the name,
//   the source and the two descriptions are read and replaced whole under
//   the item's live lock; the status and the flags are atomics.
// - setOpenGLContext comes from the rendering queue (the compositor sends it
//   every frame): it only takes the start-when-GL-context flag (atomic) and
//   starts the queue player, whose control operations any thread may call.
//
// Lifetime: releasing the item ends its observations first (waiting for a
// call under way on another thread), so no change reaches it afterwards.
class KVRCGLiveItem : public KVRCGMovieItem
{
public:
    explicit KVRCGLiveItem(ConstructionKey key);
    ~KVRCGLiveItem() override;

    static inline const QString kLiveSourceNameKey = QStringLiteral("liveSourceName");
    static inline const QString kLiveSourceKey = QStringLiteral("liveSource");
    static inline const QString kVideoCodecDescriptionKey = QStringLiteral("videoCodecDescription");
    static inline const QString kAudioCodecDescriptionKey = QStringLiteral("audioCodecDescription");
    static inline const QString kValidationErrorReasonKey = QStringLiteral("validationErrorReason");

    // Validation reasons (validationErrorReason).
    enum ValidationErrorReason : int32_t {
        ReasonNone = 0,
        ReasonLiveInputNotPresent = 12,
        ReasonLiveSourceDisabled = 13,
        ReasonLiveInputNotRunning = 14,
    };

    // --- The source (main thread unless said) ----------------------------------

    // The bound source's display name when one is bound, else the stored
    // name. Any thread.
    QString liveSourceName() const;
    // Stores the name when it differs; binds nothing.
    void setLiveSourceName(const QString &name);
    // The bound source, or none. Any thread.
    std::shared_ptr<KVRLiveSource> liveSource() const;
    // Re-arms the data source; then, for another source (or none): stops
    // following the old one's input, binds the new one and takes its name,
    // updates frame rate, size and validity, and follows the new one's
    // "input.isRunning" (which updates them once more at once).
    void setLiveSource(const std::shared_ptr<KVRLiveSource> &source);

    // The input's selected display mode, when it has one: framesPerSeconds
    // = time scale / frame duration, natural size = (width, height).
    void updateFrameRateAndNaturalSizeBasedOnDisplayMode();

    // Any thread.
    QString videoCodecDescription() const;
    void setVideoCodecDescription(const QString &text);
    QString audioCodecDescription() const;
    void setAudioCodecDescription(const QString &text);

    // The source's inputDescription, or "". Any thread.
    QString contentDescription() const;
    // The name the item shows under its title: liveSourceName. Any thread.
    QString subTitle() const;

    // Whether a valid item waits for a GL context to start. Any thread.
    bool startWhenGLContext() const { return m_startWhenGLContext.load(); }

    // --- The movie item's operations, for a live clip ------------------------------

    // The table in the class comment; then a reason other than 0 makes the
    // item ready for playback, and a valid item starts (ready to use the
    // queue player and should-auto-start) or waits for its GL context.
    void updateValidityStatus() override;
    // Stores the reason and makes its text the error description (none for
    // reason 0).
    void setValidationErrorReason(int32_t reason) override;
    // Status 1 or 2.
    bool isValid() const override;
    // The source's input has a selected display mode.
    bool infoAvailable() const override;
    // Status other than 3.
    bool online() const { return validityStatus() != Offline; }
    // Calls the handler at once with nothing: a live input has no media
    // information to load.
    void loadMediaInfoWithCompletionHandler(std::function<void(const QVariantMap &)> handler) override;
    // A bound source, valid, and a GL context (no project needed). Any thread.
    bool readyToUseQueuePlayer() const override;
    // Not ready: the item counts as ready for playback. Ready: the queue
    // player prepares.
    void prepare() override;
    // When ready: "Starting Live Playback" on the console and the queue
    // player starts. Any thread (the queue player's control is).
    void startPlayback() override;
    // When ready and already ready for playback: the queue player plays.
    void resumePlayback() override;
    // Nothing: a live input is not paused.
    void pausePlayback() override {}
    // The base's; then a waiting start happens (and the flag clears).
    // Rendering queue or main thread.
    void setOpenGLContext(std::shared_ptr<KVROpenGLContext> context) override;
    // The movie item's (which has no itemURL without a file) plus
    // itemIsLiveInput (true), itemDuration (-1), itemDisplayName (the stored
    // name, when there is one) and itemLiveSource (the bound source, when
    // there is one). The player's queue.
    QVariantMap nextItemDictionary() const override;

    // --- Kind -----------------------------------------------------------------

    QString CGItemTypeKey() const override { return QStringLiteral("live"); }
    QString defaultDisplayName() const override { return QStringLiteral("Live Item"); }
    QImage iconImage() const override;
    QImage selectedIconImage() const override;
    bool isLiveItem() const override { return true; }
    // Null: no file to collect.
    KVRCGAssetItem *asAssetItem() override { return nullptr; }

    // --- Stored forms, undo and observation ---------------------------------------

    // The movie item's element named "live", then "liveSourceName" with the
    // stored name when there is one.
    platform::XmlElement XMLElement() const override;
    QSet<QString> keysForValuesToObserveForUndo() const override;
    QString presentablePropertyNameForKey(const QString &key) const override;
    bool setValueForKey(const QString &key, const QVariant &value) override;
    QVariant valueForKey(const QString &key) const override;
    std::shared_ptr<platform::Observable> observableForKey(const QString &key) const override;
    QStringList keyPathsAffectingKey(const QString &key) const override;

protected:
    // The movie item's init, then initializeLiveProperties.
    void init() override;
    // The movie item's reading (which stops after its four flags for a live
    // item), then "liveSourceName" when present, then the shared list's
    // source of the stored name is bound.
    bool initWithXMLElement(const platform::XmlElement &element, const std::weak_ptr<KVRCGProjectInterface> &project,
                            platform::Error *outError) override;
    std::shared_ptr<KVRCGItem> newBlankItem() const override
    {
        return std::make_shared<KVRCGLiveItem>(ConstructionKey{});
    }

private:
    // Receives the list's and the source's changes on whatever thread makes
    // them and hands them to the item on the main thread.
    class LiveObserver : public platform::Observer
    {
    public:
        explicit LiveObserver(std::weak_ptr<KVRCGItem> item) : m_item(std::move(item)) {}
        ~LiveObserver() override { stopObserving(); }
        void observeValue(const QString &keyPath, platform::Observable &object, const platform::ObservedChange &change,
                          const void *context) override;
        // Ends every call from now on, waiting for one under way elsewhere.
        void end() { stopObserving(); }

    private:
        const std::weak_ptr<KVRCGItem> m_item;
    };

    // The creation values (see the class comment); observes the list.
    void initializeLiveProperties();
    QString storedLiveSourceName() const;
    // Main thread: the list's change (insertions and settings bind the
    // first new source of the stored name, removals of the bound source
    // unbind); the input's running state.
    void liveSourcesDidChange(bool added, const QList<std::shared_ptr<KVRLiveSource>> &sources);
    void inputRunningStateDidChange();
    void stopObservingSource(const std::shared_ptr<KVRLiveSource> &source);

    // --- Under m_liveLock (read on the player's queue) ---------------------------
    mutable std::mutex m_liveLock;
    QString m_liveSourceName;
    std::shared_ptr<KVRLiveSource> m_liveSource;
    QString m_videoCodecDescription;
    QString m_audioCodecDescription;

    // --- Atomics ---------------------------------------------------------------
    std::atomic<bool> m_startWhenGLContext{false};

    // --- Main thread -------------------------------------------------------------
    std::unique_ptr<LiveObserver> m_observer;
    // The source whose "input.isRunning" is observed.
    std::shared_ptr<KVRLiveSource> m_observedSource;
};
