#pragma once

#include "KVRIOLib/devices/KVRDeviceInput.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "KVRIOLib/playout/KVREngineProtocol.h"
#include "platform/Notification.h"
#include "platform/NotificationCenter.h"
#include "platform/Observable.h"
#include "playlist/PlaybackController.h"
#include "playlist/Scheduler_Requester.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class PlaybackController_Delegate;
class PlaylistItem;

// The player of one output: owns one playout engine, binds it to one device
// output of the registry, keeps the player's settings, plays what the
// playlist windows, the external controls and the scheduler ask for, hands
// the engine the item dictionary of each next clip, and forwards what the
// engine reports to the window in charge (its delegate), the GPI tally and
// the "PlayerStatusDidChange" notice.
//
// Engines. The direct engine (KVRIOLibOstrel) is made unless the GPU engine
// is asked for and KVRTorvexaEngineFactory makes one; when it makes none the
// player says so in the technical log and keeps the direct engine.
//
// Files: DevicePlaybackController.cpp (creation, settings, outputs and
// formats, status, keying, engine swap, class operations) and
// DevicePlaybackControllerTransport.cpp (transport, item supply, the
// engine's callbacks, the scheduler's answer).
//
// Notices posted on the default centre with the player as object:
// "PlayerStatusDidChange", "alphaKeyValueDidChange",
// "controlsLockedValueDidChange". Observers of the key "playbackSettings"
// are told before and after the output or its settings change.
//
// Lifetime:
// - made and destroyed on the main thread by the application delegate (tests
//   own theirs); it owns its engine (std::shared_ptr) and lets it go on the
//   main thread. The engine's delegate is cleared before the engine goes
//   (at destruction and at the engine swap); an engine's setDelegate(none)
//   returns only once no call into the player is under way on its queue, so
//   nextItem never sees the engine replaced under it. stopUsingEngine clears
//   the delegate earlier (at quit);
// - the delegate (a playlist window) is not owned: it clears itself
//   (setDelegate none) before it goes;
// - work the player queues on the main queue from the engine's queue (the
//   scheduler's request, errorOnItem) holds the player weakly and does
//   nothing once the player is gone;
// - items are shared with their documents; queued items stay locked
//   (isLocked) while the engine holds them and are unlocked when the engine
//   lets them go, when the engine is swapped, and when the player goes.
//
// Threads:
// - main thread: every operation, except those below (asserted in debug
//   builds);
// - the engine's playback queue, or the main thread when a start of playback
//   asks for the first clip: nextItem and nextItemBecauseOfError. They read
//   the player's own state only, never wait for the main thread, and queue
//   on the main queue what must happen there (the scheduler's request, the
//   delegate's errorOnItem);
// - any thread: logMessage; the notice of an output that disappeared (a
//   plug-in's thread) is handled on the main queue;
// - the item fields (play request, cued item, scheduler's item, last queued
//   item), `name` and `currentSettings` are read and replaced whole under
//   m_fieldsMutex; the play request is one value, set whole by playItem and
//   taken whole by nextItem; one made while playing is taken only by the
//   engine's switch it asked for (nextForcedItem), never by the engine's
//   own request for the clip after the last queued one that may come first;
// - the queued items are touched only under m_queuedItemsLock, and nothing
//   calls into an item or a document while holding it.
class DevicePlaybackController : public PlaybackController,
                                 public KVREngineDelegate,
                                 public Scheduler_Requester,
                                 public platform::Observable
{
public:
    // Notice names and the observable key.
    static inline const QString kPlayerStatusDidChangeNotification = QStringLiteral("PlayerStatusDidChange");
    static inline const QString kAlphaKeyValueDidChangeNotification = QStringLiteral("alphaKeyValueDidChange");
    static inline const QString kControlsLockedValueDidChangeNotification =
        QStringLiteral("controlsLockedValueDidChange");
    static inline const QString kPlaybackSettingsKey = QStringLiteral("playbackSettings");

    // Keys of the player settings dictionary, and the user defaults read.
    static inline const QString kNameKey = QStringLiteral("name");
    static inline const QString kResizeModeKey = QStringLiteral("resizeMode");
    static inline const QString kSelectedOutputUniqueIDKey = QStringLiteral("selectedOutputUniqueID");
    static inline const QString kOutputSettingsKey = QStringLiteral("outputSettings");
    static inline const QString kPlayersDefaultsKey = QStringLiteral("newV3Players");
    static inline const QString kVideoCardBufferSizeKey = QStringLiteral("videoCardBufferSize");
    static inline const QString kUseImagesAsLogosKey = QStringLiteral("useImagesAsLogos");
    static inline const QString kReadAheadBufferKey = QStringLiteral("itemReadAheadBuffer");

    static inline const QString kNewPlayerName = QStringLiteral("New Player");

    // ---- class operations (any thread) -------------------------------------

    static KVRDeviceOutputList availableDeviceOutputs();
    static KVRDeviceInputList availableDeviceInputs();
    // The GPU engine's hardware check; false with the reason in *error.
    static bool isHardwareConfigurationCompatibleWithTORVEXAEngine(QString *error);
    // Whether an engine plays the file (and whether it is a still image or
    // sound only; outputs may be null).
    static bool isAcceptableFileAtPath(const QString &path, bool *isImage, bool *isAudioOnly);
    static bool isAcceptableLogoOverlayFileAtPath(const QString &path);
    // A path with an extension: whether a file is there (the path is left
    // alone). Without one: the first of the path plus "png", "tga" or "psd"
    // at which a file is, which replaces the path; false when none is.
    static bool checkIfLogoFileExistsAt(QString *path);

    // ---- life (main thread) --------------------------------------------------

    // A player named "New Player" with the direct engine, or the GPU engine
    // when asked for and available; then setSettings with the settings (none
    // for an empty map); then it follows the registry's outputs coming and
    // going.
    DevicePlaybackController(const QVariantMap &settings, bool enableTORVEXAPlayout);
    ~DevicePlaybackController() override;

    DevicePlaybackController(const DevicePlaybackController &) = delete;
    DevicePlaybackController &operator=(const DevicePlaybackController &) = delete;

    void stopUsingEngine() override;

    // ---- settings (main thread) ----------------------------------------------

    void setSettings(const QVariantMap &settings) override;
    QVariantMap settings() const override;
    void updateSettings() override;
    // The selected output's settings text, with " Torvexa Resize & Graphics"
    // for the GPU engine.
    QString settingsDescription() const;
    bool areSelectedOutputSettingsDirty() const override;
    QWidget *configurationView() override;
    QWidget *configurationViewForDeviceOutput(const std::shared_ptr<KVRDeviceOutput> &output) override;
    void revertSelectedOutputSettings() override;

    // Any thread.
    QString name() const;
    void setName(const QString &name);
    QVariantMap currentSettings() const;

    // ---- outputs and formats (main thread) -----------------------------------

    QString uniqueID() const;
    bool selectOutputDeviceWithUniqueID(const QString &uniqueID);
    bool selectOutputDevice(const std::shared_ptr<KVRDeviceOutput> &output) override;
    // Any thread.
    std::shared_ptr<KVRDeviceOutput> selectedOutputDevice() const override;
    bool hasSelectedOutputDevice() const override;
    // The unique ID of the output this player's settings name.
    QString selectedOutputDeviceUniqueIDFromPrefs() const;
    bool selectDisplayModeWithName(const QString &name) override;
    std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const override;
    QString selectedDisplayModeName() const;
    void setResizeMode(int32_t resizeMode);
    int32_t resizeMode() const;
    QString playerFormatDescription() const override;
    bool isDisplayModeValidForLiveInput(const KVRDeviceDisplayMode &displayMode) const override;

    // ---- status, capabilities, measurements (main thread) --------------------

    KVREnginePlaybackStatus status() const override;
    bool isPlaying() const override;
    bool isOutputting() const override;
    bool supportsARGB() const;
    bool supportsInternalKeying() const;
    bool supportsExternalKeying() const;
    int32_t keyingMode() const;
    uint32_t numberOfAudioChannels() const;
    bool isARGB() const override;
    bool isTORVEXAResizeEnabled() const override;
    double framesPerSecond() const override;
    bool dropFrame() const override;
    double diskPerformanceRatio() override;
    double decompressionPerformanceRatio() override;
    double renderingPerformanceRatio() override;
    double transferPerformanceRatio() override;
    // (100 − the share of memory available, in percent) / 100, from
    // /proc/meminfo; 0 when unknown. Any thread.
    double memoryPerformanceRatio() override;
    // The process's resident and virtual sizes in MiB to the technical log.
    // Any thread.
    void logMemoryUsage() const;

    // ---- keying and lock (main thread) ----------------------------------------

    bool alphaKeyState() const override;
    void setAlphaKeyState(bool state) override;
    bool isLocked() const override { return m_isLocked; }
    void setIsLocked(bool locked) override;
    bool defaultAlphaKeyState() const { return m_defaultAlphaKeyState; }
    void setDefaultAlphaKeyState(bool state) { m_defaultAlphaKeyState = state; }
    bool externalKey() const { return m_externalKey; }
    void setExternalKey(bool externalKey) { m_externalKey = externalKey; }

    // ---- engine (main thread) --------------------------------------------------

    void setEnableTORVEXAPlayout(bool enable) override;
    // The engine in use (never null while the player lives).
    const std::shared_ptr<KVREngineProtocol> &engine() const { return m_ioLib; }
    // Whether the engine is the GPU engine.
    bool usesTORVEXAEngine() const { return m_usesTORVEXAEngine; }
    double movieRate() const { return 1.0; }
    void setMovieRate(double) override {}

    // ---- output (main thread) -----------------------------------------------------

    // Starts the engine unless the player already did; true when outputting.
    bool startOutput() override;
    void endOutput() override;

    // ---- transport (main thread) --------------------------------------------------

    bool playItem(const std::shared_ptr<PlaylistItem> &item, double positionInSeconds, bool cue,
                  bool holdLastFrame) override;
    void pause() override;
    void resume() override;
    void stop() override;
    void setCurrentPositionInSeconds(double seconds) override;
    void goToBeginning();
    void goToEndWithOffset(double seconds);
    void stepForward() override {}
    void stepBackward() override {}
    void captureCurrentFrameToFileAtPath(const QString &) override {}
    std::shared_ptr<PlaylistItem> currentlyPlayingItem() const override;
    double currentPositionInSeconds() const override;
    bool hasQueuedItemFromDocument(const PlaylistDocument *document) const override;
    std::shared_ptr<PlaylistItem> nextValidItem() const override;

    // The pending play request's item; and the item fields (any thread).
    std::shared_ptr<PlaylistItem> itemToPlay() const;
    void setNextCuedPlaylistItem(const std::shared_ptr<PlaylistItem> &item) override;
    std::shared_ptr<PlaylistItem> nextCuedPlaylistItem() const override;
    std::shared_ptr<PlaylistItem> nextSchedulePlaylistItemToStart() const;
    void setNextSchedulePlaylistItemToStart(const std::shared_ptr<PlaylistItem> &item);
    std::shared_ptr<PlaylistItem> lastQueuedItem() const;
    void setLastQueuedItem(const std::shared_ptr<PlaylistItem> &item);
    // The items the engine holds queued (a copy taken under the lock).
    QList<std::shared_ptr<PlaylistItem>> queuedItems() const;
    KVREnginePlaybackStatus lastPlaybackStatus() const { return m_lastPlaybackStatus; }

    // ---- media jobs (main thread; completions on the main queue) ----------------

    void validateMediaFileAtPath(const QString &path, MediaInformationHandler completionHandler) override;
    // The handler gets the thumbnail, the first of the generator's answers.
    void getThumbnailOfMediaFileAtPath(const QString &path, int32_t width, int32_t height, double timeInSeconds,
                                       ThumbnailHandler completionHandler) override;

    // ---- delegate (main thread) ---------------------------------------------------

    void setDelegate(PlaybackController_Delegate *delegate) override;
    PlaybackController_Delegate *delegate() const { return m_delegate; }

    // ---- KVREngineDelegate ------------------------------------------------------------

    // The engine's playback queue, or the main thread (see the class comment).
    QVariantMap nextItem() override;
    QVariantMap nextItemBecauseOfError() override;
    // The only request that takes a play request made while playing.
    QVariantMap nextForcedItem(bool becauseOfError) override;
    // Main thread.
    void playbackStatusDidChange(KVREnginePlaybackStatus status) override;
    void itemDidChange(const QVariantMap &itemDictionary) override;
    void queuedItemsDidChange(const QList<QVariantMap> &itemDictionaries) override;
    // To the technical log unchanged. Any thread.
    void logMessage(const QString &message, int32_t level, bool show) override;

    // ---- Scheduler_Requester (main thread) ---------------------------------------------

    void schedulerFoundNextPlaylistItem(const std::shared_ptr<PlaylistItem> &item) override;

    // ---- platform::Observable ---------------------------------------------------------

    QVariant valueForKey(const QString &key) const override;

private:
    // The pending play request, set whole and taken whole.
    struct PlayRequest
    {
        std::shared_ptr<PlaylistItem> item;
        double startPosition = 0;
        bool cue = false;
        bool holdLastFrame = false;
        // Made while playing: the engine was told to switch, and only the
        // switch's own request (nextForcedItem) takes it.
        bool forced = false;
    };

    // Makes the engine of the kind asked for (the direct engine when the GPU
    // engine is not available, which is logged), with the player as its
    // delegate.
    void makeEngine(bool enableTORVEXAPlayout);
    // Clears the engine's delegate and lets the engine go.
    void releaseEngine();
    // The item dictionary of one playlist item (nextItem's steps).
    QVariantMap itemDictionaryForItem(const std::shared_ptr<PlaylistItem> &item, const PlayRequest &request) const;
    // Has the item's document validate it, on the main queue, when it is
    // not validated and its validation was never started. Any thread.
    static void validateIfNeverValidated(const std::shared_ptr<PlaylistItem> &item);
    // nextItem and nextItemBecauseOfError; `forced` for the request of a
    // switch out of turn.
    QVariantMap nextItemTakingRequest(bool forced);
    QVariantMap nextItemAfterError(bool forced);
    // The station logo for the item, or an empty URL.
    QUrl logoURLForItem(const PlaylistItem &item) const;
    // The window of the item's document as the player's delegate, or none.
    static PlaybackController_Delegate *delegateForItem(const std::shared_ptr<PlaylistItem> &item);
    // Gives the output its settings (plus the buffer-size default), told to
    // observers of "playbackSettings".
    void applyOutputSettings(const std::shared_ptr<KVRDeviceOutput> &output, const QVariantMap &outputSettings);
    // Output notices (main thread).
    void deviceOutputAppeared(const platform::Notification &notification);
    void deviceOutputDisappeared(const platform::Notification &notification);
    // Unlocks the items and empties the list.
    void replaceQueuedItems(const QList<std::shared_ptr<PlaylistItem>> &items);

    // ---- main thread ----
    bool m_isOutputting = false;
    bool m_isLocked = false;
    std::shared_ptr<KVREngineProtocol> m_ioLib; // never null while the player lives
    bool m_usesTORVEXAEngine = false;
    PlaybackController_Delegate *m_delegate = nullptr; // not owned
    KVREnginePlaybackStatus m_lastPlaybackStatus = KVREnginePlaybackStatusClosed;
    bool m_defaultAlphaKeyState = false;
    bool m_externalKey = false;
    platform::NotificationCenter::Token m_outputAppearedToken;
    platform::NotificationCenter::Token m_outputDisappearedToken;

    // ---- any thread, under m_fieldsMutex: replaced whole ----
    mutable std::mutex m_fieldsMutex;
    std::shared_ptr<const PlayRequest> m_playRequest; // none when no request is pending
    std::shared_ptr<PlaylistItem> m_nextCuedPlaylistItem;
    std::shared_ptr<PlaylistItem> m_nextSchedulePlaylistItemToStart;
    std::shared_ptr<PlaylistItem> m_lastQueuedItem;
    QString m_name;
    QVariantMap m_currentSettings;

    // ---- under m_queuedItemsLock only ----
    mutable std::mutex m_queuedItemsLock;
    QList<std::shared_ptr<PlaylistItem>> m_queuedItems;

    // Work queued on the main queue holds this weakly: none once the player
    // has gone.
    const std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};
