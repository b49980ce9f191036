#pragma once

#include "platform/Error.h"
#include "platform/ObjectSpecifier.h"
#include "platform/Observable.h"
#include "platform/ObservableList.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>

namespace platform {
class XmlElement;
}

class PlaylistDocument;

// A number or flag of an item that one thread writes and others read: each
// read and write is whole (relaxed atomic); copies copy the value.
template<typename T>
class SharedValue
{
public:
    SharedValue(T value = T()) : m_value(value) {}
    SharedValue(const SharedValue &other) : m_value(other.load()) {}
    SharedValue &operator=(const SharedValue &other)
    {
        store(other.load());
        return *this;
    }
    SharedValue &operator=(T value)
    {
        store(value);
        return *this;
    }
    operator T() const { return load(); }
    T load() const { return m_value.load(std::memory_order_relaxed); }
    void store(T value) { m_value.store(value, std::memory_order_relaxed); }

private:
    std::atomic<T> m_value;
};

// One clip of a playlist: a media file (movie, still image or sound file)
// with the operator's editing (in and out points, playback and resize modes,
// volume, logo, MIDI triggers, time-based actions) and what the system has
// learned about the file (duration, rate, display size, codecs, languages,
// thumbnail, metadata, validation).
//
// A passive model: it holds values, derives a few, copies itself and
// converts itself to and from its file forms (the XML element of a playlist
// file, the dictionary form that the clipboard archives, and the clips of
// older playlist files). The document owns its items through shared_ptr
// (undo, the clipboard and the player's queue hold them too) and fills in
// start times and media information; the playlist window sets the playback
// status; the player sets the lock while the item is queued.
//
// Observation: every setter announces its key (the field's name), and the
// derived values contentDescription, thumbnailImage and startTimeInSeconds
// are announced with the fields they depend on. The action list is an
// observed list under "actions".
//
// Threads: texts, the URL, the date, the lists, data, metadata and the two
// geometric values are read and replaced whole under the item's lock, so a
// reader on any thread gets the old or the new value. Number and flag fields
// are plain fields, changed on the main thread. Observers are called on the
// thread that makes the change.
class PlaylistItem : public platform::Observable
{
public:
    // playbackMode: what happens at the end of the item. Undefined exists only
    // as read from a file.
    enum PlaybackMode : int32_t {
        PlaybackModeUndefined = -1,
        PlaybackModeNormal = 0, // follows the document's chain setting
        PlaybackModeStop = 1,
        PlaybackModeHoldLastFrame = 2,
        PlaybackModeChain = 3,
        PlaybackModeLoop = 4,
    };

    // validationStatus. An item is playable when not yet validated or valid.
    enum ValidationStatus : int32_t {
        ValidationStatusNotYetValidated = 0,
        ValidationStatusInvalid = 1,
        ValidationStatusValid = 2,
        ValidationStatusOffline = 3,
    };

    // validationErrorReason. 3, 4, 5, 8 and 9 are not used; 12 to 15 belong
    // to live items.
    enum ValidationReason : int32_t {
        ValidationReasonUnknown = -1,
        ValidationReasonNone = 0,
        ValidationReasonFileNotFound = 1,
        ValidationReasonNotAMovie = 2,
        ValidationReasonVideoCodecNotSupported = 6,
        ValidationReasonNoVideoTrack = 7,
        ValidationReasonFileFormatNotSupported = 10,
        ValidationReasonIncorrectFrameRate = 11,
        ValidationReasonLiveInputNotPresent = 12,
        ValidationReasonLiveSourceDisabled = 13,
        ValidationReasonLiveInputNotRunning = 14,
        ValidationReasonLiveInputFormatNotValid = 15,
    };

    // playbackStatus, set by the playlist window.
    enum PlaybackStatus : int32_t {
        PlaybackStatusNotPlaying = 0,
        PlaybackStatusPlaying = 1,
        PlaybackStatusPausedOrHoldingFirstFrame = 2,
        PlaybackStatusHoldingLastFrame = 3,
    };

    // resizeMode.
    enum ResizeMode : int32_t {
        ResizeModeFill = 0,
        ResizeModeLetterbox = 1,
        ResizeModePanAndScan = 2,
    };

    // Keys of an action record (a QVariantMap): the name of the clip-action
    // script (text), the time at which it runs in seconds on the media's own
    // time line (float), and the text handed to the script (empty for none).
    static inline const QString kActionNameKey = QStringLiteral("Action Name");
    static inline const QString kActionTimeKey = QStringLiteral("Action Time");
    static inline const QString kActionParameterKey = QStringLiteral("Action Parameter");

    // Domain of the errors of itemWithArchivedData.
    static inline const QString kArchiveErrorDomain = QStringLiteral("PlaylistItemArchive");

    // --- Construction ----------------------------------------------------------

    // A new empty item: a new uniqueID, no file, the date 1970-01-01 UTC, 25
    // fps, volume 1.0, everything else zero, false or empty.
    PlaylistItem();
    ~PlaylistItem() override;
protected:
    // The item about to be read from a form, which gives it its uniqueID (a
    // new one when it has none): none is made here to be thrown away.
    struct FromForm {
    };

public:
    explicit PlaylistItem(FromForm);

    PlaylistItem(const PlaylistItem &) = delete;
    PlaylistItem &operator=(const PlaylistItem &) = delete;

    // A new item for the media file at the path, with the user's default
    // resize mode, playback mode and logo setting.
    static std::shared_ptr<PlaylistItem> itemWithMediaFilePath(const QString &path);

    // The reader of a playlist file's "playlistItem" element; the version is
    // the playlist file's (major.minor).
    static std::shared_ptr<PlaylistItem> itemWithXMLElement(const platform::XmlElement &element,
                                                            int32_t majorVersion, int32_t minorVersion);

    // The reader of the dictionary form; null when the value is not a
    // dictionary.
    static std::shared_ptr<PlaylistItem> itemWithDictionary(const QVariant &dictionary);

    // The readers of one clip of an older playlist file; null when the value
    // is not a dictionary.
    static std::shared_ptr<PlaylistItem> itemWithVNTV2Dictionary(const QVariant &clip);
    static std::shared_ptr<PlaylistItem> itemWithVNTVO1Dictionary(const QVariant &clip);
    static std::shared_ptr<PlaylistItem> itemWithVNTR1Dictionary(const QVariant &clip);

    // The archive form (clipboard, drag and drop): the dictionary form as a
    // binary property list. Reading checks every field's type; data that is
    // not such an archive is refused with an error.
    platform::Result<QByteArray> archivedData() const;
    static platform::Result<std::shared_ptr<PlaylistItem>> itemWithArchivedData(const QByteArray &data);
    // The archive form of several items (the clipboard's and drags' clip
    // list): a binary property list whose root is an array of the items'
    // dictionary forms, in the order given. Reading is all or nothing: the
    // root must be an array of dictionaries whose every known field has the
    // kind the dictionary form writes; one element that is not is an error
    // and no item is made. An empty array reads as no items. Beside the
    // dictionary form, each element carries isStillImage and isSoundFile, so
    // that a pasted item is the same kind of media as the one copied.
    static platform::Result<QByteArray> archivedDataWithItems(const QList<std::shared_ptr<PlaylistItem>> &items);
    static platform::Result<QList<std::shared_ptr<PlaylistItem>>> itemsWithArchivedData(const QByteArray &data);

    // A new item of the same class with the same uniqueID, file, editing and
    // media information. It does not carry isStillImage, isSoundFile,
    // isLocked, isAlreadyPlayed, the absolute start time,
    // timeUntilNextStopOrEndOfPlaylist or nodeUniqueID, and its playback
    // status is 0. Lists, thumbnail and metadata are shared; action records
    // are copied.
    virtual std::shared_ptr<PlaylistItem> copy() const;

    // --- File forms ------------------------------------------------------------

    // The "playlistItem" element of a playlist file.
    virtual platform::XmlElement XMLElement() const;
    // The dictionary form.
    virtual QVariantMap dictionary() const;

    // --- Class operations ------------------------------------------------------

    // The file's content modification date; invalid when the file system
    // cannot give it (a missing file).
    static QDateTime lastModificationDateOfFileAtURL(const QUrl &url);
    // Whether two modification dates are the same at the whole-second
    // resolution that the stored forms keep (so an untouched file whose date
    // has a fraction of a second does not read as changed). Invalid dates
    // equal nothing.
    static bool isSameModificationDate(const QDateTime &storedDate, const QDateTime &currentDate);
    // The file URL of a path (relative paths against the current folder);
    // empty for the empty path.
    static QUrl fileURLWithPath(const QString &path);
    // The label number of the file's colour tag (platform/FileLabels); 0 for
    // a file without one, a missing file or a URL that is not a file. Reads
    // the file's attribute: not for painting.
    static int32_t finderLabelIndexForFileURL(const QUrl &url);
    // Name of a colour label: 1 "Red", 2 "Orange", 3 "Yellow", 4 "Green",
    // 5 "Blue", 6 "Purple", 7 "Gray"; the empty text for any other number.
    static QString preferenceNameForLabel(int32_t label);
    // An image decoded from encoded bytes (null image when they do not decode).
    static QImage imageWithData(const QByteArray &data);
    // The image's TIFF representation.
    static QByteArray dataWithImage(const QImage &image);
    // The rate rounded to three decimals, halves away from zero: 29.97002997
    // gives 29.97, 25 gives 25.
    static double roundedFramesPerSecond(double framesPerSecond);

    // --- Observation -----------------------------------------------------------

    QVariant valueForKey(const QString &key) const override;
    QStringList keyPathsAffectingKey(const QString &key) const override;

    // --- Derived values --------------------------------------------------------

    // Path of mediaFileURL; the empty text when there is none.
    QString mediaFilePath() const;
    // absoluteStartTimeInSeconds when hasAbsoluteStartTime, else the relative one.
    double startTimeInSeconds() const;
    // Timecode text of the relative start time (not the duration) at the
    // item's rate and drop-frame setting.
    QString durationString() const;
    bool isPlayable() const;
    // Both sides of displayRect above 0.
    bool isResized() const;
    virtual bool isLiveClip() const;
    // Every metadata entry as "key=value", joined by a tab.
    QString metadataAsString() const;
    // One line for the list cell: the codec text, the display size and the
    // rate (or " Still Image"); the audio codec text alone for a sound file.
    // A live item answers its source's input description.
    virtual QString contentDescription() const;
    // The thumbnail data's image (a live item answers the live clip image).
    virtual QImage thumbnailImage() const;
    // The empty text (a live item answers its source name).
    virtual QString subTitle() const;

    // --- Duration --------------------------------------------------------------

    // durationInSeconds = (out point when hasOutPoint, else the media
    // duration) - (in point when hasInPoint, else 0).
    void updateDuration();

    // --- Fields ----------------------------------------------------------------

    QString uniqueID() const;
    void setUniqueID(const QString &uniqueID);
    QString displayName() const;
    void setDisplayName(const QString &displayName);
    // A second identifier that no file form carries.
    QString nodeUniqueID() const;
    void setNodeUniqueID(const QString &nodeUniqueID);
    QUrl mediaFileURL() const;
    void setMediaFileURL(const QUrl &url);
    // Null when unknown.
    QString videoCodecDescription() const;
    void setVideoCodecDescription(const QString &description);
    QString audioCodecDescription() const;
    void setAudioCodecDescription(const QString &description);
    // Modification date of the media file when the item last learned about
    // it; invalid when unknown.
    QDateTime mediaFileLastModificationDate() const;
    void setMediaFileLastModificationDate(const QDateTime &date);

    int32_t resizeMode() const { return m_resizeMode; }
    void setResizeMode(int32_t mode);
    // The media file's colour label number (platform/FileLabels numbering),
    // as a file form stored it or validation last read it from the file.
    int32_t finderLabelIndex() const { return m_finderLabelIndex; }
    void setFinderLabelIndex(int32_t index);
    // The label text a row shows: the last of the file's tags (any tag, not
    // only a colour), as validation last read it; empty without tags.
    QString finderLabel() const;
    void setFinderLabel(const QString &label);
    // Both from the file's tags as read (FileLabels::tagsOfFile); announces
    // only what changed. Main thread.
    void setFinderLabelWithTags(const QStringList &tags);
    int32_t inputMIDIChannel() const { return m_inputMIDIChannel; }
    void setInputMIDIChannel(int32_t channel);
    int32_t inputMIDINote() const { return m_inputMIDINote; }
    void setInputMIDINote(int32_t note);
    int32_t outputMIDIChannel() const { return m_outputMIDIChannel; }
    void setOutputMIDIChannel(int32_t channel);
    int32_t outputMIDINote() const { return m_outputMIDINote; }
    void setOutputMIDINote(int32_t note);

    double mediaFileDurationInSeconds() const { return m_mediaFileDurationInSeconds; }
    void setMediaFileDurationInSeconds(double seconds);
    double relativeStartTimeInSeconds() const { return m_relativeStartTimeInSeconds; }
    void setRelativeStartTimeInSeconds(double seconds);
    double absoluteStartTimeInSeconds() const { return m_absoluteStartTimeInSeconds; }
    void setAbsoluteStartTimeInSeconds(double seconds);
    double timeUntilNextStopOrEndOfPlaylist() const { return m_timeUntilNextStopOrEndOfPlaylist; }
    void setTimeUntilNextStopOrEndOfPlaylist(double seconds);
    double framesPerSecond() const { return m_framesPerSecond; }
    void setFramesPerSecond(double framesPerSecond);
    bool dropFrame() const { return m_dropFrame; }
    void setDropFrame(bool dropFrame);
    bool reverseFieldOrder() const { return m_reverseFieldOrder; }
    void setReverseFieldOrder(bool reverse);
    bool hasAbsoluteStartTime() const { return m_hasAbsoluteStartTime; }
    void setHasAbsoluteStartTime(bool has);
    double audioVolume() const { return m_audioVolume; }
    void setAudioVolume(double volume);

    // Changing a point or its flag recomputes the played duration.
    bool hasInPoint() const { return m_hasInPoint; }
    void setHasInPoint(bool has);
    bool hasOutPoint() const { return m_hasOutPoint; }
    void setHasOutPoint(bool has);
    double inPointInSeconds() const { return m_inPointInSeconds; }
    void setInPointInSeconds(double seconds);
    double outPointInSeconds() const { return m_outPointInSeconds; }
    void setOutPointInSeconds(double seconds);
    // The played duration; readers and validation may store another value
    // than the one updateDuration computes.
    double durationInSeconds() const { return m_durationInSeconds; }
    void setDurationInSeconds(double seconds);

    bool isStillImage() const { return m_isStillImage; }
    void setIsStillImage(bool still);
    bool isSoundFile() const { return m_isSoundFile; }
    void setIsSoundFile(bool sound);

    QStringList availableAudioLanguages() const;
    void setAvailableAudioLanguages(const QStringList &languages);
    // "CEA-608", "CEA-708", "ATSC", or "-" for none.
    QStringList availableClosedCaptionTypes() const;
    void setAvailableClosedCaptionTypes(const QStringList &types);
    QStringList availableSubtitleLanguages() const;
    void setAvailableSubtitleLanguages(const QStringList &languages);
    // Encoded image data; empty when there is no thumbnail.
    QByteArray thumbnailData() const;
    void setThumbnailData(const QByteArray &data);
    // Texts, integer or real numbers, Booleans or bytes by text key.
    QVariantMap metadata() const;
    void setMetadata(const QVariantMap &metadata);

    int32_t validationStatus() const { return m_validationStatus; }
    void setValidationStatus(int32_t status);
    int32_t validationErrorReason() const { return m_validationErrorReason; }
    void setValidationErrorReason(int32_t reason);
    int32_t playbackStatus() const { return m_playbackStatus; }
    void setPlaybackStatus(int32_t status);
    int32_t playbackMode() const { return m_playbackMode; }
    void setPlaybackMode(int32_t mode);

    // The time-based actions, in the order in which they run.
    platform::ObservableList<QVariantMap> &actions() { return m_actions; }
    const platform::ObservableList<QVariantMap> &actions() const { return m_actions; }
    void setActions(const QList<QVariantMap> &actions) { m_actions.set(actions); }

    // Set by the player while the item is queued; not to be edited then.
    bool isLocked() const { return m_isLocked; }
    void setIsLocked(bool locked);
    // Set by the document: the item has already played in this run.
    bool isAlreadyPlayed() const { return m_isAlreadyPlayed; }
    void setIsAlreadyPlayed(bool played);

    bool logoIsEnabled() const { return m_logoIsEnabled; }
    void setLogoIsEnabled(bool enabled);
    // Null when no logo is chosen.
    QString logoFilename() const;
    void setLogoFilename(const QString &fileName);

    // Pixels; zero until the media information is known.
    QSizeF mediaFileDisplaySize() const;
    void setMediaFileDisplaySize(const QSizeF &size);
    // Area of the output in which the item is shown; zero fills the output.
    QRectF displayRect() const;
    void setDisplayRect(const QRectF &rect);

    // The document that holds the item; not owned (null once it is gone).
    std::shared_ptr<PlaylistDocument> document() const;
    void setDocument(const std::weak_ptr<PlaylistDocument> &document);

    // --- Scripting (PlaylistItemScripting.cpp) ---------------------------------
    //
    // The item as scripts see it: a clip element ("clips") of its document.
    // Values arrive checked by the scripting layer; the setters refuse what
    // does not fit as well (answering false and changing nothing). Main
    // thread.

    // An index specifier "clips" with the item's place in its document's
    // list, inside the document's specifier; none when the item is not in
    // its document's list (or the document is not open).
    std::optional<platform::ObjectSpecifier> objectSpecifier() const;

    QString ASName() const { return displayName(); }
    QString ASMediaFilePath() const { return mediaFilePath(); }
    // A new media file (an absolute path): the name and the thumbnail are
    // cleared, the status becomes not yet validated, and the document
    // validates the item again. A missing file is accepted (validation then
    // marks it offline).
    bool setASMediaFilePath(const QString &path);
    // The path of the media file's URL (a path, not a URL text).
    QString ASMediaFileURL() const;
    // A file URL of an absolute path, set as the media file path.
    bool setASMediaFileURL(const QUrl &url);
    bool ASIsPlayable() const { return isPlayable(); }
    double ASDurationInSeconds() const { return durationInSeconds(); }
    // The stored points, also when the flag is off.
    double ASInPointInSeconds() const { return inPointInSeconds(); }
    double ASOutPointInSeconds() const { return outPointInSeconds(); }
    // A finite number: the point is on when it is above 0 (0 or less removes
    // it) and the number is stored either way; the window hears that the
    // list changed.
    bool setASInPointInSeconds(double seconds);
    bool setASOutPointInSeconds(double seconds);
    // Plays the item from its start, or cues it there without holding the
    // last frame, through the document's window; false when the window
    // refuses or the item is in no document's list.
    bool ASPlay();
    bool ASCue();

protected:
    // A new, empty item of the receiver's class: where copy() starts.
    virtual std::shared_ptr<PlaylistItem> newItemOfSameClass() const;

    // The readers, on an item just made and not yet shared. A subclass reads
    // its own additions after calling the base.
    virtual void initWithDictionary(const QVariantMap &dictionary);
    virtual void initWithXMLElement(const platform::XmlElement &element, int32_t majorVersion,
                                    int32_t minorVersion);

    // Copies the fields that copy() carries into a new item.
    void copyFieldsTo(PlaylistItem &copy) const;

private:
    enum class LegacyForm { VNTV2, VNTVO1, VNTR1 };
    // A new item of the class a file form names (a live clip or a file clip).
    static std::shared_ptr<PlaylistItem> newItemForForm(bool liveClip);
    void initWithMediaFilePath(const QString &path);
    void initWithLegacyClip(const QVariantMap &clip, LegacyForm form);
    void readXMLMetadata(const platform::XmlElement &metadata, int32_t majorVersion, int32_t minorVersion);
    // The shared pointer under which the document lists this very item;
    // null when it is not in the list.
    std::shared_ptr<PlaylistItem> selfInDocument() const;
    // A point set by a script; the window hears of it.
    void scriptDidSetPoint();

    // Stores an object-valued field under the item's lock and announces it.
    template <typename T, typename U>
    void setGuarded(const QString &key, T &field, U &&value)
    {
        willChange(key);
        {
            std::lock_guard lock(m_mutex);
            field = std::forward<U>(value);
        }
        didChange(key);
    }
    template <typename T>
    T readGuarded(const T &field) const
    {
        std::lock_guard lock(m_mutex);
        return field;
    }

    // Numbers and flags: the player's queue reads them through the
    // document's timeline while the main thread sets them.
    mutable std::mutex m_mutex; // guards the object-valued fields below

    QString m_uniqueID;
    QString m_displayName;
    QString m_nodeUniqueID;
    QUrl m_mediaFileURL;
    QString m_videoCodecDescription;
    QString m_audioCodecDescription;
    QDateTime m_mediaFileLastModificationDate;
    SharedValue<int32_t> m_resizeMode = ResizeModeFill;
    SharedValue<int32_t> m_finderLabelIndex = 0;
    SharedValue<int32_t> m_inputMIDIChannel = 0;
    SharedValue<int32_t> m_inputMIDINote = 0;
    SharedValue<int32_t> m_outputMIDIChannel = 0;
    SharedValue<int32_t> m_outputMIDINote = 0;
    SharedValue<double> m_mediaFileDurationInSeconds = 0;
    SharedValue<double> m_relativeStartTimeInSeconds = 0;
    SharedValue<double> m_absoluteStartTimeInSeconds = 0;
    SharedValue<double> m_timeUntilNextStopOrEndOfPlaylist = 0;
    SharedValue<double> m_framesPerSecond = 25.0;
    SharedValue<bool> m_dropFrame = false;
    SharedValue<bool> m_reverseFieldOrder = false;
    SharedValue<bool> m_hasAbsoluteStartTime = false;
    SharedValue<double> m_audioVolume = 1.0;
    SharedValue<bool> m_hasInPoint = false;
    SharedValue<bool> m_hasOutPoint = false;
    SharedValue<bool> m_isStillImage = false;
    SharedValue<bool> m_isSoundFile = false;
    SharedValue<double> m_inPointInSeconds = 0;
    SharedValue<double> m_outPointInSeconds = 0;
    SharedValue<double> m_durationInSeconds = 0;
    QStringList m_availableAudioLanguages;
    QStringList m_availableClosedCaptionTypes;
    QStringList m_availableSubtitleLanguages;
    QByteArray m_thumbnailData;
    QVariantMap m_metadata;
    SharedValue<int32_t> m_validationStatus = ValidationStatusNotYetValidated;
    SharedValue<int32_t> m_validationErrorReason = ValidationReasonNone;
    SharedValue<int32_t> m_playbackStatus = PlaybackStatusNotPlaying;
    SharedValue<int32_t> m_playbackMode = PlaybackModeNormal;
    platform::ObservableList<QVariantMap> m_actions{*this, QStringLiteral("actions")};
    SharedValue<bool> m_isLocked = false;
    SharedValue<bool> m_isAlreadyPlayed = false;
    SharedValue<bool> m_logoIsEnabled = false;
    QString m_logoFilename;
    QString m_finderLabel;
    QSizeF m_mediaFileDisplaySize{0, 0};
    QRectF m_displayRect{0, 0, 0, 0};
    std::weak_ptr<PlaylistDocument> m_document;
};

// An item travels in item dictionaries under "playlistItem".
Q_DECLARE_METATYPE(std::shared_ptr<PlaylistItem>)
