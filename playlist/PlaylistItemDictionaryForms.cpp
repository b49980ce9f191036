// The dictionary form of a playlist item, its archive (clipboard) form, and
// the clips of older playlist files.

#include "playlist/PlaylistItem.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/Defaults.h"
#include "platform/PropertyList.h"
#include "platform/XmlValue.h"
#include "KVRIOLib/Utilities/GenerateUniqueID.h"
#include "platform/VariantKind.h"

#include <QHash>
#include <QRegularExpression>

#include <optional>

namespace {

// --- Typed reading of stored values ----------------------------------------------
//
// Values come from files and the clipboard: each is taken only when it has
// the expected kind. Numbers and flags also read from texts, the way the
// older files were read (leading blanks, sign, first character).

bool isText(const QVariant &value)
{
    // A missing key gives an invalid variant, whose type is not QString, so "absent" and "of
    // another kind" look alike to the readers below. The exact type is asked for because QVariant
    // would otherwise turn numbers and dates into texts on request.
    return value.typeId() == QMetaType::QString;
}

// No value means the key is absent or holds another kind; a stored empty text still counts as a
// value. Callers pick the fallback with value_or, so each field states its own default where it is
// read.
std::optional<QString> textValue(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (isText(value))
        return value.toString();
    return std::nullopt;
}

// The number test comes first, and a text is parsed only after it fails: 12.5 and the text "12.5"
// are both accepted. Lists, maps, dates and missing keys give no value, which leaves the default
// to the caller.
std::optional<double> doubleValue(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (platform::isNumberVariant(value))
        return value.toDouble();
    if (isText(value))
        return platform::XmlValue::toDouble(value.toString());
    return std::nullopt;
}

// Reads a stored number into a 32-bit field without wrapping. Floating values lose their fraction,
// so 2.9 gives 2 and -2.9 gives -2; whole numbers are clamped, so 3000000000 gives 2147483647.
// Only an absent key or an unsuited kind gives no value.
std::optional<int32_t> intValue(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        // Truncated like an integer reading of a number; clamped to the field.
        const double number = value.toDouble();
        // NaN is the one value unequal to itself. It has to be caught before the cast below, since
        // no bound would make it a number and converting it to an integer is undefined.
        if (!(number == number))
            return 0;
        // The bounds are applied while the value is still a double: casting one outside the int32
        // range is undefined, so clamping after the cast would be too late. 1e12 becomes
        // 2147483647.
        return int32_t(qBound(double(INT32_MIN), number, double(INT32_MAX)));
    }
    // Whole numbers pass through 64 bits so that one too large for the field can still be compared
    // with the bounds before it is narrowed.
    if (platform::isNumberVariant(value))
        return int32_t(qBound(qint64(INT32_MIN), value.toLongLong(), qint64(INT32_MAX)));
    if (isText(value))
        return platform::XmlValue::toInt(value.toString());
    return std::nullopt;
}

// A real Boolean is taken as it is, and any number other than 0 counts as true. The comparison is
// made on a double so that 0.5 is true; an integer reading would cut it to 0 and turn the flag
// off.
std::optional<bool> boolValue(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (platform::isNumberVariant(value))
        return value.toDouble() != 0;
    if (isText(value))
        return platform::XmlValue::toBool(value.toString());
    return std::nullopt;
}

// Texts are not parsed as dates. Anything but a stored QDateTime gives an invalid date, which the
// initializers then hand to isSameModificationDate to compare with the date found on disk.
QDateTime dateValue(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    return {};
}

// Absent and wrongly typed data both come back as an empty array, so a caller cannot tell them
// from stored empty data. That suits the thumbnail, which dictionary() leaves out when it is
// empty.
QByteArray dataValue(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    return {};
}

// The empty map for a missing or unsuited value lets callers look up keys in the result without a
// test: every lookup then misses and the field's own default applies.
QVariantMap mapValue(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (value.typeId() == QMetaType::QVariantMap)
        return value.toMap();
    return {};
}

// The texts of a list; entries of another kind are left out.
QStringList textListValue(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    // A QStringList can hold nothing but texts and is taken whole. A general list is filtered
    // entry by entry instead, so "en", 5, "de" yields "en", "de" in the stored order.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    QStringList texts;
    if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant &entry : value.toList()) {
            if (isText(entry))
                texts.append(entry.toString());
        }
    }
    return texts;
}

// A size value: a QSizeF or QSize, or its text form "{width, height}" (the
// form a property list holds).
const QRegularExpression &sizeTextPattern()
{
    // Built on the first call and shared afterwards. Both ends are anchored, so the whole text
    // must be a size: "{720, 576}" and "{ 1.5e3,.5 }" match, while "{720}" and "{720., 576}" do
    // not, as a digit must follow a decimal point. The exponents are non-capturing groups, which
    // keeps width as group 1 and height as group 2.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*\{\s*([-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\s*,\s*([-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\s*\}\s*$)"));
    return pattern;
}

// Every failure ends in 0 by 0, which dictionary() treats as "no size" and does not write. A
// signed text such as "{-1, 5}" does match and is returned as it stands, so a caller that needs a
// usable size must test both sides for being above 0.
QSizeF sizeValue(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (value.typeId() == QMetaType::QSizeF)
        return value.toSizeF();
    if (value.typeId() == QMetaType::QSize)
        return QSizeF(value.toSize());
    if (isText(value)) {
        const QRegularExpressionMatch match = sizeTextPattern().match(value.toString());
        if (match.hasMatch())
            return QSizeF(platform::XmlValue::toDouble(match.captured(1)),
                          platform::XmlValue::toDouble(match.captured(2)));
    }
    return QSizeF(0, 0);
}

// The text must stay within what sizeTextPattern() matches: hasKind() tests pasted archives with
// that pattern, and a size written in another form would refuse the whole list of clips.
QString sizeText(const QSizeF &size)
{
    return QStringLiteral("{%1, %2}").arg(platform::XmlValue::fromDouble(size.width(), 6),
                                          platform::XmlValue::fromDouble(size.height(), 6));
}

// Action records, checked: a record needs a text name; its time is a number
// (held in single precision) and its parameter a text (empty when absent).
QList<QVariantMap> actionListValue(const QVariantMap &map, const QString &key)
{
    // Bad records are dropped one by one and the rest keep their order; a value that is no list
    // gives no actions. hasKind() is stricter and refuses the whole field for one bad record.
    QList<QVariantMap> actions;
    const QVariant value = map.value(key);
    if (value.typeId() != QMetaType::QVariantList)
        return actions;
    for (const QVariant &entry : value.toList()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap record = entry.toMap();
        const std::optional<QString> name = textValue(record, PlaylistItem::kActionNameKey);
        if (!name)
            continue;
        // A fresh record is filled rather than the stored one copied, so unknown keys do not enter
        // the item and each action it holds has all three keys.
        QVariantMap action;
        action.insert(PlaylistItem::kActionNameKey, *name);
        // An absent or unreadable time becomes 0. The float is wrapped explicitly so that the
        // variant holds single precision: a stored 0.1 comes back as about 0.100000001, which
        // matters to code comparing times exactly.
        action.insert(PlaylistItem::kActionTimeKey,
                      QVariant::fromValue(float(doubleValue(record, PlaylistItem::kActionTimeKey).value_or(0))));
        action.insert(PlaylistItem::kActionParameterKey,
                      textValue(record, PlaylistItem::kActionParameterKey).value_or(QLatin1String("")));
        actions.append(action);
    }
    return actions;
}

// Metadata values are texts, numbers, Booleans or bytes; other kinds are left
// out.
QVariantMap metadataValue(const QVariantMap &map, const QString &key)
{
    // This map is a copy, so erasing leaves the caller's dictionary as it was. The loop header
    // does not advance the iterator: erase() already answers the next entry, and a second step
    // there would skip one. Nested maps, lists and dates are among what is dropped.
    QVariantMap metadata = mapValue(map, key);
    for (auto entry = metadata.begin(); entry != metadata.end();) {
        const QVariant &value = entry.value();
        if (platform::isNumberVariant(value) || isText(value) || value.typeId() == QMetaType::QByteArray)
            ++entry;
        else
            entry = metadata.erase(entry);
    }
    return metadata;
}

// The kinds the dictionary form writes, field by field: what an archive
// from the clipboard must hold before any item is made of it. Keys the form
// does not write are left alone (a newer writer may add some).
enum class FieldKind { Text, Number, Flag, Date, SizeText, TextList, ActionList, Data, Map };

// The keys here must follow those of dictionary() and archivedDataWithItems(): a key without an
// entry passes misfitField() unchecked. The kinds describe the archive, not the dictionary in
// memory, so the display size is listed as a text although dictionary() holds it as a QSizeF.
const QHash<QString, FieldKind> &dictionaryFieldKinds()
{
    static const QHash<QString, FieldKind> kinds{
        {QStringLiteral("uniqueID"), FieldKind::Text},
        {QStringLiteral("mediaFilePath"), FieldKind::Text},
        {QStringLiteral("displayName"), FieldKind::Text},
        {QStringLiteral("videoCodecDescription"), FieldKind::Text},
        {QStringLiteral("audioCodecDescription"), FieldKind::Text},
        {QStringLiteral("logoFilename"), FieldKind::Text},
        {QStringLiteral("liveSourceName"), FieldKind::Text},
        {QStringLiteral("playbackMode"), FieldKind::Number},
        {QStringLiteral("validationStatus"), FieldKind::Number},
        {QStringLiteral("validationErrorReason"), FieldKind::Number},
        {QStringLiteral("fileDurationInSeconds"), FieldKind::Number},
        {QStringLiteral("finderLabelIndex"), FieldKind::Number},
        {QStringLiteral("resizeMode"), FieldKind::Number},
        {QStringLiteral("framesPerSecond"), FieldKind::Number},
        {QStringLiteral("inPointInSeconds"), FieldKind::Number},
        {QStringLiteral("outPointInSeconds"), FieldKind::Number},
        {QStringLiteral("durationInSeconds"), FieldKind::Number},
        {QStringLiteral("audioVolume"), FieldKind::Number},
        {QStringLiteral("logoIsEnabled"), FieldKind::Flag},
        {QStringLiteral("isLiveClip"), FieldKind::Flag},
        {QStringLiteral("dropFrame"), FieldKind::Flag},
        {QStringLiteral("reverseFieldOrder"), FieldKind::Flag},
        {QStringLiteral("hasInPoint"), FieldKind::Flag},
        {QStringLiteral("hasOutPoint"), FieldKind::Flag},
        // Carried by the archive only (see archivedDataWithItems).
        {QStringLiteral("isStillImage"), FieldKind::Flag},
        {QStringLiteral("isSoundFile"), FieldKind::Flag},
        {QStringLiteral("fileLastModificationDate"), FieldKind::Date},
        {QStringLiteral("mediaFileDisplaySize"), FieldKind::SizeText},
        {QStringLiteral("availableAudioLanguages"), FieldKind::TextList},
        {QStringLiteral("availableClosedCaptionTypes"), FieldKind::TextList},
        {QStringLiteral("availableSubtitleLanguages"), FieldKind::TextList},
        {QStringLiteral("actions"), FieldKind::ActionList},
        {QStringLiteral("thumbnailData"), FieldKind::Data},
        {QStringLiteral("metadata"), FieldKind::Map},
    };
    return kinds;
}

// Stricter than the readers above, which fall back to defaults. An audioVolume stored as the text
// "0.5" would be read by doubleValue() but is refused here, because an archive in this form is
// expected to carry the kinds its writer gives.
bool hasKind(const QVariant &value, FieldKind kind)
{
    switch (kind) {
    case FieldKind::Text:
        return isText(value);
    case FieldKind::Number:
        // Bool is ruled out by name, so true stored as an audioVolume refuses the archive instead
        // of being read as a number.
        return platform::isNumberVariant(value) && value.typeId() != QMetaType::Bool;
    case FieldKind::Flag:
        // An integer is accepted beside a Boolean because boolValue() reads it the same way: 0 is
        // off, any other number on.
        return value.typeId() == QMetaType::Bool || platform::isIntegerVariant(value);
    case FieldKind::Date:
        return value.typeId() == QMetaType::QDateTime && value.toDateTime().isValid();
    case FieldKind::SizeText:
        return isText(value) && sizeTextPattern().match(value.toString()).hasMatch();
    case FieldKind::TextList:
        if (value.typeId() == QMetaType::QStringList)
            return true;
        if (value.typeId() != QMetaType::QVariantList)
            return false;
        // An empty list passes, since there is no entry to object to. Unlike textListValue(),
        // which skips entries that are not texts, one such entry refuses the list.
        for (const QVariant &entry : value.toList()) {
            if (!isText(entry))
                return false;
        }
        return true;
    case FieldKind::ActionList:
        if (value.typeId() != QMetaType::QVariantList)
            return false;
        for (const QVariant &entry : value.toList()) {
            if (entry.typeId() != QMetaType::QVariantMap)
                return false;
            const QVariantMap record = entry.toMap();
            const QVariant name = record.value(PlaylistItem::kActionNameKey);
            const QVariant time = record.value(PlaylistItem::kActionTimeKey);
            const QVariant parameter = record.value(PlaylistItem::kActionParameterKey);
            // The name must be there, while time and parameter may be missing: an absent key gives
            // an invalid variant, which passes, and actionListValue() fills in its default. When
            // either is present its kind must fit.
            if (!isText(name) || (time.isValid() && !platform::isNumberVariant(time))
                || (parameter.isValid() && !isText(parameter)))
                return false;
        }
        return true;
    case FieldKind::Data:
        return value.typeId() == QMetaType::QByteArray;
    // Just the outer map is tested. Entries of unsuited kinds inside do not refuse the archive;
    // metadataValue() drops them when the item is made.
    case FieldKind::Map:
        return value.typeId() == QMetaType::QVariantMap;
    }
    return false;
}

// The first field of the dictionary whose value is not of its kind; empty
// when every known field is.
QString misfitField(const QVariantMap &dictionary)
{
    // Walks the fields that are present, so a missing key is no misfit and an empty dictionary
    // passes. QVariantMap is sorted by key: with both "uniqueID" and "audioVolume" wrong,
    // "audioVolume" is the one reported.
    const QHash<QString, FieldKind> &kinds = dictionaryFieldKinds();
    for (auto field = dictionary.cbegin(); field != dictionary.cend(); ++field) {
        const auto kind = kinds.constFind(field.key());
        if (kind != kinds.cend() && !hasKind(field.value(), *kind))
            return field.key();
    }
    // An empty answer can stand for "all fit" because no key in the table is empty.
    return {};
}

} // namespace

// --- Dictionary form ------------------------------------------------------------------

QVariantMap PlaylistItem::dictionary() const
{
    // Each key written here is read back by the same name in initWithDictionary() and has its kind
    // in dictionaryFieldKinds(); a new or renamed field must be changed in all three. Fields are
    // loaded one after another, so changes made meanwhile on another thread can leave the result
    // with a mix of old and new values.
    QVariantMap dictionary;
    dictionary.insert(QStringLiteral("uniqueID"), uniqueID());
    dictionary.insert(QStringLiteral("playbackMode"), m_playbackMode.load());
    dictionary.insert(QStringLiteral("mediaFilePath"), mediaFilePath());
    // This is the date the item remembers, not one fetched from disk here. On reading, it is
    // compared with the file's date at that time to decide whether the stored media information
    // still holds.
    const QDateTime date = mediaFileLastModificationDate();
    if (date.isValid())
        dictionary.insert(QStringLiteral("fileLastModificationDate"), date);
    const QString name = displayName();
    if (!name.isNull())
        dictionary.insert(QStringLiteral("displayName"), name);
    const QSizeF size = mediaFileDisplaySize();
    // Both sides must be above 0, so an unknown size is left out and reads back as 0 by 0. The
    // value stays a QSizeF here; the archive methods turn it into text.
    if (size.width() > 0 && size.height() > 0)
        dictionary.insert(QStringLiteral("mediaFileDisplaySize"), size);
    const QString videoCodec = videoCodecDescription();
    if (!videoCodec.isNull())
        dictionary.insert(QStringLiteral("videoCodecDescription"), videoCodec);
    const QString audioCodec = audioCodecDescription();
    if (!audioCodec.isNull())
        dictionary.insert(QStringLiteral("audioCodecDescription"), audioCodec);
    dictionary.insert(QStringLiteral("validationStatus"), m_validationStatus.load());
    dictionary.insert(QStringLiteral("validationErrorReason"), m_validationErrorReason.load());
    dictionary.insert(QStringLiteral("logoIsEnabled"), m_logoIsEnabled.load());
    dictionary.insert(QStringLiteral("isLiveClip"), isLiveClip());
    // The null test keeps "no logo name" apart from an empty one: a null name writes no key, and
    // the missing key reads back as a null name.
    const QString logo = logoFilename();
    if (!logo.isNull())
        dictionary.insert(QStringLiteral("logoFilename"), logo);
    dictionary.insert(QStringLiteral("fileDurationInSeconds"), m_mediaFileDurationInSeconds.load());
    dictionary.insert(QStringLiteral("finderLabelIndex"), m_finderLabelIndex.load());
    dictionary.insert(QStringLiteral("resizeMode"), m_resizeMode.load());
    dictionary.insert(QStringLiteral("framesPerSecond"), m_framesPerSecond.load());
    dictionary.insert(QStringLiteral("dropFrame"), m_dropFrame.load());
    dictionary.insert(QStringLiteral("reverseFieldOrder"), m_reverseFieldOrder.load());
    dictionary.insert(QStringLiteral("hasInPoint"), m_hasInPoint.load());
    dictionary.insert(QStringLiteral("hasOutPoint"), m_hasOutPoint.load());
    dictionary.insert(QStringLiteral("inPointInSeconds"), m_inPointInSeconds.load());
    dictionary.insert(QStringLiteral("outPointInSeconds"), m_outPointInSeconds.load());
    dictionary.insert(QStringLiteral("durationInSeconds"), m_durationInSeconds.load());
    dictionary.insert(QStringLiteral("audioVolume"), m_audioVolume.load());
    // The actions are rebuilt as a QVariantList because actionListValue() and hasKind() accept
    // that type alone; a QList of maps put into the variant directly would have another type and
    // read back as no actions.
    QVariantList actionList;
    for (const QVariantMap &action : m_actions.snapshot())
        actionList.append(action);
    dictionary.insert(QStringLiteral("actions"), actionList);
    dictionary.insert(QStringLiteral("availableAudioLanguages"), availableAudioLanguages());
    dictionary.insert(QStringLiteral("availableClosedCaptionTypes"), availableClosedCaptionTypes());
    dictionary.insert(QStringLiteral("availableSubtitleLanguages"), availableSubtitleLanguages());
    // Leaving out an empty thumbnail loses nothing, since dataValue() answers an empty array for a
    // missing key.
    const QByteArray thumbnail = thumbnailData();
    if (!thumbnail.isEmpty())
        dictionary.insert(QStringLiteral("thumbnailData"), thumbnail);
    dictionary.insert(QStringLiteral("metadata"), metadata());
    return dictionary;
}

std::shared_ptr<PlaylistItem> PlaylistItem::itemWithDictionary(const QVariant &dictionary)
{
    // Null is the answer for anything but a dictionary. Within one, missing or unsuited values do
    // not fail: each field falls back to its default, so an empty dictionary still gives an item.
    if (dictionary.typeId() != QMetaType::QVariantMap)
        return nullptr;
    const QVariantMap map = dictionary.toMap();
    // The live flag has to be read before the item exists, because newItemForForm() is given it to
    // make the item. initWithDictionary() does not read the key again but asks the finished item
    // through isLiveClip().
    std::shared_ptr<PlaylistItem> item =
        newItemForForm(boolValue(map, QStringLiteral("isLiveClip")).value_or(false));
    item->initWithDictionary(map);
    return item;
}

void PlaylistItem::initWithDictionary(const QVariantMap &dictionary)
{
    // The item is new and not yet shared: fields are written directly.
    const QString storedID = textValue(dictionary, QStringLiteral("uniqueID")).value_or(QString());
    // A stored ID is kept, so two items made from one dictionary bear the same ID; a caller that
    // wants an independent copy has to see to that itself. A missing, empty or non-text ID is
    // replaced by a new one.
    m_uniqueID = storedID.isEmpty() ? GenerateUniqueID::generateUniqueID() : storedID;
    m_displayName = textValue(dictionary, QStringLiteral("displayName")).value_or(QLatin1String(""));
    m_videoCodecDescription = textValue(dictionary, QStringLiteral("videoCodecDescription")).value_or(QLatin1String(""));
    m_audioCodecDescription = textValue(dictionary, QStringLiteral("audioCodecDescription")).value_or(QLatin1String(""));
    m_mediaFileDisplaySize = sizeValue(dictionary, QStringLiteral("mediaFileDisplaySize"));
    m_actions.set(actionListValue(dictionary, QStringLiteral("actions")));

    // None of these states is written by dictionary(), so a read item starts unlocked, unplayed
    // and without a start time. itemsWithArchivedData() sets the still and sound flags afterwards,
    // which works only because this reset comes first.
    m_isStillImage = false;
    m_isSoundFile = false;
    m_isLocked = false;
    m_isAlreadyPlayed = false;
    m_playbackStatus = PlaybackStatusNotPlaying;
    m_relativeStartTimeInSeconds = 0;
    m_absoluteStartTimeInSeconds = 0;
    m_hasAbsoluteStartTime = false;
    m_timeUntilNextStopOrEndOfPlaylist = 0;

    // The URL must be set before the date is looked up, as the lookup uses it. The date comes from
    // the disk now; the stored one serves solely for the comparison below, and an invalid date
    // here is taken to mean that the file is missing.
    m_mediaFileURL = fileURLWithPath(textValue(dictionary, QStringLiteral("mediaFilePath")).value_or(QString()));
    m_mediaFileLastModificationDate = lastModificationDateOfFileAtURL(m_mediaFileURL);

    m_playbackMode = intValue(dictionary, QStringLiteral("playbackMode")).value_or(PlaybackModeNormal);
    m_logoFilename = textValue(dictionary, QStringLiteral("logoFilename")).value_or(QString());
    m_logoIsEnabled = boolValue(dictionary, QStringLiteral("logoIsEnabled")).value_or(false);
    m_audioVolume = doubleValue(dictionary, QStringLiteral("audioVolume")).value_or(1.0);

    // Read here; a changed file resets them below.
    m_resizeMode = intValue(dictionary, QStringLiteral("resizeMode")).value_or(ResizeModeFill);
    m_reverseFieldOrder = boolValue(dictionary, QStringLiteral("reverseFieldOrder")).value_or(false);
    m_hasInPoint = boolValue(dictionary, QStringLiteral("hasInPoint")).value_or(false);
    m_hasOutPoint = boolValue(dictionary, QStringLiteral("hasOutPoint")).value_or(false);
    m_inPointInSeconds = doubleValue(dictionary, QStringLiteral("inPointInSeconds")).value_or(0);
    m_outPointInSeconds = doubleValue(dictionary, QStringLiteral("outPointInSeconds")).value_or(0);
    m_durationInSeconds = doubleValue(dictionary, QStringLiteral("durationInSeconds")).value_or(0);

    const bool fileMissing = !m_mediaFileLastModificationDate.isValid();
    // Stored date against disk date decides what may be trusted from the dictionary. Take a clip
    // saved with a date of 10:00: a file still at 10:00 keeps everything, one at 11:00 loses its
    // media information, and one that is gone keeps the information but goes offline.
    const bool fileUnchanged = isSameModificationDate(dateValue(dictionary, QStringLiteral("fileLastModificationDate")),
                                                      m_mediaFileLastModificationDate);
    const bool live = isLiveClip();
    if (fileUnchanged || live) {
        // A live clip keeps its stored status whatever the file test says, which is why this case
        // is tested before the missing file; otherwise a live clip without a file on disk would be
        // marked offline.
        m_validationStatus = intValue(dictionary, QStringLiteral("validationStatus")).value_or(0);
        m_validationErrorReason = intValue(dictionary, QStringLiteral("validationErrorReason")).value_or(0);
    } else if (fileMissing) {
        // The stored status is passed over: a clip that was valid when saved is offline now if its
        // file cannot be found. The remaining case, a changed file, gets its status in the last
        // branch of the next test.
        m_validationStatus = ValidationStatusOffline;
        m_validationErrorReason = ValidationReasonFileNotFound;
    }

    if (fileUnchanged || live || fileMissing) {
        // What the item knew of the file still holds (or is all there is).
        m_finderLabelIndex = intValue(dictionary, QStringLiteral("finderLabelIndex")).value_or(0);
        m_mediaFileDurationInSeconds = doubleValue(dictionary, QStringLiteral("fileDurationInSeconds")).value_or(0);
        m_framesPerSecond = doubleValue(dictionary, QStringLiteral("framesPerSecond")).value_or(25.0);
        m_dropFrame = boolValue(dictionary, QStringLiteral("dropFrame")).value_or(false);
        m_availableAudioLanguages = textListValue(dictionary, QStringLiteral("availableAudioLanguages"));
        m_availableClosedCaptionTypes = textListValue(dictionary, QStringLiteral("availableClosedCaptionTypes"));
        m_availableSubtitleLanguages = textListValue(dictionary, QStringLiteral("availableSubtitleLanguages"));
        m_thumbnailData = dataValue(dictionary, QStringLiteral("thumbnailData"));
        m_metadata = metadataValue(dictionary, QStringLiteral("metadata"));
    } else {
        // The file changed since the item learned about it: validation learns
        // the media information again.
        m_validationStatus = ValidationStatusNotYetValidated;
        m_validationErrorReason = ValidationReasonNone;
        // The label is asked of the file itself, since the stored one belongs to the earlier state
        // of the file.
        m_finderLabelIndex = finderLabelIndexForFileURL(m_mediaFileURL);
        // The points and the resize mode were chosen for the old contents:
        // a new file is played whole and filled, as a new clip would be.
        m_resizeMode = ResizeModeFill;
        // The fields from here to the duration were already filled from the dictionary above, so
        // they must be set back explicitly. The name, actions, playback mode, logo and volume do
        // not depend on the file's contents and stay as read.
        m_reverseFieldOrder = false;
        m_hasInPoint = false;
        m_hasOutPoint = false;
        m_inPointInSeconds = 0;
        m_outPointInSeconds = 0;
        m_durationInSeconds = 0;
        m_mediaFileDurationInSeconds = 0;
        m_framesPerSecond = 25.0;
        m_dropFrame = false;
        m_availableAudioLanguages.clear();
        m_availableClosedCaptionTypes.clear();
        m_availableSubtitleLanguages.clear();
        m_thumbnailData.clear();
        m_metadata.clear();
    }

    // An invalid clip takes up no time in the playlist. The test has to come last, after both the
    // status and the duration are settled; a stored duration of 30 with a stored invalid status
    // ends as 0.
    if (m_validationStatus == ValidationStatusInvalid)
        m_durationInSeconds = 0;
}

// --- Archive form -------------------------------------------------------------------

platform::Result<QByteArray> PlaylistItem::archivedData() const
{
    // A property list has no size value: the size travels as its text form.
    QVariantMap archive = dictionary();
    // The iterator points into the local copy, so the size is replaced in place and the item is
    // untouched. The key is absent when dictionary() found no usable size, hence the test against
    // end().
    const auto size = archive.find(QStringLiteral("mediaFileDisplaySize"));
    if (size != archive.end())
        *size = sizeText(size->toSizeF());
    platform::Result<QByteArray> data = platform::PropertyList::toData(archive, platform::PropertyList::Format::Binary);
    // The same description goes to the log and to the caller, and the cause is attached to the
    // error. Across the four archive methods code 1 means writing failed, 2 unreadable data, 3
    // data of the wrong shape and 4 a field of the wrong kind.
    if (!data) {
        const QString description = QStringLiteral("The clip \"%1\" could not be archived: %2")
                                        .arg(displayName(), data.error().description());
        KVRLogController::logMessage(description, 1, false);
        return platform::Error(kArchiveErrorDomain, 1, description, {{QStringLiteral("Underlying"), data.error().toString()}});
    }
    return data;
}

platform::Result<std::shared_ptr<PlaylistItem>> PlaylistItem::itemWithArchivedData(const QByteArray &data)
{
    // Reads the single clip that archivedData() writes. Fields are not checked with misfitField()
    // here, so a value of the wrong kind falls back to its default instead of refusing the clip,
    // and the still and sound flags stay false.
    platform::Result<QVariant> archive = platform::PropertyList::fromData(data);
    if (!archive)
        return platform::Error(kArchiveErrorDomain, 2,
                               QStringLiteral("The clip data could not be read: %1").arg(archive.error().description()));
    // Data that is a readable property list but not a dictionary, such as the list written by
    // archivedDataWithItems(), gives null and ends in error 3.
    std::shared_ptr<PlaylistItem> item = itemWithDictionary(*archive);
    if (!item)
        return platform::Error(kArchiveErrorDomain, 3, QStringLiteral("The clip data holds no clip."));
    return item;
}

platform::Result<QByteArray> PlaylistItem::archivedDataWithItems(const QList<std::shared_ptr<PlaylistItem>> &items)
{
    // The pointers are used without a test, so the list must hold no null item. The order of the
    // clips is kept, and an empty list gives a valid archive that reads back as no clips.
    QVariantList archive;
    archive.reserve(items.size());
    for (const auto &item : items) {
        QVariantMap dictionary = item->dictionary();
        const auto size = dictionary.find(QStringLiteral("mediaFileDisplaySize"));
        if (size != dictionary.end())
            *size = sizeText(size->toSizeF());
        // What the media is travels with the item: a pasted copy of a still
        // would otherwise play as a movie, for as long as the still's reader
        // says rather than for the duration the operator gave it.
        dictionary.insert(QStringLiteral("isStillImage"), item->isStillImage());
        // Like the flag before it, this one is added here because dictionary() does not write it;
        // itemsWithArchivedData() is the reader that takes both back.
        dictionary.insert(QStringLiteral("isSoundFile"), item->isSoundFile());
        archive.append(dictionary);
    }
    platform::Result<QByteArray> data = platform::PropertyList::toData(archive, platform::PropertyList::Format::Binary);
    if (!data) {
        const QString description = QStringLiteral("The clips could not be archived: %1").arg(data.error().description());
        KVRLogController::logMessage(description, 1, false);
        return platform::Error(kArchiveErrorDomain, 1, description, {{QStringLiteral("Underlying"), data.error().toString()}});
    }
    return data;
}

platform::Result<QList<std::shared_ptr<PlaylistItem>>> PlaylistItem::itemsWithArchivedData(const QByteArray &data)
{
    platform::Result<QVariant> archive = platform::PropertyList::fromData(data);
    if (!archive)
        return platform::Error(kArchiveErrorDomain, 2,
                               QStringLiteral("The clip data could not be read: %1").arg(archive.error().description()));
    // The root must be a list, so the single clip written by archivedData() is refused here. The
    // two archive forms are not interchangeable.
    if (archive->typeId() != QMetaType::QVariantList)
        return platform::Error(kArchiveErrorDomain, 3, QStringLiteral("The clip data holds no list of clips."));
    const QVariantList elements = archive->toList();
    // Every element is checked before any item is made: one bad element
    // refuses the whole list.
    for (qsizetype index = 0; index < elements.size(); ++index) {
        // Messages count clips from 1: a bad element at index 0 is reported as clip 1.
        const QVariant &element = elements.at(index);
        if (element.typeId() != QMetaType::QVariantMap)
            return platform::Error(kArchiveErrorDomain, 3,
                                   QStringLiteral("Clip %1 of the clip data is not a clip.").arg(index + 1));
        // Must run on the archive as read, before itemWithDictionary(), whose readers replace a
        // misfit by a default without a word and would hide it.
        const QString field = misfitField(element.toMap());
        if (!field.isEmpty())
            return platform::Error(kArchiveErrorDomain, 4,
                                   QStringLiteral("Clip %1 of the clip data has a value of the wrong kind for \"%2\".")
                                       .arg(index + 1)
                                       .arg(field));
    }
    QList<std::shared_ptr<PlaylistItem>> items;
    items.reserve(elements.size());
    for (const QVariant &element : elements) {
        // The loop above let nothing but dictionaries through, so null is not expected; the test
        // keeps a null item out of the result should the two loops drift apart. The items carry
        // the IDs stored in the archive.
        std::shared_ptr<PlaylistItem> item = itemWithDictionary(element);
        if (!item)
            return platform::Error(kArchiveErrorDomain, 3, QStringLiteral("The clip data holds no clip."));
        // A file changed since it was copied is validated anew, which learns
        // what it is now.
        if (item->validationStatus() != ValidationStatusNotYetValidated) {
            // Reached for unchanged, missing and live clips, whose stored flags still describe the
            // media. A clip whose stored status was already "not yet validated" is skipped as well
            // and keeps false for both until it is validated. The fields can be written directly
            // because nobody else holds the item yet.
            const QVariantMap map = element.toMap();
            item->m_isStillImage = boolValue(map, QStringLiteral("isStillImage")).value_or(false);
            item->m_isSoundFile = boolValue(map, QStringLiteral("isSoundFile")).value_or(false);
        }
        // The pointer is moved into the list, so the local one is null afterwards; anything still
        // to be set on the item belongs before this line.
        items.append(std::move(item));
    }
    return items;
}

// --- Clips of older playlist files -------------------------------------------------------

std::shared_ptr<PlaylistItem> PlaylistItem::itemWithVNTV2Dictionary(const QVariant &clip)
{
    // The older forms have no live flag to read, so a plain item is made without newItemForForm().
    // The form passed along decides which keys are looked up; it is not detected from the
    // contents, so the caller must know which file it is reading.
    if (clip.typeId() != QMetaType::QVariantMap)
        return nullptr;
    auto item = std::make_shared<PlaylistItem>();
    item->initWithLegacyClip(clip.toMap(), LegacyForm::VNTV2);
    return item;
}

std::shared_ptr<PlaylistItem> PlaylistItem::itemWithVNTVO1Dictionary(const QVariant &clip)
{
    // This form takes the least from a clip: no actions, display rectangle, languages or metadata
    // are looked up for it, though it shares its key names with VNTV2.
    if (clip.typeId() != QMetaType::QVariantMap)
        return nullptr;
    auto item = std::make_shared<PlaylistItem>();
    item->initWithLegacyClip(clip.toMap(), LegacyForm::VNTVO1);
    return item;
}

std::shared_ptr<PlaylistItem> PlaylistItem::itemWithVNTR1Dictionary(const QVariant &clip)
{
    // The form with the "clipInfo" keys, which keeps its playback choices in a nested attributes
    // map rather than beside the other entries.
    if (clip.typeId() != QMetaType::QVariantMap)
        return nullptr;
    auto item = std::make_shared<PlaylistItem>();
    item->initWithLegacyClip(clip.toMap(), LegacyForm::VNTR1);
    return item;
}

void PlaylistItem::initWithLegacyClip(const QVariantMap &clip, LegacyForm form)
{
    // Two of the three forms share one set of key names, so a single flag is enough to choose.
    // Differences between those two are settled further down by testing the form itself.
    const bool vntr1 = form == LegacyForm::VNTR1;
    // Keys of the entries the three forms share, by form.
    const QString nameKey = vntr1 ? QStringLiteral("clipInfoDisplayName") : QStringLiteral("File Name");
    const QString pathKey = vntr1 ? QStringLiteral("clipInfoAbsolutePathToMediaItem") : QStringLiteral("File Path");
    const QString dateKey = vntr1 ? QStringLiteral("clipInfoLastModificationDate") : QStringLiteral("Last Modification Date");
    const QString fileDurationKey = vntr1 ? QStringLiteral("clipInfoMediaFileDurationInSeconds") : QStringLiteral("File Duration");
    const QString inPointKey = vntr1 ? QStringLiteral("clipInfoInPointInSeconds") : QStringLiteral("In Point");
    const QString outPointKey = vntr1 ? QStringLiteral("clipInfoOutPointInSeconds") : QStringLiteral("Out Point");
    const QString durationKey = vntr1 ? QStringLiteral("clipInfoDurationInSeconds") : QStringLiteral("Duration");
    const QString languagesKey = vntr1 ? QStringLiteral("clipInfoLanguages") : QStringLiteral("Languages");
    const QString thumbnailKey = vntr1 ? QStringLiteral("clipInfoThumbnail") : QStringLiteral("Thumbnail");
    const QString metadataKey = vntr1 ? QStringLiteral("clipInfoMetadata") : QStringLiteral("Metadata");

    // Never the identity of another item: these files kept none.
    m_uniqueID = GenerateUniqueID::generateUniqueID();
    m_isLocked = false;
    m_isAlreadyPlayed = false;
    m_isStillImage = false;
    m_isSoundFile = false;
    m_playbackStatus = PlaybackStatusNotPlaying;
    m_relativeStartTimeInSeconds = 0;
    m_absoluteStartTimeInSeconds = 0;
    m_hasAbsoluteStartTime = false;

    m_displayName = textValue(clip, nameKey).value_or(QLatin1String(""));
    m_mediaFileURL = fileURLWithPath(textValue(clip, pathKey).value_or(QString()));
    m_mediaFileLastModificationDate = lastModificationDateOfFileAtURL(m_mediaFileURL);

    // Editing, whatever the state of the file.
    switch (form) {
    case LegacyForm::VNTV2: {
        // The list has its own key here, but its records use the same name, time and parameter
        // keys as the current form, so the same checks apply.
        m_actions.set(actionListValue(clip, QStringLiteral("Actions")));
        m_mediaFileDisplaySize = sizeValue(clip, QStringLiteral("mediaFileDisplaySize"));
        m_videoCodecDescription = textValue(clip, QStringLiteral("videoCodecDescription")).value_or(QLatin1String(""));
        m_audioCodecDescription = textValue(clip, QStringLiteral("audioCodecDescription")).value_or(QLatin1String(""));
        m_playbackMode = intValue(clip, QStringLiteral("Playback Mode")).value_or(PlaybackModeNormal);
        m_logoFilename = textValue(clip, QStringLiteral("Overlay Logo Path")).value_or(QString());
        m_logoIsEnabled = boolValue(clip, QStringLiteral("Should Overlay Logo")).value_or(false);
        m_reverseFieldOrder = boolValue(clip, QStringLiteral("Reverse Field Order")).value_or(false);
        break;
    }
    // Nothing is read for this form at this point, so the actions, logo and playback mode keep
    // what the constructor gave them. Its volume and MIDI entries follow after the switch.
    case LegacyForm::VNTVO1:
        break;
    case LegacyForm::VNTR1: {
        const QVariantMap attributes = mapValue(clip, QStringLiteral("clipInfoAttributes"));
        // The texts are compared exactly, case included: "Loop" gives the loop mode, while "loop",
        // an unknown text or a missing attributes map all give the normal mode.
        const QString endBehaviour = textValue(attributes, QStringLiteral("Clip End Behaviour")).value_or(QString());
        if (endBehaviour == QLatin1String("Stop At End"))
            m_playbackMode = PlaybackModeStop;
        else if (endBehaviour == QLatin1String("Hold Last Frame"))
            m_playbackMode = PlaybackModeHoldLastFrame;
        else if (endBehaviour == QLatin1String("Loop"))
            m_playbackMode = PlaybackModeLoop;
        else if (endBehaviour == QLatin1String("Chain"))
            m_playbackMode = PlaybackModeChain;
        else
            m_playbackMode = PlaybackModeNormal;
        // Three outcomes: no entry means the logo is on with no name set here, the text "None"
        // means off, and any other text means on with that text as the logo's name. Reading the
        // entry with value_or would merge the first case with the last.
        const std::optional<QString> logo = textValue(attributes, QStringLiteral("Overlay Logo"));
        if (!logo) {
            m_logoIsEnabled = true;
        } else if (*logo == QLatin1String("None")) {
            m_logoIsEnabled = false;
        } else {
            m_logoIsEnabled = true;
            m_logoFilename = *logo;
        }
        // The setting is a word, not a flag, so boolValue() would not fit; anything but the exact
        // text "Reversed" leaves the field order as it is.
        m_reverseFieldOrder =
            textValue(attributes, QStringLiteral("Reverse Field Order")).value_or(QString()) == QLatin1String("Reversed");
        m_audioVolume = doubleValue(attributes, QStringLiteral("Audio Volume")).value_or(1.0);
        break;
    }
    }

    // VNTR1 has already taken its volume from the attributes. Reading "Volume" for it as well
    // would find no such entry and set the volume back to 1.0.
    if (form != LegacyForm::VNTR1) {
        m_audioVolume = doubleValue(clip, QStringLiteral("Volume")).value_or(1.0);
        m_inputMIDIChannel = intValue(clip, QStringLiteral("MIDI Channel")).value_or(0);
        m_inputMIDINote = intValue(clip, QStringLiteral("MIDI Note")).value_or(0);
    }
    if (form != LegacyForm::VNTVO1) {
        // The display rectangle only when both sizes are above 0.
        const QString xKey = vntr1 ? QStringLiteral("clipInfoDisplayVideoOriginX") : QStringLiteral("Horizontal Position");
        const QString yKey = vntr1 ? QStringLiteral("clipInfoDisplayVideoOriginY") : QStringLiteral("Vertical Position");
        const QString widthKey = vntr1 ? QStringLiteral("clipInfoDisplayVideoSizeWidth") : QStringLiteral("Horizontal Size");
        const QString heightKey = vntr1 ? QStringLiteral("clipInfoDisplayVideoSizeHeight") : QStringLiteral("Vertical Size");
        // Sizes are read as whole numbers, so 719.9 counts as 719. A width of 1920 with a height
        // of 0 sets no rectangle at all, and the position is then not even looked up; with a
        // usable size, a missing position counts as 0.
        const int32_t width = intValue(clip, widthKey).value_or(0);
        const int32_t height = intValue(clip, heightKey).value_or(0);
        if (width > 0 && height > 0)
            m_displayRect = QRectF(intValue(clip, xKey).value_or(0), intValue(clip, yKey).value_or(0), width, height);
    }

    // The file test: what the clip knew of its file holds while the file is
    // unchanged, and is all there is when the file is gone.
    const bool fileMissing = !m_mediaFileLastModificationDate.isValid();
    // Same comparison as in initWithDictionary(), but without the live case, since these files are
    // read into plain items.
    const bool fileUnchanged = isSameModificationDate(dateValue(clip, dateKey), m_mediaFileLastModificationDate);
    if (fileMissing || fileUnchanged) {
        // The missing file is asked about first, because an offline clip must not be marked valid
        // merely because its form kept validated clips.
        if (fileMissing) {
            m_validationStatus = ValidationStatusOffline;
            m_validationErrorReason = ValidationReasonFileNotFound;
        } else {
            // The newest of the three forms kept only validated clips.
            m_validationStatus = vntr1 ? ValidationStatusValid : ValidationStatusNotYetValidated;
            m_validationErrorReason = ValidationReasonNone;
        }
        // Must be read before the out point is judged: for the two older forms the test for an out
        // point compares against this duration.
        m_mediaFileDurationInSeconds = doubleValue(clip, fileDurationKey).value_or(0);
        const std::optional<double> inPoint = doubleValue(clip, inPointKey);
        const std::optional<double> outPoint = doubleValue(clip, outPointKey);
        m_inPointInSeconds = inPoint.value_or(0);
        m_outPointInSeconds = outPoint.value_or(0);
        // An in point of 0 is the start of the file and so the same as having none; these forms
        // carry no separate flag for it.
        m_hasInPoint = m_inPointInSeconds != 0;
        // The oldest forms stored the media duration as the out point of a
        // clip without one.
        m_hasOutPoint = vntr1 ? m_outPointInSeconds != 0 : m_outPointInSeconds != m_mediaFileDurationInSeconds;
        // The stored duration is taken as it is and not worked out from the points. As an example
        // of those, with a file duration of 60 an older clip whose out point is 60 has none, and
        // one at 45 has one; a VNTR1 clip has none when its out point is 0.
        m_durationInSeconds = doubleValue(clip, durationKey).value_or(0);
        m_thumbnailData = dataValue(clip, thumbnailKey);
        if (form != LegacyForm::VNTVO1) {
            m_availableAudioLanguages = textListValue(clip, languagesKey);
            m_metadata = metadataValue(clip, metadataKey);
        }
    } else {
        // The stored points, durations, thumbnail, languages and metadata describe the old
        // contents and are not read at all. Unlike in initWithDictionary() there is nothing to set
        // back, as this method has not filled them yet.
        m_validationStatus = ValidationStatusNotYetValidated;
        m_validationErrorReason = ValidationReasonNone;
    }

    // Asked of the file in every case, since no label is read from these clips.
    m_finderLabelIndex = finderLabelIndexForFileURL(m_mediaFileURL);
    // The resize mode comes from the user's default setting and not from the clip, whereas
    // initWithDictionary() falls back to the fill mode. Reading the same old file under another
    // setting therefore gives another mode.
    m_resizeMode = int32_t(platform::Defaults::standard().integerForKey(QStringLiteral("defaultResizeMode")));
    // No frame rate is read from the older forms, so 25 is assumed, the same fallback as in the
    // dictionary form.
    m_framesPerSecond = 25.0;
    m_dropFrame = false;
    m_availableClosedCaptionTypes.clear();
    m_availableSubtitleLanguages.clear();
    // The MIDI channel and note read above are the input ones; nothing is read for output, so both
    // start at 0.
    m_outputMIDIChannel = 0;
    m_outputMIDINote = 0;

    if (m_validationStatus == ValidationStatusInvalid)
        m_durationInSeconds = 0;
}
