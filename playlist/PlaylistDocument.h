#pragma once

#include "platform/Document.h"
#include "platform/DocumentType.h"
#include "platform/IndexSet.h"
#include "platform/ObjectSpecifier.h"
#include "platform/XmlElement.h"

#include <QDateTime>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

class PlaylistItem;
class PlaylistWindowControllerInterface;

// One playlist: the ordered list of PlaylistItem objects with the settings
// that decide how it plays (loop, chain, cue mode), the player it is bound
// to, the time of day it is planned to start at, and whether the scheduler
// drives it. Every edit of the list goes through the document, so it can be
// undone and the start times, already-played flags and the window stay
// current. The document makes exactly one window, the playlist window, which
// drives the player and is the player's delegate while the document plays.
//
// The timeline (PlaylistDocumentTimeline.cpp) answers the player and the
// window: the next and previous items, holding the last frame, the item at a
// position of the playlist, start times and already-played flags, and the
// scheduler's next playlist.
//
// Scripting (PlaylistDocumentScripting.cpp): the clips, playing state and
// transport that scripts reach over the scripting layer.
//
// File formats: the document reads and writes by type through the formats
// registered with registerFileFormat (the XML playlist, the older property
// lists and path lists); only "XMLPlaylistDocument" is written. A file that
// changes on disk while the document plays is not read (the playlist on air
// is not replaced under the player): the change stays pending, and a save
// asks before it replaces the newer file (the document framework).
//
// Threads: the main thread owns the document: every edit, reading, saving,
// closing and window message happens there. Other threads (the player's
// queries through the window, background validation) may read the list
// through the list operations and the timeline: the list is guarded by one
// recursive lock, playlistItems() hands out a snapshot, and the settings the
// player's side reads (loop, chain, cue mode, scheduler use) are atomic.
// The list lock is never held while the document talks to its window (the
// window's Stop waits for the player's queue, which may wait for the lock).
class PlaylistDocument : public platform::Document
{
public:
    using ItemList = QList<std::shared_ptr<PlaylistItem>>;

    // Document types.
    static inline const QString kXMLPlaylistDocumentType = QStringLiteral("XMLPlaylistDocument");
    static inline const QString kPlaylistDocumentType = QStringLiteral("PlaylistDocument");
    static inline const QString kASCIIPlaylistDocumentType = QStringLiteral("ASCIIPlaylistDocument");

    // Version written into XML playlists.
    static constexpr int32_t documentFormatMajorVersion = 3;
    static constexpr int32_t documentFormatMinorVersion = 2;

    // The index answered for an item that is not in the list.
    static constexpr qsizetype kNotFound = std::numeric_limits<qsizetype>::max();

    // Default undo action names of the edits.
    static inline const QString kAddActionName = QStringLiteral("Add");
    static inline const QString kDeleteActionName = QStringLiteral("Delete/Cut");
    static inline const QString kReplaceActionName = QStringLiteral("Replace");

    // --- Types and formats ------------------------------------------------

    // The three playlist types for the document controller: the XML playlist
    // ("xpls", written), the older property-list playlist ("vpls", read
    // only) and the plain path list (read only; it has no extension of its
    // own and is opened by type name).
    static QList<platform::DocumentType> documentTypes();

    // How one type is read into a document and written from it. Either may
    // be empty (a type that is only read). A reader runs with undo
    // registration disabled and the document not playing; it fills the
    // document through removeAllClips / addClips and the setters.
    struct FileFormat
    {
        std::function<platform::Error(PlaylistDocument &document, const QByteArray &data)> read;
        std::function<platform::Result<QByteArray>(const PlaylistDocument &document)> write;
    };
    // Registers (or replaces) the format of a type; main thread, before
    // documents of the type are opened. Answers the format it replaced.
    static std::optional<FileFormat> registerFileFormat(const QString &type, const FileFormat &format);
    // Forgets the format of a type (a test puts back what it found).
    static void removeFileFormat(const QString &type);

    // The window the document makes: the application installs the playlist
    // window's factory at start-up (tests a double). Without one the
    // document has no window, which is logged.
    using WindowControllerFactory = std::function<std::shared_ptr<PlaylistWindowControllerInterface>()>;
    static void setWindowControllerFactory(WindowControllerFactory factory);

    // --- Life ------------------------------------------------------------

    // An empty playlist: a new unique ID, loop, chain, cue mode and
    // thumbnails from the user defaults "LoopByDefault", "ChainByDefault",
    // "CueByDefault" and "ShowThumbnails" (absent reads false). Make it with
    // std::make_shared (items and windows refer back to it).
    PlaylistDocument();
    ~PlaylistDocument() override;

    std::shared_ptr<PlaylistDocument> sharedFromThis();

    QVariant valueForKey(const QString &key) const override;

    // --- List access (any thread; each takes the list lock) --------------

    // A snapshot: later edits do not change it.
    ItemList playlistItems() const;
    // Null for an index outside the list (callers check the count first).
    std::shared_ptr<PlaylistItem> playlistItemAtIndex(qsizetype index) const;
    // The items at the indexes below the count, in ascending index order.
    ItemList playlistItemsAtIndexes(const platform::IndexSet &indexes) const;
    qsizetype playlistItemsCount() const;
    // kNotFound when the item is not in the list.
    qsizetype indexOfPlaylistItem(const std::shared_ptr<PlaylistItem> &item) const;
    qsizetype indexOfPlaylistItem(const PlaylistItem *item) const;

    // --- Window (main thread) --------------------------------------------

    // The index of the window's playing clip in the list, or kNotFound.
    qsizetype indexOfPlayingItem() const;
    // The window's status is Playing, Paused or Hold First Frame.
    bool isPlaying() const;
    // The first of the document's window controllers; null without one.
    std::shared_ptr<PlaylistWindowControllerInterface> playlistWindowController() const;

    // --- Edits (main thread) ---------------------------------------------

    // The name of the next undo actions until it is changed; null or empty
    // gives each edit its own default name.
    QString currentOperationName() const { return m_currentOperationName; }
    void setCurrentOperationName(const QString &name) { m_currentOperationName = name; }

    // Inserts the items at the indexes (one index per item; the items in
    // order go to the indexes in ascending order, each index counted in the
    // list as it becomes). selectedRows, when given, is selected afterwards.
    // Refused with a log line when the items and indexes do not fit the list.
    void insertClips(const ItemList &items, const platform::IndexSet &indexes,
                     const std::optional<platform::IndexSet> &selectedRows, bool reload);
    // Removes the items at the indexes (every index below the count). When
    // the playing item is among them, the window stops playback and clears
    // its playing clip first.
    void removeClipsAtIndexes(const platform::IndexSet &indexes, const std::optional<platform::IndexSet> &selectedRows,
                              bool reload);
    // Nothing for an index outside the list.
    void replaceClipAtIndex(int32_t index, const std::shared_ptr<PlaylistItem> &item);
    // At the end, selecting nothing, without reload.
    void addClips(const ItemList &items);
    void removeAllClips();
    // Shuffles the list (an unbiased shuffle from a seeded generator); no
    // undo, but the document counts it as a change.
    void randomize();

    // --- Settings --------------------------------------------------------

    bool loop() const { return m_loop.load(std::memory_order_relaxed); }
    void setLoop(bool loop);
    // Changing it recomputes the already-played flags.
    bool chain() const { return m_chain.load(std::memory_order_relaxed); }
    void setChain(bool chain);
    bool cueMode() const { return m_cueMode.load(std::memory_order_relaxed); }
    void setCueMode(bool cueMode);
    bool isUsedByTheScheduler() const { return m_isUsedByTheScheduler.load(std::memory_order_relaxed); }
    void setIsUsedByTheScheduler(bool used);
    bool showThumbnails() const { return m_showThumbnails; }
    void setShowThumbnails(bool show);

    // Any thread.
    QString playerName() const;
    void setPlayerName(const QString &name);
    QString uniqueID() const;
    // Files carry the document's ID; a save as gives it a new one.
    void setUniqueID(const QString &uniqueID);
    // Null when the document is bound to no player.
    QString playerUniqueID() const;
    void setPlayerUniqueID(const QString &uniqueID);

    // 0 the item, 1 the playlist.
    int32_t leftCounterMode() const { return m_leftCounterMode; }
    void setLeftCounterMode(int32_t mode);
    int32_t rightCounterMode() const { return m_rightCounterMode; }
    void setRightCounterMode(int32_t mode);
    uint64_t detailsLevel() const { return m_detailsLevel; }
    void setDetailsLevel(uint64_t level);

    // Seconds; the sum of the item durations as the start times last found.
    double playlistDurationInSeconds() const { return m_playlistDurationInSeconds; }
    // Seconds from local midnight at which the first item is planned to
    // start; 0 for none.
    double startTimeOffset() const { return m_startTimeOffset; }
    void setStartTimeOffset(double seconds);

    // Window frame read from a file, applied when the window is made when
    // wider than 10; all zero when none.
    QRectF restoredWindowFrame() const { return m_restoredWindowFrame; }
    void setRestoredWindowFrame(const QRectF &frame) { m_restoredWindowFrame = frame; }

    // --- Timeline (PlaylistDocumentTimeline.cpp) -------------------------

    // The first and last playable items; null when none is.
    std::shared_ptr<PlaylistItem> firstValidItem() const;
    std::shared_ptr<PlaylistItem> lastValidItem() const;
    // The item the player is to queue after the item (by its playback mode
    // and the document's chain, loop and scheduler settings); null for none.
    // Any thread.
    std::shared_ptr<PlaylistItem> nextValidItemAfterItem(const std::shared_ptr<PlaylistItem> &item) const;
    // The next and previous playable items whatever the modes (the
    // operator's skips); the list wraps when the document loops.
    std::shared_ptr<PlaylistItem> forcedNextValidItemAfterItem(const std::shared_ptr<PlaylistItem> &item) const;
    std::shared_ptr<PlaylistItem> forcedPreviousValidItemBeforeItem(const std::shared_ptr<PlaylistItem> &item) const;
    // Whether the player keeps the item's last frame at its end.
    bool shouldHoldLastFrameForItem(const std::shared_ptr<PlaylistItem> &item) const;
    // The valid item at the position (seconds from the start of the
    // playlist; beyond its end the playlist counts as looping) and the
    // offset into it. False when there is none: no valid item, valid items
    // of no duration, or a position that is negative or not a number.
    // Main thread (it recomputes the start times).
    bool findValidPlaylistItem(std::shared_ptr<PlaylistItem> *item, double *offsetInItem, double positionInSeconds);

    // Relative start times, times until the next stop and the playlist's
    // duration; then the absolute start times from the playing item (when
    // the user default "updateAbsoluteStartTimes" is on and the player plays
    // an item) or from the start-time offset. Main thread.
    void updatePlaylistItemsRelativeStartTimes();
    // From the item on: the time of day now less the seconds already
    // played of the item, then each duration after the other.
    void updatePlaylistItemsAbsoluteStartTimesFromItem(const std::shared_ptr<PlaylistItem> &item, double startOffset);
    // Every item from the start-time offset on.
    void updatePlaylistItemsAbsoluteStartTimes();
    // The offset from the time of day of the date (local time); an invalid
    // date sets 0.
    void setStartTimeOffsetWithStartDate(const QDateTime &date);
    void resetAbsoluteStartTimes();
    // Items before the playing one count as played, when the document chains.
    void updateItemsAlreadyPlayedStatus();

    // The scheduler's next playlist: the first valid item becomes the
    // player's next cued item. False without a valid item or a player.
    bool loadAsNextPlaylist();
    bool isLoadedAsNext() const;
    void clearLoadedAsNextPlaylist();

    // --- Validation (PlaylistDocumentValidation.cpp) ----------------------
    //
    // Media files are looked at through the player's media-information and
    // thumbnail jobs, which answer on the main queue. Item fields, as-run
    // lines and window notices are applied on the main thread only; the
    // background pass of validateAllPlaylistItems only looks at the files on
    // disk and hands what it found back to the main queue.

    // Validates the items not yet validated or without a thumbnail, then
    // recomputes the start times and reloads the window. Main thread.
    void validateUnvalidatedPlaylistItems();
    // Looks at every item's file on a background queue, then validates every
    // item on the main queue and reloads the window's durations. Main thread.
    void validateAllPlaylistItems();
    // True when the validation was handed to the player (or the item is live
    // or has no path); false when it was settled at once. Main thread.
    bool validatePlaylistItem(const std::shared_ptr<PlaylistItem> &item);
    // Whether the item's media file is with the player and its answer has
    // not come yet. Any thread.
    bool isValidatingPlaylistItem(const std::shared_ptr<PlaylistItem> &item) const;
    // Whether the item, not live, was never validated and nothing is
    // validating it now. Any thread.
    bool awaitsFirstValidation(const std::shared_ptr<PlaylistItem> &item) const;
    // Validates the items not yet validated whose validation was never
    // started or has ended without settling them (items that arrived
    // through an edit that does not validate, such as a script adding one
    // clip); the rest are left alone. Main thread.
    void validatePlaylistItemsNotBeingValidated();
    // Compares the item's frame rate with the output's and settles status,
    // reason and duration. Main thread.
    void validateFramesPerSecondForItem(const std::shared_ptr<PlaylistItem> &item);
    // The item's rounded rate is the output's, its half or its double.
    bool itemFramesPerSecondIsMultipleOfOutput(const std::shared_ptr<PlaylistItem> &item) const;
    // The player's answer for the item's media file. Main thread.
    void playlistItemHasBeenValidated(const std::shared_ptr<PlaylistItem> &item, const QVariantMap &information);
    // Asks the player for a 120-pixel-wide thumbnail. Main thread.
    void getThumbnailForPlaylistItem(const std::shared_ptr<PlaylistItem> &item);
    void setThumbnailData(const QByteArray &data, const std::shared_ptr<PlaylistItem> &item);
    // Any thread (under the list lock).
    bool hasUnvalidatedPlaylistItems() const;
    bool hasALoopingClip() const;
    int32_t missingOrInvalidClipsCount() const;

    // The duration in seconds of the playlist file at the path, without
    // opening a document: items are read with their stored values and only
    // their files' presence is looked at. Offline clips count as missing and
    // add their duration (none when the setting "ignoreOfflineClipDuration",
    // which only the tools application offers, is on); invalid ones count as
    // missing and add nothing. 0,
    // with the out values untouched, for a file that cannot be read or is of
    // no playlist type. Any thread.
    static double durationOfPlaylistAtPath(const QString &path, bool *containsLoopingClip, int32_t *missingItems);

    // --- XML playlist file (PlaylistDocumentXMLFile.cpp) --------------------

    // The schema location written into every file.
    static inline const QString kXMLSchemaLocation =
        QStringLiteral("https://www.vantelo.tv/XSDs/VanteloVideoSchema30.xsd");
    // Registers the XML playlist format for kXMLPlaylistDocumentType unless
    // a format is registered for it already. Main thread.
    static void registerXMLPlaylistFileFormat();
    // The file of the document for the type; an empty value for any other
    // type.
    platform::Result<QByteArray> XMLPlaylistData() const;
    platform::XmlElement settingsXMLElement() const;
    // Reads a file into the document (undo registration disabled, not
    // playing): settings, items, validation. A file that is not well-formed
    // is refused with the parser's error and the document is left as it was.
    platform::Error readFromVNTV3Data(const QByteArray &data);
    void setSettingsWithXMLElement(const platform::XmlElement &settings);
    // The start date the tools application announced for a playlist file
    // ("PlaylistFileURLPath", "StartDateTime" as sent): when the path is the
    // document's file, sets the start-time offset and the absolute start
    // times. Main thread; used when a file is read and by the application
    // for documents already open when the announcement arrives.
    void applyStartDateInformationFromTools(const QVariantMap &information);
    // The items of a file; duplicate identities are given new ones, items
    // stored invalid or offline are read as not yet validated.
    ItemList itemsFromVNTV3RootElement(const platform::XmlElement &root) const;

    // --- Older playlist files and path lists (PlaylistDocumentOlderFiles.cpp)

    // 0 none of these, 1 VNTV2, 2 XML playlist, 3 VNTR1, 4 VNTVO1.
    static int32_t playlistDocumentFormatAtPath(const QString &path);
    // Reads an older property-list playlist (any variant) or a path list;
    // either turns the document into an untitled XML playlist named after the
    // old file. Main thread, undo registration disabled.
    platform::Error readFromPropertyListPlaylistData(const QByteArray &data);
    platform::Error readFromASCIIPlaylistData(const QByteArray &data);
    void convertDocumentFormatToXPLS();
    // The settings in the older files' key vocabulary: "Loop", "Chain",
    // "Cue", "ShowThumbnails" (Booleans), "PlayerName", "UniqueID",
    // "PlayerUniqueID" (texts, left out when empty) and the window's frame
    // as "WindowFrameOriginX/Y", "WindowFrameSizeWidth/Height" (single
    // precision; zero without a window). Main thread.
    QVariantMap settingsDictionary() const;
    // The items of the entries "Clip 0", "Clip 1", ... up to the first
    // missing one; variant 1 VNTV2, 3 VNTR1, 4 VNTVO1.
    static ItemList itemsFromPropertyListRoot(const QVariantMap &root, int32_t variant);

    // --- Resume-playback file (PlaylistDocumentResumePlayback.cpp) ----------
    //
    // Both use this run's file, named by the application's
    // resumePlaybackCacheFilePath; every document of the run shares it. Main
    // thread.

    // Writes the file with the document's path, the index and the seconds
    // played of that item, replacing what it held; the write goes through a
    // temporary file, so a crash while writing leaves the previous content.
    // An untitled document writes nothing. A failure is logged.
    void saveCurrentRestartItemIndex(int32_t index, double seconds);
    // Removes the file; a missing file is no error, a removal that fails is
    // logged.
    void erasePositionCacheFile();

    // --- Scripting (PlaylistDocumentScripting.cpp) --------------------------
    //
    // The document as scripts see it: its clips (the element "clips"), its
    // playing state and times, and the window's transport commands. The
    // scripting layer checks every value first; the edits refuse what does
    // not fit the list as well (answering false, changing nothing). Edits go
    // through insertClips / removeClipsAtIndexes, so they are undoable under
    // the current operation name and removing the playing item stops
    // playback. Main thread.

    // The document's place among the open documents of its controller; none
    // when no controller holds it.
    std::optional<platform::ObjectSpecifier> objectSpecifier() const;

    // The items (a snapshot: the list itself is guarded by its lock).
    ItemList ASClips() const { return playlistItems(); }
    // Every item removed, the new ones inserted in order, then the items not
    // yet validated are validated.
    void setASClips(const ItemList &items);
    // At the end; at the index (up to the count). Not validated.
    bool ASAddInClips(const std::shared_ptr<PlaylistItem> &item);
    bool ASAddInClipsAtIndex(const std::shared_ptr<PlaylistItem> &item, uint32_t index);
    bool ASInsertInClipsAtIndex(const std::shared_ptr<PlaylistItem> &item, uint32_t index);
    // Below the count.
    bool ASRemoveFromClipsAtIndex(uint32_t index);
    // The old item goes and the new one takes its place as it is: nothing
    // of the old item is carried over, and the new one is not validated.
    bool ASReplaceInClipsAtIndex(const std::shared_ptr<PlaylistItem> &item, uint32_t index);

    bool ASIsPlaying() const { return isPlaying(); }
    // The window's status is Paused or Hold First Frame.
    bool ASIsPaused() const;
    // While playing (Playing, Paused, Hold First Frame): the 1-based place
    // of the window's playing clip, 0 when it is not in the list; 0 in any
    // other status.
    uint32_t ASPlayingClipIndex() const;
    double ASPlaylistDuration() const { return playlistDurationInSeconds(); }
    // The whole playlist's duration too, not the playing item's.
    double ASItemDuration() const { return playlistDurationInSeconds(); }
    // The window's times; 0 without a window.
    double ASElapsedPlaylistTime() const;
    double ASRemainingPlaylistTime() const;
    double ASElapsedItemTime() const;
    double ASRemainingItemTime() const;

    // The window's transport: Play (push play and start alike), Stop, Pause,
    // Update (the offline clips validated again) and Shuffle (the window's
    // randomize with the document as sender). Nothing without a window.
    void ASPushPlay();
    void ASStartPlayback();
    void ASStopPlayback();
    void ASPausePlayback();
    void ASUpdate();
    void ASShuffle();

    // --- Document framework ----------------------------------------------

    void makeWindowControllers() override;
    platform::Error readFromData(const QByteArray &data, const QString &type) override;
    platform::Result<QByteArray> dataOfType(const QString &type) const override;
    platform::Error writeToURL(const QUrl &url, const QString &type, SaveOperation operation,
                               const QUrl &originalContentsURL) override;
    QStringList writableTypes() const override { return {kXMLPlaylistDocumentType}; }
    bool autosavesInPlace() const override { return true; }
    // While the document plays and neither the scheduler drives it nor the
    // application quits, asks "Warning !" first ("Cancel" keeps it open and
    // the application running).
    bool canClose() override;

private:
    // What the background pass found about an item's file.
    struct MediaFileFacts
    {
        bool exists = false;
        QDateTime lastModificationDate;
        // The file's tags: its colour label is read here, with the file,
        // so that the rows paint from the item and never touch the disk.
        QStringList tags;
    };
    static MediaFileFacts mediaFileFacts(const PlaylistItem &item);
    bool validatePlaylistItem(const std::shared_ptr<PlaylistItem> &item, const MediaFileFacts &facts);
    void writeClipProblemToAsRunLog(const QString &format, const PlaylistItem &item) const;

    static bool onMainThread();
    void setAtomicFlag(const QString &key, std::atomic<bool> &flag, bool value);
    void nameUndoAction(const QString &defaultName);
    // The next playable item after the index, wrapping to the first when
    // the document loops; with the list lock held.
    std::shared_ptr<PlaylistItem> nextPlayableAfterIndexLocked(qsizetype index) const;
    std::shared_ptr<PlaylistItem> firstValidItemLocked() const;
    std::shared_ptr<PlaylistItem> lastValidItemLocked() const;
    qsizetype indexOfLocked(const PlaylistItem *item) const;

    // The items handed to the player for validation whose answer has not
    // come, by address, with how many answers are due; an entry whose item
    // has gone is stale. Any thread, under its lock.
    struct ValidationInFlight
    {
        std::weak_ptr<PlaylistItem> item;
        int answersDue = 0;
    };
    mutable std::mutex m_validationsMutex;
    std::unordered_map<const PlaylistItem *, ValidationInFlight> m_validationsInFlight;
    void validationDidAnswer(const PlaylistItem *item);

    // The list and its lock: every access to m_playlistItems holds it.
    mutable std::recursive_mutex m_itemsMutex;
    ItemList m_playlistItems;

    // Texts read and replaced whole under their own lock.
    mutable std::mutex m_textsMutex;
    QString m_uniqueID;
    QString m_playerName;
    QString m_playerUniqueID;

    std::atomic<bool> m_chain{false};
    std::atomic<bool> m_loop{false};
    std::atomic<bool> m_cueMode{false};
    std::atomic<bool> m_isUsedByTheScheduler{false};
    bool m_showThumbnails = false;
    QString m_currentOperationName;
    double m_playlistDurationInSeconds = 0;
    double m_startTimeOffset = 0;
    QRectF m_restoredWindowFrame;
    int32_t m_leftCounterMode = 0;
    int32_t m_rightCounterMode = 0;
    uint64_t m_detailsLevel = 1;
};
