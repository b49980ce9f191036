/*
 * Holds one playlist entry: its media file, in and out points, validation and playback state, and
 * what is shown about it. Text, lists, dates and other object values go through readGuarded and
 * setGuarded, while numbers and flags go through setValueAndNotify. Those setters pass a key,
 * which valueForKey turns back into a value and keyPathsAffectingKey links to derived values.
 * Changing an in or out point also recalculates the played duration. New and copied items are
 * filled by direct writes, without notifications, so that has to happen before they are shared.
 */
#include "playlist/PlaylistItem.h"

#include "platform/FileLabels.h"

#include "KVRIOLib/Utilities/StringAdditions.h"
#include "KVRIOLib/Utilities/ValueDescription.h"
#include "KVRIOLib/Utilities/VideoFormat.h"
#include "platform/Defaults.h"
#include "KVRIOLib/Utilities/GenerateUniqueID.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QTimeZone>

#include <cmath>

#include <sys/stat.h>

namespace {

// Keys of the derived values and the fields they follow.
const QString kContentDescriptionKey = QStringLiteral("contentDescription");
const QString kThumbnailImageKey = QStringLiteral("thumbnailImage");
const QString kStartTimeInSecondsKey = QStringLiteral("startTimeInSeconds");

} // namespace

// Every item made this way gets its own ID. The date starts at 1970, a valid date that differs
// from that of practically any real file, so the file counts as changed until its own date is
// stored.
PlaylistItem::PlaylistItem()
    : m_uniqueID(GenerateUniqueID::generateUniqueID()),
      m_displayName(QLatin1String("")),
      m_mediaFileLastModificationDate(QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()))
{
}

// Chosen by the tag argument. It differs from the default constructor only in generating no unique
// ID, so m_uniqueID keeps its default until something sets it.
PlaylistItem::PlaylistItem(FromForm)
    : m_displayName(QLatin1String("")),
      m_mediaFileLastModificationDate(QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()))
{
}

PlaylistItem::~PlaylistItem() = default;

// Creates the item with a fresh ID, then fills it from the path while no one else can see it.
std::shared_ptr<PlaylistItem> PlaylistItem::itemWithMediaFilePath(const QString &path)
{
    auto item = std::make_shared<PlaylistItem>();
    item->initWithMediaFilePath(path);
    return item;
}

void PlaylistItem::initWithMediaFilePath(const QString &path)
{
    // A new item takes the user's defaults in force now; the rest keeps the
    // values of a new empty item.
    const platform::Defaults &defaults = platform::Defaults::standard();
    // The file name without folder and extension: "/clips/intro.mov" gives "intro".
    m_displayName = StringAdditions::stringByDeletingPathExtension(QFileInfo(path).fileName());
    m_mediaFileURL = fileURLWithPath(path);
    // Reads the URL set just above, so the order matters. If the file cannot be read, the date
    // becomes invalid and replaces the 1970 start value.
    m_mediaFileLastModificationDate = lastModificationDateOfFileAtURL(m_mediaFileURL);
    m_resizeMode = int32_t(defaults.integerForKey(QStringLiteral("defaultResizeMode")));
    m_logoIsEnabled = defaults.boolForKey(QStringLiteral("logoEnabledByDefault"));
    m_playbackMode = int32_t(defaults.integerForKey(QStringLiteral("playbackMode")));
}

QUrl PlaylistItem::fileURLWithPath(const QString &path)
{
    // No path gives an empty URL, which mediaFilePath and lastModificationDateOfFileAtURL both
    // take as no file.
    if (path.isEmpty())
        return {};
    // A relative path names a file of the current folder, as when it was given.
    return QUrl::fromLocalFile(QFileInfo(path).isRelative() ? QFileInfo(path).absoluteFilePath() : path);
}

// --- Copies -------------------------------------------------------------------

std::shared_ptr<PlaylistItem> PlaylistItem::newItemOfSameClass() const
{
    // copy() gets its blank target here. The fresh ID from the constructor is then overwritten by
    // copyFieldsTo.
    return std::make_shared<PlaylistItem>();
}

// The copy has the same uniqueID as the original. A caller that needs to tell the two apart must
// give one of them a new ID.
std::shared_ptr<PlaylistItem> PlaylistItem::copy() const
{
    std::shared_ptr<PlaylistItem> item = newItemOfSameClass();
    copyFieldsTo(*item);
    return item;
}

// Each field is listed by hand, so a new one must be added here or copies will hold its default.
// The absolute start time, the node ID and the locked and already played flags are not carried
// over.
void PlaylistItem::copyFieldsTo(PlaylistItem &copy) const
{
    // The copy is new and unshared: its fields are written directly. Ours are
    // read under our lock, so a copy made on another thread sees whole values.
    {
        std::lock_guard lock(m_mutex);
        copy.m_uniqueID = m_uniqueID;
        copy.m_displayName = m_displayName;
        copy.m_mediaFileURL = m_mediaFileURL;
        copy.m_mediaFileLastModificationDate = m_mediaFileLastModificationDate;
        copy.m_availableAudioLanguages = m_availableAudioLanguages;
        copy.m_availableClosedCaptionTypes = m_availableClosedCaptionTypes;
        copy.m_availableSubtitleLanguages = m_availableSubtitleLanguages;
        copy.m_thumbnailData = m_thumbnailData;
        copy.m_metadata = m_metadata;
        copy.m_mediaFileDisplaySize = m_mediaFileDisplaySize;
        copy.m_displayRect = m_displayRect;
        copy.m_videoCodecDescription = m_videoCodecDescription;
        copy.m_audioCodecDescription = m_audioCodecDescription;
        copy.m_logoFilename = m_logoFilename;
        copy.m_finderLabel = m_finderLabel;
        // A weak pointer, so the copy refers to the same document without keeping it alive.
        copy.m_document = m_document;
    }
    // The lock covers only the object values above. These plain values are read one by one, so
    // together they are not a snapshot of a single moment.
    copy.m_validationStatus = m_validationStatus;
    copy.m_validationErrorReason = m_validationErrorReason;
    copy.m_finderLabelIndex = m_finderLabelIndex;
    copy.m_resizeMode = m_resizeMode;
    copy.m_playbackMode = m_playbackMode;
    copy.m_mediaFileDurationInSeconds = m_mediaFileDurationInSeconds;
    copy.m_relativeStartTimeInSeconds = m_relativeStartTimeInSeconds;
    copy.m_framesPerSecond = m_framesPerSecond;
    copy.m_dropFrame = m_dropFrame;
    copy.m_hasInPoint = m_hasInPoint;
    copy.m_hasOutPoint = m_hasOutPoint;
    copy.m_inPointInSeconds = m_inPointInSeconds;
    copy.m_outPointInSeconds = m_outPointInSeconds;
    // Last, so the copy keeps the played duration of the original whatever
    // the points say.
    copy.m_durationInSeconds = m_durationInSeconds;
    copy.m_audioVolume = m_audioVolume;
    copy.m_inputMIDIChannel = m_inputMIDIChannel;
    copy.m_inputMIDINote = m_inputMIDINote;
    copy.m_outputMIDIChannel = m_outputMIDIChannel;
    copy.m_outputMIDINote = m_outputMIDINote;
    copy.m_logoIsEnabled = m_logoIsEnabled;
    copy.m_reverseFieldOrder = m_reverseFieldOrder;
    // A copy starts as not playing, even when the original is on screen at this moment.
    copy.m_playbackStatus = PlaybackStatusNotPlaying;
    // Each record is a value: the copy's list holds its own records.
    copy.m_actions.set(m_actions.snapshot());
}

// --- Class operations -----------------------------------------------------------

QDateTime PlaylistItem::lastModificationDateOfFileAtURL(const QUrl &url)
{
    // A URL that names no local file, the empty one included, gives an invalid date, just like a
    // failed stat below.
    if (!url.isLocalFile())
        return {};
    // One stat (through links), as the file information reads it: local
    // time, to the millisecond. Asked for every clip added and validated.
    struct stat status;
    // The path is converted to the bytes the file system uses. A missing or unreachable file gives
    // an invalid date, which isSameModificationDate never accepts as equal.
    if (::stat(QFile::encodeName(url.toLocalFile()).constData(), &status) != 0)
        return {};
    // Nanoseconds are cut to milliseconds: 5 s and 250,999,999 ns give 5250. The seconds are
    // widened first, so the product cannot overflow where the system's time type has 32 bits.
    return QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000);
}

// Compares by whole seconds, so a date stored without milliseconds still matches its file: 5250 ms
// and 5000 ms are both second 5.
bool PlaylistItem::isSameModificationDate(const QDateTime &storedDate, const QDateTime &currentDate)
{
    // Two invalid dates do not match either, so a file that cannot be read is never taken for an
    // unchanged one.
    if (!storedDate.isValid() || !currentDate.isValid())
        return false;
    // Whole seconds, rounded down (also before 1970).
    const auto wholeSeconds = [](const QDateTime &date) {
        const qint64 milliseconds = date.toMSecsSinceEpoch();
        // Plain division rounds toward zero and would put -500 ms and 500 ms in the same second.
        // Here -500 gives -(1499 / 1000) = -1, and -1000 also gives -1, as it should.
        return milliseconds >= 0 ? milliseconds / 1000 : -((-milliseconds + 999) / 1000);
    };
    return wholeSeconds(storedDate) == wholeSeconds(currentDate);
}

int32_t PlaylistItem::finderLabelIndexForFileURL(const QUrl &url)
{
    // 0 is the same number as for a file without a label, so callers need no special case for
    // other URLs.
    if (!url.isLocalFile())
        return 0;
    return platform::FileLabels::labelNumberOfFile(url.toLocalFile());
}

// Only 1 to 7 have a colour name; 0 and any other number take the default branch.
QString PlaylistItem::preferenceNameForLabel(int32_t label)
{
    switch (label) {
    case 1: return QStringLiteral("Red");
    case 2: return QStringLiteral("Orange");
    case 3: return QStringLiteral("Yellow");
    case 4: return QStringLiteral("Green");
    case 5: return QStringLiteral("Blue");
    case 6: return QStringLiteral("Purple");
    case 7: return QStringLiteral("Gray");
    default: return QLatin1String("");
    }
}

// Empty or undecodable bytes give a null image, so callers should test isNull.
QImage PlaylistItem::imageWithData(const QByteArray &data)
{
    return QImage::fromData(data);
}

// The counterpart of imageWithData. A null image gives empty bytes, which read back as a null
// image.
QByteArray PlaylistItem::dataWithImage(const QImage &image)
{
    if (image.isNull())
        return {};
    QByteArray data;
    // The buffer writes straight into data, which must therefore be declared first and outlive it.
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    // Fails, for one, when Qt has no TIFF plugin installed. Anything written so far is dropped, so
    // the caller gets a full image or nothing.
    if (!writer.write(image))
        return {};
    return data;
}

// Rounds to three decimals, so rates that differ only by tiny fractions become equal: 30000/1001
// (29.97002...) gives 29.97 and 24000/1001 gives 23.976.
double PlaylistItem::roundedFramesPerSecond(double framesPerSecond)
{
    return std::round(framesPerSecond * 1000.0) / 1000.0;
}

// --- Observation ----------------------------------------------------------------

QStringList PlaylistItem::keyPathsAffectingKey(const QString &key) const
{
    if (key == kContentDescriptionKey)
        return {QStringLiteral("audioCodecDescription"), QStringLiteral("videoCodecDescription"),
                QStringLiteral("mediaFileDisplaySize"), QStringLiteral("isStillImage")};
    // The image is decoded from these bytes on each read, so it changes only when they do.
    if (key == kThumbnailImageKey)
        return {QStringLiteral("thumbnailData")};
    // startTimeInSeconds has no field of its own. The flag and both times are listed because a
    // change to any of the three can change what it returns.
    if (key == kStartTimeInSecondsKey)
        return {QStringLiteral("hasAbsoluteStartTime"), QStringLiteral("absoluteStartTimeInSeconds"),
                QStringLiteral("relativeStartTimeInSeconds")};
    // Keys without an entry here are left to the base class.
    return Observable::keyPathsAffectingKey(key);
}

QVariant PlaylistItem::valueForKey(const QString &key) const
{
    using Getter = QVariant (*)(const PlaylistItem &);
    // Built once, on the first call, and shared by all items; C++ makes that first build
    // thread-safe. The lambdas capture nothing, so they fit plain function pointers and get the
    // item as an argument. They use the public getters, so locking and derived values work as for
    // any caller. A new property needs a row whose key is spelled as in its setter.
    static const QHash<QString, Getter> getters = {
        {QStringLiteral("uniqueID"), [](const PlaylistItem &i) -> QVariant { return i.uniqueID(); }},
        {QStringLiteral("displayName"), [](const PlaylistItem &i) -> QVariant { return i.displayName(); }},
        {QStringLiteral("nodeUniqueID"), [](const PlaylistItem &i) -> QVariant { return i.nodeUniqueID(); }},
        {QStringLiteral("mediaFileURL"), [](const PlaylistItem &i) -> QVariant { return i.mediaFileURL(); }},
        {QStringLiteral("videoCodecDescription"),
         [](const PlaylistItem &i) -> QVariant { return i.videoCodecDescription(); }},
        {QStringLiteral("audioCodecDescription"),
         [](const PlaylistItem &i) -> QVariant { return i.audioCodecDescription(); }},
        {QStringLiteral("mediaFileLastModificationDate"),
         [](const PlaylistItem &i) -> QVariant { return i.mediaFileLastModificationDate(); }},
        {QStringLiteral("resizeMode"), [](const PlaylistItem &i) -> QVariant { return i.resizeMode(); }},
        {QStringLiteral("finderLabelIndex"), [](const PlaylistItem &i) -> QVariant { return i.finderLabelIndex(); }},
        {QStringLiteral("inputMIDIChannel"), [](const PlaylistItem &i) -> QVariant { return i.inputMIDIChannel(); }},
        {QStringLiteral("inputMIDINote"), [](const PlaylistItem &i) -> QVariant { return i.inputMIDINote(); }},
        {QStringLiteral("outputMIDIChannel"), [](const PlaylistItem &i) -> QVariant { return i.outputMIDIChannel(); }},
        {QStringLiteral("outputMIDINote"), [](const PlaylistItem &i) -> QVariant { return i.outputMIDINote(); }},
        {QStringLiteral("mediaFileDurationInSeconds"),
         [](const PlaylistItem &i) -> QVariant { return i.mediaFileDurationInSeconds(); }},
        {QStringLiteral("relativeStartTimeInSeconds"),
         [](const PlaylistItem &i) -> QVariant { return i.relativeStartTimeInSeconds(); }},
        {QStringLiteral("absoluteStartTimeInSeconds"),
         [](const PlaylistItem &i) -> QVariant { return i.absoluteStartTimeInSeconds(); }},
        {QStringLiteral("timeUntilNextStopOrEndOfPlaylist"),
         [](const PlaylistItem &i) -> QVariant { return i.timeUntilNextStopOrEndOfPlaylist(); }},
        {QStringLiteral("framesPerSecond"), [](const PlaylistItem &i) -> QVariant { return i.framesPerSecond(); }},
        {QStringLiteral("dropFrame"), [](const PlaylistItem &i) -> QVariant { return i.dropFrame(); }},
        {QStringLiteral("reverseFieldOrder"), [](const PlaylistItem &i) -> QVariant { return i.reverseFieldOrder(); }},
        {QStringLiteral("hasAbsoluteStartTime"),
         [](const PlaylistItem &i) -> QVariant { return i.hasAbsoluteStartTime(); }},
        {QStringLiteral("audioVolume"), [](const PlaylistItem &i) -> QVariant { return i.audioVolume(); }},
        {QStringLiteral("hasInPoint"), [](const PlaylistItem &i) -> QVariant { return i.hasInPoint(); }},
        {QStringLiteral("hasOutPoint"), [](const PlaylistItem &i) -> QVariant { return i.hasOutPoint(); }},
        {QStringLiteral("isStillImage"), [](const PlaylistItem &i) -> QVariant { return i.isStillImage(); }},
        {QStringLiteral("isSoundFile"), [](const PlaylistItem &i) -> QVariant { return i.isSoundFile(); }},
        {QStringLiteral("inPointInSeconds"), [](const PlaylistItem &i) -> QVariant { return i.inPointInSeconds(); }},
        {QStringLiteral("outPointInSeconds"), [](const PlaylistItem &i) -> QVariant { return i.outPointInSeconds(); }},
        {QStringLiteral("durationInSeconds"), [](const PlaylistItem &i) -> QVariant { return i.durationInSeconds(); }},
        {QStringLiteral("availableAudioLanguages"),
         [](const PlaylistItem &i) -> QVariant { return i.availableAudioLanguages(); }},
        {QStringLiteral("availableClosedCaptionTypes"),
         [](const PlaylistItem &i) -> QVariant { return i.availableClosedCaptionTypes(); }},
        {QStringLiteral("availableSubtitleLanguages"),
         [](const PlaylistItem &i) -> QVariant { return i.availableSubtitleLanguages(); }},
        {QStringLiteral("thumbnailData"), [](const PlaylistItem &i) -> QVariant { return i.thumbnailData(); }},
        {QStringLiteral("metadata"), [](const PlaylistItem &i) -> QVariant { return i.metadata(); }},
        {QStringLiteral("validationStatus"), [](const PlaylistItem &i) -> QVariant { return i.validationStatus(); }},
        {QStringLiteral("validationErrorReason"),
         [](const PlaylistItem &i) -> QVariant { return i.validationErrorReason(); }},
        {QStringLiteral("playbackStatus"), [](const PlaylistItem &i) -> QVariant { return i.playbackStatus(); }},
        {QStringLiteral("playbackMode"), [](const PlaylistItem &i) -> QVariant { return i.playbackMode(); }},
        {QStringLiteral("actions"),
         [](const PlaylistItem &i) -> QVariant { return QVariant::fromValue(i.actions().snapshot()); }},
        {QStringLiteral("isLocked"), [](const PlaylistItem &i) -> QVariant { return i.isLocked(); }},
        {QStringLiteral("isAlreadyPlayed"), [](const PlaylistItem &i) -> QVariant { return i.isAlreadyPlayed(); }},
        {QStringLiteral("logoIsEnabled"), [](const PlaylistItem &i) -> QVariant { return i.logoIsEnabled(); }},
        {QStringLiteral("logoFilename"), [](const PlaylistItem &i) -> QVariant { return i.logoFilename(); }},
        {QStringLiteral("finderLabel"), [](const PlaylistItem &i) -> QVariant { return i.finderLabel(); }},
        {QStringLiteral("mediaFileDisplaySize"),
         [](const PlaylistItem &i) -> QVariant { return i.mediaFileDisplaySize(); }},
        {QStringLiteral("displayRect"), [](const PlaylistItem &i) -> QVariant { return i.displayRect(); }},
        {QStringLiteral("mediaFilePath"), [](const PlaylistItem &i) -> QVariant { return i.mediaFilePath(); }},
        {QStringLiteral("startTimeInSeconds"),
         [](const PlaylistItem &i) -> QVariant { return i.startTimeInSeconds(); }},
        {QStringLiteral("durationString"), [](const PlaylistItem &i) -> QVariant { return i.durationString(); }},
        {QStringLiteral("isPlayable"), [](const PlaylistItem &i) -> QVariant { return i.isPlayable(); }},
        {QStringLiteral("isResized"), [](const PlaylistItem &i) -> QVariant { return i.isResized(); }},
        {QStringLiteral("isLiveClip"), [](const PlaylistItem &i) -> QVariant { return i.isLiveClip(); }},
        {QStringLiteral("metadataAsString"), [](const PlaylistItem &i) -> QVariant { return i.metadataAsString(); }},
        {QStringLiteral("contentDescription"),
         [](const PlaylistItem &i) -> QVariant { return i.contentDescription(); }},
        {QStringLiteral("thumbnailImage"), [](const PlaylistItem &i) -> QVariant { return i.thumbnailImage(); }},
        {QStringLiteral("subTitle"), [](const PlaylistItem &i) -> QVariant { return i.subTitle(); }},
    };
    // constFind neither adds a missing key nor detaches the shared table.
    const auto getter = getters.constFind(key);
    if (getter != getters.constEnd())
        return (*getter)(*this);
    return Observable::valueForKey(key);
}

// --- Derived values -------------------------------------------------------------

QString PlaylistItem::mediaFilePath() const
{
    // Read once into a local, so the test and the conversion see the same URL even if another
    // thread sets a new one.
    const QUrl url = mediaFileURL();
    return url.isEmpty() ? QLatin1String("") : url.toLocalFile();
}

// The absolute time counts only while its flag is set; otherwise the relative time is used and any
// stored absolute value is ignored.
double PlaylistItem::startTimeInSeconds() const
{
    return m_hasAbsoluteStartTime ? m_absoluteStartTimeInSeconds : m_relativeStartTimeInSeconds;
}

QString PlaylistItem::durationString() const
{
    return VideoFormat::timeCodeStringWithSeconds(m_relativeStartTimeInSeconds, m_framesPerSecond, m_dropFrame);
}

// An item still waiting for validation counts as playable. The error reason is not looked at, so a
// valid item with a frame rate remark is playable too.
bool PlaylistItem::isPlayable() const
{
    return m_validationStatus == ValidationStatusNotYetValidated || m_validationStatus == ValidationStatusValid;
}

// Both sides must be above zero, so the default empty rectangle means that the item is not
// resized.
bool PlaylistItem::isResized() const
{
    const QRectF rect = displayRect();
    return rect.width() > 0 && rect.height() > 0;
}

// Constant for this class, yet still available by key through valueForKey.
bool PlaylistItem::isLiveClip() const
{
    return false;
}

QString PlaylistItem::metadataAsString() const
{
    // Works on a copy, so a new map set by another thread cannot disturb the loop. QVariantMap is
    // ordered by key, so the same entries give the same text: a=1, a tab, then b=2.
    const QVariantMap entries = metadata();
    QStringList pairs;
    pairs.reserve(entries.size());
    for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry)
        pairs.append(entry.key() + QLatin1Char('=') + describeValue(entry.value()));
    return pairs.join(QLatin1Char('\t'));
}

QString PlaylistItem::contentDescription() const
{
    // A sound file has no picture size or frame rate, so its codec text is the whole description.
    if (m_isSoundFile)
        return audioCodecDescription();
    const QSizeF size = mediaFileDisplaySize();
    QString text = videoCodecDescription();
    // asprintf formats in the C locale: the same text whatever the user's.
    text += QString::asprintf(" (%0.0f x %0.0f)", size.width(), size.height());
    // A still ends in a label instead of a rate. A video of 1920 by 1080 at 25 with codec text
    // "H.264" gives "H.264 (1920 x 1080) 25.00 fps". The rate is loaded explicitly because an
    // atomic cannot be passed through a variadic call.
    if (m_isStillImage)
        text += QStringLiteral(" Still Image");
    else
        text += QString::asprintf(" %0.02f fps", m_framesPerSecond.load());
    return text;
}

// Decodes anew on each call, so code that draws often should keep the result.
QImage PlaylistItem::thumbnailImage() const
{
    return imageWithData(thumbnailData());
}

QString PlaylistItem::subTitle() const
{
    return QLatin1String("");
}

// --- Duration -------------------------------------------------------------------

void PlaylistItem::updateDuration()
{
    // A point counts only while its flag is set; otherwise the file's end or start stands in. For
    // a 60 s file, in 10 and out 45 give 35, in 10 alone gives 50, and no points give 60.
    const double end = m_hasOutPoint ? m_outPointInSeconds.load() : m_mediaFileDurationInSeconds.load();
    const double start = m_hasInPoint ? m_inPointInSeconds.load() : 0.0;
    // Goes through the setter so that observers of durationInSeconds hear of the change too.
    setDurationInSeconds(end - start);
}

// Clearing the flag keeps the stored in point, so setting it again brings the old point back.
void PlaylistItem::setHasInPoint(bool has)
{
    // Must come before updateDuration, which reads the flag from the member.
    setValueAndNotify(QStringLiteral("hasInPoint"), m_hasInPoint, has);
    updateDuration();
}

// Works like setHasInPoint: without the flag, the end falls back to the length of the file.
void PlaylistItem::setHasOutPoint(bool has)
{
    setValueAndNotify(QStringLiteral("hasOutPoint"), m_hasOutPoint, has);
    updateDuration();
}

// May be called before the flag is set. The duration is then recalculated with a start of 0 and
// the point waits for setHasInPoint.
void PlaylistItem::setInPointInSeconds(double seconds)
{
    setValueAndNotify(QStringLiteral("inPointInSeconds"), m_inPointInSeconds, seconds);
    updateDuration();
}

// As with the in point, the value has no effect on the duration until its flag is set.
void PlaylistItem::setOutPointInSeconds(double seconds)
{
    setValueAndNotify(QStringLiteral("outPointInSeconds"), m_outPointInSeconds, seconds);
    updateDuration();
}

// A value set here directly lasts until the next change to a point or its flag, when
// updateDuration replaces it.
void PlaylistItem::setDurationInSeconds(double seconds)
{
    setValueAndNotify(QStringLiteral("durationInSeconds"), m_durationInSeconds, seconds);
}

// --- Object-valued fields ---------------------------------------------------------

QString PlaylistItem::uniqueID() const { return readGuarded(m_uniqueID); }
// Does not check whether another item has this ID; the document does that when it reads a file. As
// in all these setters, the key must be spelled as in valueForKey's table, or the value cannot be
// found under it.
void PlaylistItem::setUniqueID(const QString &uniqueID) { setGuarded(QStringLiteral("uniqueID"), m_uniqueID, uniqueID); }

QString PlaylistItem::displayName() const { return readGuarded(m_displayName); }
void PlaylistItem::setDisplayName(const QString &displayName)
{
    setGuarded(QStringLiteral("displayName"), m_displayName, displayName);
}

// The getters in this group return a copy, so the caller can keep it without holding a lock.
QString PlaylistItem::nodeUniqueID() const { return readGuarded(m_nodeUniqueID); }
void PlaylistItem::setNodeUniqueID(const QString &nodeUniqueID)
{
    setGuarded(QStringLiteral("nodeUniqueID"), m_nodeUniqueID, nodeUniqueID);
}

QUrl PlaylistItem::mediaFileURL() const { return readGuarded(m_mediaFileURL); }
// Changes only the URL. The display name, modification date and label still describe the earlier
// file until they are set as well.
void PlaylistItem::setMediaFileURL(const QUrl &url) { setGuarded(QStringLiteral("mediaFileURL"), m_mediaFileURL, url); }

QString PlaylistItem::videoCodecDescription() const { return readGuarded(m_videoCodecDescription); }
// Also part of contentDescription, whose observers depend on this key through
// keyPathsAffectingKey.
void PlaylistItem::setVideoCodecDescription(const QString &description)
{
    setGuarded(QStringLiteral("videoCodecDescription"), m_videoCodecDescription, description);
}

QString PlaylistItem::audioCodecDescription() const { return readGuarded(m_audioCodecDescription); }
void PlaylistItem::setAudioCodecDescription(const QString &description)
{
    setGuarded(QStringLiteral("audioCodecDescription"), m_audioCodecDescription, description);
}

QDateTime PlaylistItem::mediaFileLastModificationDate() const { return readGuarded(m_mediaFileLastModificationDate); }
// Compare it with a file's present date through isSameModificationDate, not with ==, as a stored
// date may lack the milliseconds.
void PlaylistItem::setMediaFileLastModificationDate(const QDateTime &date)
{
    setGuarded(QStringLiteral("mediaFileLastModificationDate"), m_mediaFileLastModificationDate, date);
}

QStringList PlaylistItem::availableAudioLanguages() const { return readGuarded(m_availableAudioLanguages); }
void PlaylistItem::setAvailableAudioLanguages(const QStringList &languages)
{
    setGuarded(QStringLiteral("availableAudioLanguages"), m_availableAudioLanguages, languages);
}

QStringList PlaylistItem::availableClosedCaptionTypes() const { return readGuarded(m_availableClosedCaptionTypes); }
void PlaylistItem::setAvailableClosedCaptionTypes(const QStringList &types)
{
    setGuarded(QStringLiteral("availableClosedCaptionTypes"), m_availableClosedCaptionTypes, types);
}

QStringList PlaylistItem::availableSubtitleLanguages() const { return readGuarded(m_availableSubtitleLanguages); }
void PlaylistItem::setAvailableSubtitleLanguages(const QStringList &languages)
{
    setGuarded(QStringLiteral("availableSubtitleLanguages"), m_availableSubtitleLanguages, languages);
}

QByteArray PlaylistItem::thumbnailData() const { return readGuarded(m_thumbnailData); }
// Takes encoded image bytes, not pixels. thumbnailImage decodes them and depends on this key.
void PlaylistItem::setThumbnailData(const QByteArray &data)
{
    setGuarded(QStringLiteral("thumbnailData"), m_thumbnailData, data);
}

QVariantMap PlaylistItem::metadata() const { return readGuarded(m_metadata); }
// Replaces the whole map. To change one entry, read the map, edit the copy and set it back.
void PlaylistItem::setMetadata(const QVariantMap &metadata) { setGuarded(QStringLiteral("metadata"), m_metadata, metadata); }

QString PlaylistItem::finderLabel() const { return readGuarded(m_finderLabel); }
// Changes the text only; setFinderLabelWithTags keeps text and index in step.
void PlaylistItem::setFinderLabel(const QString &label) { setGuarded(QStringLiteral("finderLabel"), m_finderLabel, label); }

QString PlaylistItem::logoFilename() const { return readGuarded(m_logoFilename); }
void PlaylistItem::setLogoFilename(const QString &fileName)
{
    setGuarded(QStringLiteral("logoFilename"), m_logoFilename, fileName);
}

QSizeF PlaylistItem::mediaFileDisplaySize() const { return readGuarded(m_mediaFileDisplaySize); }
void PlaylistItem::setMediaFileDisplaySize(const QSizeF &size)
{
    setGuarded(QStringLiteral("mediaFileDisplaySize"), m_mediaFileDisplaySize, size);
}

QRectF PlaylistItem::displayRect() const { return readGuarded(m_displayRect); }
// A rectangle without width or height makes isResized false, so setting an empty one undoes the
// resizing.
void PlaylistItem::setDisplayRect(const QRectF &rect) { setGuarded(QStringLiteral("displayRect"), m_displayRect, rect); }

// The returned pointer keeps the document alive while the caller holds it. It is null when no
// document was set or the document is gone, so test it before use.
std::shared_ptr<PlaylistDocument> PlaylistItem::document() const
{
    std::lock_guard lock(m_mutex);
    return m_document.lock();
}

// Weak because the document holds its items: a strong pointer back would keep both alive forever.
// No key is passed, so observers are not told.
void PlaylistItem::setDocument(const std::weak_ptr<PlaylistDocument> &document)
{
    std::lock_guard lock(m_mutex);
    m_document = document;
}

// --- Plain fields -------------------------------------------------------------------

void PlaylistItem::setResizeMode(int32_t mode) { setValueAndNotify(QStringLiteral("resizeMode"), m_resizeMode, mode); }
void PlaylistItem::setFinderLabelIndex(int32_t index)
{
    setValueAndNotify(QStringLiteral("finderLabelIndex"), m_finderLabelIndex, index);
}
// Sets index and text from the same tags. Each is compared first, so reading unchanged tags again
// notifies no one.
void PlaylistItem::setFinderLabelWithTags(const QStringList &tags)
{
    const int32_t index = platform::FileLabels::labelNumberForTags(tags);
    if (index != m_finderLabelIndex)
        setFinderLabelIndex(index);
    // constLast must not be called on an empty list, hence the test. With the tags "Work" and
    // "Red" the text is "Red"; with no tags it is cleared.
    const QString label = tags.isEmpty() ? QString() : tags.constLast();
    if (label != finderLabel())
        setFinderLabel(label);
}
// This and the three MIDI setters that follow store the number as given; keeping it in range is up
// to the caller.
void PlaylistItem::setInputMIDIChannel(int32_t channel)
{
    setValueAndNotify(QStringLiteral("inputMIDIChannel"), m_inputMIDIChannel, channel);
}
void PlaylistItem::setInputMIDINote(int32_t note) { setValueAndNotify(QStringLiteral("inputMIDINote"), m_inputMIDINote, note); }
void PlaylistItem::setOutputMIDIChannel(int32_t channel)
{
    setValueAndNotify(QStringLiteral("outputMIDIChannel"), m_outputMIDIChannel, channel);
}
void PlaylistItem::setOutputMIDINote(int32_t note)
{
    setValueAndNotify(QStringLiteral("outputMIDINote"), m_outputMIDINote, note);
}
// Stores the file length only. durationInSeconds is recalculated when a point or its flag is set,
// not here.
void PlaylistItem::setMediaFileDurationInSeconds(double seconds)
{
    setValueAndNotify(QStringLiteral("mediaFileDurationInSeconds"), m_mediaFileDurationInSeconds, seconds);
}
void PlaylistItem::setRelativeStartTimeInSeconds(double seconds)
{
    setValueAndNotify(QStringLiteral("relativeStartTimeInSeconds"), m_relativeStartTimeInSeconds, seconds);
}
// Takes effect in startTimeInSeconds only while hasAbsoluteStartTime is set. Setting the time
// before the flag keeps observers from seeing an old absolute time.
void PlaylistItem::setAbsoluteStartTimeInSeconds(double seconds)
{
    setValueAndNotify(QStringLiteral("absoluteStartTimeInSeconds"), m_absoluteStartTimeInSeconds, seconds);
}
void PlaylistItem::setTimeUntilNextStopOrEndOfPlaylist(double seconds)
{
    setValueAndNotify(QStringLiteral("timeUntilNextStopOrEndOfPlaylist"), m_timeUntilNextStopOrEndOfPlaylist, seconds);
}
// Stored unrounded; use roundedFramesPerSecond where two rates are to be compared.
void PlaylistItem::setFramesPerSecond(double framesPerSecond)
{
    setValueAndNotify(QStringLiteral("framesPerSecond"), m_framesPerSecond, framesPerSecond);
}
void PlaylistItem::setDropFrame(bool dropFrame) { setValueAndNotify(QStringLiteral("dropFrame"), m_dropFrame, dropFrame); }
void PlaylistItem::setReverseFieldOrder(bool reverse)
{
    setValueAndNotify(QStringLiteral("reverseFieldOrder"), m_reverseFieldOrder, reverse);
}
void PlaylistItem::setHasAbsoluteStartTime(bool has)
{
    setValueAndNotify(QStringLiteral("hasAbsoluteStartTime"), m_hasAbsoluteStartTime, has);
}
void PlaylistItem::setAudioVolume(double volume) { setValueAndNotify(QStringLiteral("audioVolume"), m_audioVolume, volume); }
// Besides the wording of contentDescription, this flag exempts the item from the frame rate test
// made when a playlist is read.
void PlaylistItem::setIsStillImage(bool still) { setValueAndNotify(QStringLiteral("isStillImage"), m_isStillImage, still); }
void PlaylistItem::setIsSoundFile(bool sound) { setValueAndNotify(QStringLiteral("isSoundFile"), m_isSoundFile, sound); }
// Leaves the error reason alone, so a caller that resets the status should reset the reason too,
// as the playlist reader does.
void PlaylistItem::setValidationStatus(int32_t status)
{
    setValueAndNotify(QStringLiteral("validationStatus"), m_validationStatus, status);
}
void PlaylistItem::setValidationErrorReason(int32_t reason)
{
    setValueAndNotify(QStringLiteral("validationErrorReason"), m_validationErrorReason, reason);
}
// Belongs to this object alone: copyFieldsTo gives every copy the not playing state.
void PlaylistItem::setPlaybackStatus(int32_t status)
{
    setValueAndNotify(QStringLiteral("playbackStatus"), m_playbackStatus, status);
}
// Replaces the user's default that initWithMediaFilePath gave the item; later changes to that
// default do not reach existing items.
void PlaylistItem::setPlaybackMode(int32_t mode) { setValueAndNotify(QStringLiteral("playbackMode"), m_playbackMode, mode); }
// Like isAlreadyPlayed below, not handed on to copies, which start with the value of a new item.
void PlaylistItem::setIsLocked(bool locked) { setValueAndNotify(QStringLiteral("isLocked"), m_isLocked, locked); }
void PlaylistItem::setIsAlreadyPlayed(bool played)
{
    setValueAndNotify(QStringLiteral("isAlreadyPlayed"), m_isAlreadyPlayed, played);
}
void PlaylistItem::setLogoIsEnabled(bool enabled)
{
    setValueAndNotify(QStringLiteral("logoIsEnabled"), m_logoIsEnabled, enabled);
}
