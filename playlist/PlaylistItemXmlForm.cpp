// The "playlistItem" element of a playlist file.

#include "playlist/PlaylistItem.h"

#include "KVRIOLib/Utilities/CryptoUtilities.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/Utilities/StringAdditions.h"
#include "KVRIOLib/Utilities/ValueDescription.h"
#include "playlist/FileDateService.h"
#include "platform/Defaults.h"
#include "platform/XmlElement.h"
#include "platform/XmlValue.h"
#include "KVRIOLib/Utilities/GenerateUniqueID.h"
#include "playlist/LivePlaylistItem.h"
#include "platform/VariantKind.h"

#include <array>
#include <mutex>
#include <optional>
#include <utility>

using platform::XmlElement;
using platform::XmlValue;

namespace {

// --- Words of the file ------------------------------------------------------------

struct Word {
    // Kept as a plain integer because the item's fields are compared as int32_t, whichever
    // enumeration the table describes.
    int32_t value;
    const char *word;
};

// Serves both directions, so a word changed here no longer matches the files already written, and
// their clips would fall back to the default mode on reading.
constexpr std::array kPlaybackModeWords{
    Word{PlaylistItem::PlaybackModeNormal, "normal"},
    Word{PlaylistItem::PlaybackModeStop, "stop"},
    Word{PlaylistItem::PlaybackModeHoldLastFrame, "holdLastFrame"},
    Word{PlaylistItem::PlaybackModeChain, "chain"},
    Word{PlaylistItem::PlaybackModeLoop, "loop"},
    Word{PlaylistItem::PlaybackModeUndefined, "undefined"},
};

constexpr std::array kValidationStatusWords{
    Word{PlaylistItem::ValidationStatusNotYetValidated, "notYetValidated"},
    Word{PlaylistItem::ValidationStatusInvalid, "invalid"},
    Word{PlaylistItem::ValidationStatusValid, "valid"},
    Word{PlaylistItem::ValidationStatusOffline, "offline"},
};

// The reasons a reader knows. Live reasons 13 to 15 are written with words of
// their own that readers take as 0: a live item computes them again from its
// source when it is read.
constexpr std::array kValidationReasonWords{
    Word{PlaylistItem::ValidationReasonNone, "none"},
    Word{PlaylistItem::ValidationReasonFileNotFound, "fileNotFound"},
    Word{PlaylistItem::ValidationReasonNotAMovie, "notAMovie"},
    Word{PlaylistItem::ValidationReasonVideoCodecNotSupported, "videoCodecNotSupported"},
    Word{PlaylistItem::ValidationReasonNoVideoTrack, "noVideoTrack"},
    Word{PlaylistItem::ValidationReasonFileFormatNotSupported, "fileFormatNotSupported"},
    Word{PlaylistItem::ValidationReasonIncorrectFrameRate, "incorrectFrameRate"},
    Word{PlaylistItem::ValidationReasonUnknown, "unknown"},
};
// Consulted only while writing, after kValidationReasonWords has no match. Moving an entry to that
// table would make the reader accept the reason.
constexpr std::array kUnreadReasonWords{
    Word{PlaylistItem::ValidationReasonLiveInputNotPresent, "liveInputNotPresent"},
    Word{PlaylistItem::ValidationReasonLiveSourceDisabled, "liveSourceDisabled"},
    Word{PlaylistItem::ValidationReasonLiveInputNotRunning, "liveInputNotRunning"},
    Word{PlaylistItem::ValidationReasonLiveInputFormatNotValid, "liveInputFormatNotValid"},
};
// Reasons without a meaning (3, 4, 5, 8, 9 and any other number).
constexpr char kUndefinedReasonWord[] = "undefinedReason";

constexpr std::array kResizeModeWords{
    Word{PlaylistItem::ResizeModeFill, "fill"},
    Word{PlaylistItem::ResizeModeLetterbox, "letterbox"},
    Word{PlaylistItem::ResizeModePanAndScan, "panAndScan"},
};

// Gives nullptr for a value without a word, so each caller has to choose what to write then. The
// pointer refers to a string literal and stays good.
template <std::size_t N>
const char *wordForValue(const std::array<Word, N> &words, int32_t value)
{
    for (const Word &word : words) {
        if (word.value == value)
            return word.word;
    }
    return nullptr;
}

// The match is exact, case included: "Loop" or an empty text finds nothing. Callers add value_or()
// to keep a default in that case.
template <std::size_t N>
std::optional<int32_t> valueForWord(const std::array<Word, N> &words, const QString &text)
{
    for (const Word &word : words) {
        if (text == QLatin1String(word.word))
            return word.value;
    }
    return std::nullopt;
}

// --- Dates through the application's services --------------------------------------

void reportMissingServices()
{
    // One flag serves both date directions, so a long playlist read or saved without the services
    // logs a single message, not one or two for each clip.
    static std::once_flag once;
    std::call_once(once, [] {
        KVRLogController::logMessage(
            QStringLiteral("Playlist items: no application services; media file dates are not kept in playlist files"),
            1, false);
    });
}

// An invalid date and missing services both give an empty text, which dateWithXMLString() turns
// back into an invalid date without asking the services.
QString xmlStringWithDate(const QDateTime &date)
{
    if (!date.isValid())
        return QLatin1String("");
    FileDateService *services = FileDateService::shared();
    if (!services) {
        reportMissingServices();
        return QLatin1String("");
    }
    return services->XMLStringWithDate(date);
}

QDateTime dateWithXMLString(const QString &text)
{
    if (text.isEmpty())
        return {};
    FileDateService *services = FileDateService::shared();
    if (!services) {
        reportMissingServices();
        return {};
    }
    return services->dateWithXMLString(text);
}

// --- Values ---------------------------------------------------------------------------

XmlElement preservedTextElement(const QString &name, const QString &text)
{
    XmlElement element(name, text);
    // Tells XML readers that blanks are content here. A file name may begin or end with a space,
    // and losing it would make the path name another file.
    element.setAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
    return element;
}

QString secondsText(double seconds)
{
    return XmlValue::fromDouble(seconds, 6);
}

// A real metadata value: at least one integer digit and one to ten fraction
// digits, in the C locale like every number of the file.
QString realText(double value)
{
    // Starts from ten decimals and cuts zeros from the right: "2.5000000000" becomes "2.5", and
    // "2.0000000000" becomes "2.0".
    QString text = XmlValue::fromDouble(value, 10);
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    // Without a point the zeros at the end belong to the integer part, as in "100", and must not
    // be cut.
    if (point < 0)
        return text;
    qsizetype end = text.size();
    // The bound of point + 2 keeps one digit after the point. In "2.0000000000" the point is at 1,
    // so the loop stops with end at 3.
    while (end > point + 2 && text.at(end - 1) == QLatin1Char('0'))
        --end;
    text.truncate(end);
    return text;
}

// The element's name records the type of the value, and readXMLMetadata() picks its conversion by
// that name. A new name here needs a branch there, or the value comes back as plain text.
XmlElement metadataValueElement(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return XmlElement(QStringLiteral("string"), StringAdditions::validXMLString(value.toString()));
    case QMetaType::Bool:
        return XmlElement(QStringLiteral("boolean"), value.toBool() ? QStringLiteral("1") : QStringLiteral("0"));
    case QMetaType::Double:
    case QMetaType::Float:
        return XmlElement(QStringLiteral("real"), realText(value.toDouble()));
    case QMetaType::QByteArray:
        return XmlElement(QStringLiteral("data"), base64EncodeData(value.toByteArray()));
    default:
        break;
    }
    if (platform::isIntegerVariant(value)) {
        // Unsigned 64-bit values can exceed 9223372036854775807, the largest signed one, so they
        // are turned into text without passing through a signed number.
        if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong)
            return XmlElement(QStringLiteral("integer"), QString::number(value.toULongLong()));
        return XmlElement(QStringLiteral("integer"), XmlValue::fromInt(value.toLongLong()));
    }
    // Other types are kept only as a description. The reader has no branch for "value" and stores
    // the text as a string, so the original type does not come back.
    return XmlElement(QStringLiteral("value"), StringAdditions::validXMLString(describeValue(value)));
}

XmlElement midiNoteElement(const QString &name, int32_t channel, int32_t note)
{
    XmlElement element(name);
    element.setAttribute(QStringLiteral("channel"), XmlValue::fromInt(channel));
    element.setAttribute(QStringLiteral("note"), XmlValue::fromInt(note));
    return element;
}

// An empty list still gives its element, without children. textsOfChildren() returns an empty list
// for that and for a missing element alike.
XmlElement listElement(const QString &name, const QString &childName, const QStringList &texts)
{
    XmlElement element(name);
    for (const QString &text : texts)
        element.appendChild(childName, StringAdditions::validXMLString(text));
    return element;
}

// The texts of the children with that name, in order, when the child exists.
QStringList textsOfChildren(const XmlElement &parent, const QString &name, const QString &childName)
{
    QStringList texts;
    const XmlElement element = parent.firstChildElement(name);
    if (element.isNull())
        return texts;
    // Children with other names are passed over, so a stray element does not end up among the
    // languages or caption types.
    for (const XmlElement &child : element.childElements(childName))
        texts.append(child.text());
    return texts;
}

// The flags of the item's own elements: "true" in any case, or "1".
bool flagOfChild(const XmlElement &parent, const QString &name)
{
    // A missing child counts as false; the field's earlier value is not kept.
    const std::optional<QString> text = parent.childText(name);
    return text && XmlValue::isTrueWord(*text);
}

} // namespace

// --- Writing ----------------------------------------------------------------------------

XmlElement PlaylistItem::XMLElement() const
{
    // Children are looked up by name on reading, so their order in this element is free. The
    // exception is inside "metadata", where each value depends on the key before it.
    XmlElement element(QStringLiteral("playlistItem"));
    element.appendChild(QStringLiteral("uniqueID"), uniqueID());
    element.appendChild(preservedTextElement(QStringLiteral("mediaFilePath"), mediaFilePath()));
    element.appendChild(
        preservedTextElement(QStringLiteral("displayName"), StringAdditions::validXMLString(displayName())));
    element.appendChild(
        preservedTextElement(QStringLiteral("logoFilename"), StringAdditions::validXMLString(logoFilename())));
    element.appendChild(QStringLiteral("logoIsEnabled"), XmlValue::fromBool(m_logoIsEnabled));
    // Read before anything else when the file is opened: itemWithXMLElement() chooses the class of
    // the new item by it.
    element.appendChild(QStringLiteral("isLiveClip"), XmlValue::fromBool(isLiveClip()));
    element.appendChild(QStringLiteral("reverseFieldOrder"), XmlValue::fromBool(m_reverseFieldOrder));
    element.appendChild(QStringLiteral("videoCodecDescription"),
                        StringAdditions::validXMLString(videoCodecDescription()));
    element.appendChild(QStringLiteral("audioCodecDescription"),
                        StringAdditions::validXMLString(audioCodecDescription()));
    // A mode missing from the table is written as "undefined". That is a word the reader knows, so
    // the clip comes back with PlaybackModeUndefined and not with the default mode.
    const char *modeWord = wordForValue(kPlaybackModeWords, m_playbackMode);
    element.appendChild(QStringLiteral("playbackMode"), QLatin1String(modeWord ? modeWord : "undefined"));
    element.appendChild(QStringLiteral("finderLabelIndex"), XmlValue::fromInt(m_finderLabelIndex));

    XmlElement actionsElement(QStringLiteral("actions"));
    for (const QVariantMap &action : m_actions.snapshot()) {
        const QString name = action.value(kActionNameKey).toString();
        // The reader leaves out nameless actions too, so both sides agree on what counts as an
        // action.
        if (name.isEmpty())
            continue;
        XmlElement actionElement(QStringLiteral("action"));
        actionElement.setAttribute(QStringLiteral("name"), StringAdditions::validXMLString(name));
        // The time passes through float because it is held and read back in single precision. A
        // float 0.1 widens to about 0.1000000015, and six decimals round that off again.
        actionElement.setAttribute(QStringLiteral("time"),
                                   secondsText(double(action.value(kActionTimeKey).toFloat())));
        // The attribute is left out when empty, and the reader puts an empty string in its place,
        // so the action is the same after a round trip.
        const QString parameter = action.value(kActionParameterKey).toString();
        if (!parameter.isEmpty())
            actionElement.setAttribute(QStringLiteral("parameter"), StringAdditions::validXMLString(parameter));
        actionsElement.appendChild(actionElement);
    }
    element.appendChild(actionsElement);

    // A status without a word falls back to the one that claims nothing about the file.
    const char *statusWord = wordForValue(kValidationStatusWords, m_validationStatus);
    element.appendChild(QStringLiteral("validationStatus"), QLatin1String(statusWord ? statusWord : "notYetValidated"));
    // Three steps: the reasons a reader knows, then the live ones, then the word for the rest.
    // ValidationReasonLiveSourceDisabled misses the first table and is written as
    // "liveSourceDisabled"; on reading that word matches nothing and gives ValidationReasonNone.
    const char *reasonWord = wordForValue(kValidationReasonWords, m_validationErrorReason);
    if (!reasonWord)
        reasonWord = wordForValue(kUnreadReasonWords, m_validationErrorReason);
    element.appendChild(QStringLiteral("validationErrorReason"),
                        QLatin1String(reasonWord ? reasonWord : kUndefinedReasonWord));

    // The default mode is written empty, so the item follows the default in
    // force when the file is read.
    const int32_t defaultResizeMode =
        int32_t(platform::Defaults::standard().integerForKey(QStringLiteral("defaultResizeMode")));
    // A mode that is neither the default nor in the table writes no element at all. The reader
    // ends at the default for that as well as for the empty element, since neither yields a known
    // word.
    if (m_resizeMode == defaultResizeMode)
        element.appendChild(XmlElement(QStringLiteral("resizeMode")));
    else if (const char *resizeWord = wordForValue(kResizeModeWords, m_resizeMode))
        element.appendChild(QStringLiteral("resizeMode"), QLatin1String(resizeWord));

    const QSizeF size = mediaFileDisplaySize();
    XmlElement sizeElement(QStringLiteral("mediaFileDisplaySize"));
    sizeElement.setAttribute(QStringLiteral("width"), XmlValue::fromDouble(size.width(), 2));
    sizeElement.setAttribute(QStringLiteral("height"), XmlValue::fromDouble(size.height(), 2));
    element.appendChild(sizeElement);

    const QRectF rect = displayRect();
    XmlElement rectElement(QStringLiteral("displayRect"));
    rectElement.setAttribute(QStringLiteral("x"), XmlValue::fromDouble(rect.x(), 2));
    rectElement.setAttribute(QStringLiteral("y"), XmlValue::fromDouble(rect.y(), 2));
    rectElement.setAttribute(QStringLiteral("width"), XmlValue::fromDouble(rect.width(), 2));
    rectElement.setAttribute(QStringLiteral("height"), XmlValue::fromDouble(rect.height(), 2));
    element.appendChild(rectElement);

    // The reader compares this date with the one on disk to decide whether the stored facts about
    // the media file still hold: codecs, status, thumbnail, duration, rate and metadata.
    element.appendChild(QStringLiteral("fileLastModificationDate"), xmlStringWithDate(mediaFileLastModificationDate()));
    element.appendChild(QStringLiteral("fileDurationInSeconds"), secondsText(m_mediaFileDurationInSeconds));
    element.appendChild(QStringLiteral("framesPerSecond"), XmlValue::fromDouble(m_framesPerSecond, 3));
    element.appendChild(QStringLiteral("dropFrame"), XmlValue::fromBool(m_dropFrame));
    // Written only when the point is set, because on reading the mere presence of the element sets
    // the flag. Writing 0 for an unset point would bring it back as a set one.
    if (m_hasInPoint)
        element.appendChild(QStringLiteral("inPointInSeconds"), secondsText(m_inPointInSeconds));
    if (m_hasOutPoint)
        element.appendChild(QStringLiteral("outPointInSeconds"), secondsText(m_outPointInSeconds));
    element.appendChild(QStringLiteral("durationInSeconds"), secondsText(m_durationInSeconds));
    // Either number above 0 is enough, so note 0 on channel 1 is kept. With both at 0 the element
    // is left out, and the reader's starting values of 0 say the same.
    if (m_inputMIDIChannel > 0 || m_inputMIDINote > 0)
        element.appendChild(midiNoteElement(QStringLiteral("inputMIDINote"), m_inputMIDIChannel, m_inputMIDINote));
    if (m_outputMIDIChannel > 0 || m_outputMIDINote > 0)
        element.appendChild(midiNoteElement(QStringLiteral("outputMIDINote"), m_outputMIDIChannel, m_outputMIDINote));
    element.appendChild(QStringLiteral("audioVolume"), secondsText(m_audioVolume));
    element.appendChild(listElement(QStringLiteral("availableAudioLanguages"), QStringLiteral("language"),
                                    availableAudioLanguages()));
    element.appendChild(listElement(QStringLiteral("availableClosedCaptionTypes"), QStringLiteral("type"),
                                    availableClosedCaptionTypes()));
    element.appendChild(listElement(QStringLiteral("availableSubtitleLanguages"), QStringLiteral("language"),
                                    availableSubtitleLanguages()));
    element.appendChild(QStringLiteral("isStillImage"), XmlValue::fromBool(m_isStillImage));
    element.appendChild(QStringLiteral("isSoundFile"), XmlValue::fromBool(m_isSoundFile));
    // Without a thumbnail the element is empty, and the reader then leaves the field cleared.
    element.appendChild(QStringLiteral("thumbnailData"), base64EncodeData(thumbnailData()));

    // Typed pairs, the layout of file version 3.2.
    XmlElement metadataElement(QStringLiteral("metadata"));
    // Held in a local so that both iterators belong to the same map. A QVariantMap is sorted by
    // key, so the same entries are written in the same order each time.
    const QVariantMap entries = metadata();
    for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
        // Each entry adds exactly two children, key first. The reader rejects the whole list when
        // the count is odd, so neither may be left out alone.
        metadataElement.appendChild(QStringLiteral("key"), StringAdditions::validXMLString(entry.key()));
        metadataElement.appendChild(metadataValueElement(entry.value()));
    }
    element.appendChild(metadataElement);
    return element;
}

// --- Reading ----------------------------------------------------------------------------

std::shared_ptr<PlaylistItem> PlaylistItem::newItemForForm(bool liveClip)
{
    // The class must be settled before any field is read, since an object cannot change its type
    // afterwards. The fields are then filled by initWithXMLElement().
    if (liveClip)
        return std::make_shared<LivePlaylistItem>(FromForm{});
    return std::make_shared<PlaylistItem>(FromForm{});
}

// Creates the item and then fills it, so the result is never null. Without an "isLiveClip" child
// the clip is an ordinary one. The two version numbers matter only for the layout of the metadata.
std::shared_ptr<PlaylistItem> PlaylistItem::itemWithXMLElement(const XmlElement &element, int32_t majorVersion,
                                                               int32_t minorVersion)
{
    const std::optional<QString> liveText = element.childText(QStringLiteral("isLiveClip"));
    std::shared_ptr<PlaylistItem> item = newItemForForm(liveText && XmlValue::toBool(*liveText));
    item->initWithXMLElement(element, majorVersion, minorVersion);
    return item;
}

// Works in stages: starting values, then what the user set on the clip, then the file test, and
// only after it what was once measured from the media file. The path must be read before the file
// test, and the status must be final before the last step, which depends on it.
void PlaylistItem::initWithXMLElement(const XmlElement &element, int32_t majorVersion, int32_t minorVersion)
{
    // The item is new and not yet shared: fields are written directly. It
    // starts from nothing; what the element lacks keeps these values.
    m_mediaFileDurationInSeconds = 0;
    m_relativeStartTimeInSeconds = 0;
    m_absoluteStartTimeInSeconds = 0;
    m_hasAbsoluteStartTime = false;
    m_timeUntilNextStopOrEndOfPlaylist = 0;
    m_inPointInSeconds = 0;
    m_outPointInSeconds = 0;
    m_hasInPoint = false;
    m_hasOutPoint = false;
    m_durationInSeconds = 0;
    // Remains in force when the media file has changed since the save, because the stored rate is
    // then not read.
    m_framesPerSecond = 25;
    m_finderLabelIndex = 0;
    m_displayRect = QRectF(0, 0, 0, 0);
    m_mediaFileDisplaySize = QSizeF(0, 0);
    m_availableAudioLanguages.clear();
    m_availableClosedCaptionTypes.clear();
    m_availableSubtitleLanguages.clear();
    m_actions.set({});
    m_thumbnailData.clear();
    m_metadata.clear();
    m_isLocked = false;
    m_isAlreadyPlayed = false;
    m_playbackStatus = PlaybackStatusNotPlaying;
    m_displayName = QString();
    m_videoCodecDescription = QString();
    m_audioCodecDescription = QString();
    m_logoFilename = QString();

    const QString storedID = element.childText(QStringLiteral("uniqueID")).value_or(QString());
    // A stored ID is kept so that the clip has the same one after saving and loading; a missing or
    // empty one is replaced by a new ID.
    m_uniqueID = storedID.isEmpty() ? GenerateUniqueID::generateUniqueID() : storedID;
    m_mediaFileURL = fileURLWithPath(element.childText(QStringLiteral("mediaFilePath")).value_or(QString()));
    m_displayName = element.childText(QStringLiteral("displayName")).value_or(QString());
    m_logoFilename = element.childText(QStringLiteral("logoFilename")).value_or(QString());

    // These four flags become false when their element is missing.
    m_logoIsEnabled = flagOfChild(element, QStringLiteral("logoIsEnabled"));
    m_reverseFieldOrder = flagOfChild(element, QStringLiteral("reverseFieldOrder"));
    m_isStillImage = flagOfChild(element, QStringLiteral("isStillImage"));
    m_isSoundFile = flagOfChild(element, QStringLiteral("isSoundFile"));

    const XmlElement sizeElement = element.firstChildElement(QStringLiteral("mediaFileDisplaySize"));
    if (!sizeElement.isNull())
        m_mediaFileDisplaySize = QSizeF(XmlValue::toInt(sizeElement.attribute(QStringLiteral("width"))),
                                        XmlValue::toInt(sizeElement.attribute(QStringLiteral("height"))));

    const platform::Defaults &defaults = platform::Defaults::standard();
    // The default goes in first and a known word replaces it. "letterbox" sets that mode, while an
    // empty or unknown text leaves the default in place.
    m_resizeMode = int32_t(defaults.integerForKey(QStringLiteral("defaultResizeMode")));
    if (const std::optional<QString> text = element.childText(QStringLiteral("resizeMode")))
        m_resizeMode = valueForWord(kResizeModeWords, *text).value_or(m_resizeMode);

    const XmlElement rectElement = element.firstChildElement(QStringLiteral("displayRect"));
    if (!rectElement.isNull())
        m_displayRect = QRectF(XmlValue::toFloat(rectElement.attribute(QStringLiteral("x"))),
                               XmlValue::toFloat(rectElement.attribute(QStringLiteral("y"))),
                               XmlValue::toFloat(rectElement.attribute(QStringLiteral("width"))),
                               XmlValue::toFloat(rectElement.attribute(QStringLiteral("height"))));

    // Same scheme as the resize mode, with one difference: "undefined" is a known word, so it does
    // replace the default.
    m_playbackMode = int32_t(defaults.integerForKey(QStringLiteral("playbackMode")));
    if (const std::optional<QString> text = element.childText(QStringLiteral("playbackMode")))
        m_playbackMode = valueForWord(kPlaybackModeWords, *text).value_or(m_playbackMode);

    // Times, the volume, the media duration and the rate were written from
    // and are read as single-precision numbers.
    if (const std::optional<QString> text = element.childText(QStringLiteral("inPointInSeconds"))) {
        m_inPointInSeconds = XmlValue::toFloat(*text);
        m_hasInPoint = true;
    }
    if (const std::optional<QString> text = element.childText(QStringLiteral("outPointInSeconds"))) {
        m_outPointInSeconds = XmlValue::toFloat(*text);
        m_hasOutPoint = true;
    }
    if (const std::optional<QString> text = element.childText(QStringLiteral("durationInSeconds")))
        m_durationInSeconds = XmlValue::toFloat(*text);
    // Full volume for files without the element; a starting value of 0 would make such clips
    // silent.
    m_audioVolume = 1.0;
    if (const std::optional<QString> text = element.childText(QStringLiteral("audioVolume")))
        m_audioVolume = XmlValue::toFloat(*text);

    m_inputMIDIChannel = m_inputMIDINote = m_outputMIDIChannel = m_outputMIDINote = 0;
    const XmlElement inputNote = element.firstChildElement(QStringLiteral("inputMIDINote"));
    // The note attribute decides. An element with only a channel is ignored, and both numbers stay
    // 0.
    if (!inputNote.isNull() && inputNote.hasAttribute(QStringLiteral("note"))) {
        m_inputMIDINote = XmlValue::toInt(inputNote.attribute(QStringLiteral("note")));
        m_inputMIDIChannel = XmlValue::toInt(inputNote.attribute(QStringLiteral("channel")));
    }
    const XmlElement outputNote = element.firstChildElement(QStringLiteral("outputMIDINote"));
    if (!outputNote.isNull() && outputNote.hasAttribute(QStringLiteral("note"))) {
        m_outputMIDINote = XmlValue::toInt(outputNote.attribute(QStringLiteral("note")));
        m_outputMIDIChannel = XmlValue::toInt(outputNote.attribute(QStringLiteral("channel")));
    }

    // Every child of the list is an action, whatever its name; one without a
    // name cannot run and is left out.
    QList<QVariantMap> actions;
    for (const XmlElement &child : element.firstChildElement(QStringLiteral("actions")).childElements()) {
        const QString name = child.attribute(QStringLiteral("name"));
        if (name.isEmpty())
            continue;
        QVariantMap action;
        action.insert(kActionNameKey, name);
        // Stored as a float variant, the same precision in which XMLElement() takes the time out
        // again.
        action.insert(kActionTimeKey, QVariant::fromValue(XmlValue::toFloat(child.attribute(QStringLiteral("time")))));
        action.insert(kActionParameterKey, child.attribute(QStringLiteral("parameter"), QLatin1String("")));
        actions.append(action);
    }
    // The finished list replaces the whole content in one call, not action by action.
    m_actions.set(actions);

    // The file test: what the file said of itself holds while its date is the
    // stored one (at whole seconds), and is all there is when it is gone.
    m_mediaFileLastModificationDate = lastModificationDateOfFileAtURL(m_mediaFileURL);
    const QDateTime storedDate =
        dateWithXMLString(element.childText(QStringLiteral("fileLastModificationDate")).value_or(QString()));
    // An invalid date stands for a file that could not be found, so no separate test for existence
    // is made.
    const bool fileMissing = !m_mediaFileLastModificationDate.isValid();
    m_validationStatus = ValidationStatusNotYetValidated;
    m_validationErrorReason = ValidationReasonNone;
    // Three outcomes. File gone: the stored facts are used, as offline. Same date: they are used
    // with the stored status. Different date, say 10:00:00 stored and 10:00:05 on disk: the block
    // is skipped, and the clip stays not yet validated, with media duration 0, 25 frames per
    // second and no thumbnail or metadata. Name, points and volume were read earlier and survive
    // in each case.
    if (fileMissing || isSameModificationDate(storedDate, m_mediaFileLastModificationDate)) {
        m_videoCodecDescription = element.childText(QStringLiteral("videoCodecDescription")).value_or(QString());
        m_audioCodecDescription = element.childText(QStringLiteral("audioCodecDescription")).value_or(QString());
        if (fileMissing) {
            // Overrides whatever status was saved: a clip stored as "valid" whose file has gone is
            // offline, with the matching reason.
            m_validationStatus = ValidationStatusOffline;
            m_validationErrorReason = ValidationReasonFileNotFound;
        } else {
            m_validationStatus = valueForWord(kValidationStatusWords,
                                              element.childText(QStringLiteral("validationStatus")).value_or(QString()))
                                     .value_or(ValidationStatusNotYetValidated);
            // Live reasons and "undefinedReason" are not in this table and come back as
            // ValidationReasonNone.
            m_validationErrorReason =
                valueForWord(kValidationReasonWords,
                             element.childText(QStringLiteral("validationErrorReason")).value_or(QString()))
                    .value_or(ValidationReasonNone);
        }
        if (const std::optional<QString> text = element.childText(QStringLiteral("thumbnailData"))) {
            const std::optional<QByteArray> thumbnail = base64DecodeString(*text);
            // Text that is not Base64, or that decodes to nothing, leaves the thumbnail cleared;
            // the rest of the clip is read all the same.
            if (thumbnail && !thumbnail->isEmpty())
                m_thumbnailData = *thumbnail;
        }
        if (const std::optional<QString> text = element.childText(QStringLiteral("fileDurationInSeconds")))
            m_mediaFileDurationInSeconds = XmlValue::toFloat(*text);
        if (const std::optional<QString> text = element.childText(QStringLiteral("framesPerSecond")))
            m_framesPerSecond = XmlValue::toFloat(*text);
        if (const std::optional<QString> text = element.childText(QStringLiteral("dropFrame")))
            m_dropFrame = XmlValue::toBool(*text);
        if (const std::optional<QString> text = element.childText(QStringLiteral("finderLabelIndex")))
            m_finderLabelIndex = XmlValue::toInt(*text);
        // Inside the block because the metadata describes the file: for a changed file the old
        // entries are not taken over.
        readXMLMetadata(element.firstChildElement(QStringLiteral("metadata")), majorVersion, minorVersion);
        m_availableAudioLanguages =
            textsOfChildren(element, QStringLiteral("availableAudioLanguages"), QStringLiteral("language"));
        m_availableClosedCaptionTypes =
            textsOfChildren(element, QStringLiteral("availableClosedCaptionTypes"), QStringLiteral("type"));
        m_availableSubtitleLanguages =
            textsOfChildren(element, QStringLiteral("availableSubtitleLanguages"), QStringLiteral("language"));
    }

    // Must come last, as the duration was read before the status was known. A clip stored with 30
    // seconds and "invalid" ends with 0. An offline clip keeps its duration.
    if (m_validationStatus == ValidationStatusInvalid)
        m_durationInSeconds = 0;
}

// The version chooses the layout: 3.2 has typed pairs, 3.0 has one element for each entry. A
// version that fits neither test adds nothing, and m_metadata stays as initWithXMLElement()
// cleared it.
void PlaylistItem::readXMLMetadata(const XmlElement &metadata, int32_t majorVersion, int32_t minorVersion)
{
    if (metadata.isNull())
        return;
    const QList<XmlElement> children = metadata.childElements();

    if (majorVersion >= 3 && minorVersion >= 2) {
        // Typed pairs: a "key" child names the entries that follow it.
        if (children.isEmpty() || children.size() % 2 != 0)
            return;
        // Stays set after a value, so a second value before the next key replaces the first: key
        // A, string x, string y leaves A with y. A key directly followed by another key stores
        // nothing.
        std::optional<QString> key;
        for (const XmlElement &child : children) {
            const QString name = child.name();
            const QString text = child.text();
            if (name == QLatin1String("key")) {
                key = text;
                continue;
            }
            if (!key)
                continue; // a value before the first key has no name
            QVariant value;
            if (name == QLatin1String("string")) {
                value = text;
            } else if (name == QLatin1String("boolean")) {
                value = XmlValue::toBool(text);
            } else if (name == QLatin1String("integer")) {
                value = XmlValue::toLongLong(text);
            } else if (name == QLatin1String("real")) {
                // Comes back as a float variant, which metadataValueElement() writes as "real"
                // again, though with single precision.
                value = QVariant::fromValue(XmlValue::toFloat(text));
            } else if (name == QLatin1String("data")) {
                const std::optional<QByteArray> bytes = base64DecodeString(text);
                // Only this entry is lost; the loop goes on with the next child.
                if (!bytes)
                    continue; // not Base64: the entry is dropped
                value = *bytes;
            } else {
                // Unknown element names, among them the "value" written for types without a form
                // of their own, are kept as text and not thrown away.
                value = text;
            }
            m_metadata.insert(*key, value);
        }
    } else if (majorVersion == 3 && minorVersion == 0) {
        // One element per entry, named by its key.
        for (const XmlElement &child : children)
            m_metadata.insert(child.name(), child.text());
    }
}
