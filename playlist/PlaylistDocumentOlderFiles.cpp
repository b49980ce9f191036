// Older playlists, read and never written: property-list playlists in three
// forms and plain lists of media paths. Reading either turns the document
// into an untitled XML playlist named after the old file.

#include "playlist/PlaylistDocument.h"

#include "KVRIOLib/Utilities/StringAdditions.h"
#include "platform/PropertyList.h"
#include "platform/RegularFile.h"
#include "platform/WindowController.h"
#include "platform/XmlDocument.h"
#include "platform/XmlValue.h"
#include "playlist/PlaylistItem.h"

#include <QFile>
#include <QFileInfo>

namespace {

// playlistDocumentFormatAtPath hands these numbers out and uses 0 for a file it does not
// recognise, so a new format needs a number of its own other than 0.
constexpr int32_t kVNTV2 = 1;
constexpr int32_t kXMLPlaylist = 2;
constexpr int32_t kVNTR1 = 3;
constexpr int32_t kVNTVO1 = 4;

const QString kSettingsKey = QStringLiteral("Document Settings");

// Settings are numbers, Booleans or, from some writers, texts. A text is read
// the platform's way: "NO" is false and "12.5px" is 12.5, where a plain
// variant conversion would take any non-empty text as true and "1.0" as 0.
bool settingBool(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return platform::XmlValue::toBool(value.toString());
    return value.toBool();
}

int32_t settingInt(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return platform::XmlValue::toInt(value.toString());
    return value.toInt();
}

float settingFloat(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return platform::XmlValue::toFloat(value.toString());
    return value.toFloat();
}

// A root without "Clip 0", or with one that is not a map, reads as an empty map and gives false. A
// playlist with no clips therefore never passes this test.
bool clipZeroHasFilePath(const QVariantMap &root)
{
    return root.value(QStringLiteral("Clip 0")).toMap().contains(QStringLiteral("File Path"));
}

// All four keys or nothing: if one is missing, the caller sets no frame rather than one filled up
// with zeros. The names must come as x, y, width, height, the order in which QRectF takes them.
std::optional<QRectF> frameFrom(const QVariantMap &settings, const char *x, const char *y, const char *width,
                                const char *height)
{
    const QString keys[] = {QString::fromLatin1(x), QString::fromLatin1(y), QString::fromLatin1(width),
                            QString::fromLatin1(height)};
    for (const QString &key : keys) {
        if (!settings.contains(key))
            return std::nullopt;
    }
    return QRectF(settingFloat(settings.value(keys[0])), settingFloat(settings.value(keys[1])),
                  settingFloat(settings.value(keys[2])), settingFloat(settings.value(keys[3])));
}

} // namespace

// Decides by suffix first and by content second. A file with another suffix returns 0 before it is
// opened, so plain path lists under other suffixes get no number here.
int32_t PlaylistDocument::playlistDocumentFormatAtPath(const QString &path)
{
    // Only the part after the last dot counts, in lower case: "Show.old.VPLS" gives "vpls".
    const QString extension = QFileInfo(path).suffix().toLower();
    QFile file(path);
    if ((extension != QStringLiteral("vpls") && extension != QStringLiteral("xpls")) || !platform::RegularFile::open(&file))
        return 0;
    const QByteArray data = file.readAll();
    if (extension == QStringLiteral("xpls")) {
        platform::XmlReadOptions options;
        options.recover = true;
        options.refuseDocumentType = true;
        const auto document = platform::XmlDocument::fromData(data, options);
        // With recovery on, damaged XML may still yield a document, so a root element is asked for
        // as well. Its name is not checked here.
        return document && !document.value().rootElement().isNull() ? kXMLPlaylist : 0;
    }
    const auto list = platform::PropertyList::fromData(data);
    if (!list)
        return 0;
    // A property list whose top level is not a map turns into an empty map, finds none of the keys
    // below and ends at 0.
    const QVariantMap root = list.value().toMap();
    const QVariantMap settings = root.value(kSettingsKey).toMap();
    // This key outranks the others, here and in readFromPropertyListPlaylistData: a file with both
    // NodeAUniqueID and PlayerName is kVNTR1 in both places. Keep the two in step.
    if (settings.contains(QStringLiteral("NodeAUniqueID")))
        return kVNTR1;
    if (settings.contains(QStringLiteral("MIDI Channel for Button 0")))
        return kVNTV2;
    // PlayerName alone does not settle the kind; the first clip must also carry a "File Path".
    if (settings.contains(QStringLiteral("PlayerName")))
        return clipZeroHasFilePath(root) ? kVNTVO1 : 0;
    return 0;
}

// Clips are found by counting up from "Clip 0", and the first missing number ends the list: with
// clips 0, 1 and 3 present, clip 3 is never looked at.
PlaylistDocument::ItemList PlaylistDocument::itemsFromPropertyListRoot(const QVariantMap &root, int32_t variant)
{
    ItemList items;
    for (int index = 0;; ++index) {
        const QString key = QStringLiteral("Clip %1").arg(index);
        if (!root.contains(key))
            break;
        const QVariant clip = root.value(key);
        std::shared_ptr<PlaylistItem> item;
        if (variant == kVNTR1)
            item = PlaylistItem::itemWithVNTR1Dictionary(clip);
        else if (variant == kVNTVO1)
            item = PlaylistItem::itemWithVNTVO1Dictionary(clip);
        else
            item = PlaylistItem::itemWithVNTV2Dictionary(clip);
        // A clip that gives no item is skipped without ending the loop, so an item's place in the
        // result can be lower than its clip number.
        if (item)
            items.append(std::move(item));
    }
    return items;
}

void PlaylistDocument::convertDocumentFormatToXPLS()
{
    // The name has to be taken before the URL is cleared below. completeBaseName drops only the
    // last suffix, so "show.old.vpls" becomes "show.old".
    const QString oldName = QFileInfo(fileURL().toLocalFile()).completeBaseName();
    setFileType(kXMLPlaylistDocumentType);
    // Without a file URL the document counts as unsaved; saveCurrentRestartItemIndex, for one,
    // writes nothing until it has a local file again.
    setFileURL(QUrl());
    if (!oldName.isEmpty())
        setDisplayName(oldName);
}

// Both failures, unreadable data and an unknown kind, return before the document is touched. New
// checks that can fail belong above convertDocumentFormatToXPLS.
platform::Error PlaylistDocument::readFromPropertyListPlaylistData(const QByteArray &data)
{
    const auto list = platform::PropertyList::fromData(data);
    if (!list)
        return list.error();
    const QVariantMap root = list.value().toMap();
    const QVariantMap settings = root.value(kSettingsKey).toMap();
    // The kind is worked out afresh from the data, with kVNTV2 as the fallback when neither of the
    // two keys below is there.
    int32_t variant = kVNTV2;
    if (settings.contains(QStringLiteral("NodeAUniqueID"))) {
        variant = kVNTR1;
    } else if (settings.contains(QStringLiteral("PlayerName"))) {
        if (!clipZeroHasFilePath(root))
            return platform::Error(QStringLiteral("PlaylistDocument"), 3,
                                   QStringLiteral("The playlist file is of no known kind."));
        variant = kVNTVO1;
    }

    convertDocumentFormatToXPLS();
    // A key missing from the file leaves the document's present value alone instead of setting it
    // to false.
    auto flag = [&settings](const char *key, auto setter) {
        if (settings.contains(QString::fromLatin1(key)))
            setter(settingBool(settings.value(QString::fromLatin1(key))));
    };
    flag("Loop", [this](bool v) { setLoop(v); });
    flag("Chain", [this](bool v) { setChain(v); });
    flag("Cue", [this](bool v) { setCueMode(v); });
    if (variant == kVNTV2) {
        flag("Show Thumbnails", [this](bool v) { setShowThumbnails(v); });
        if (settings.contains(QStringLiteral("Left Counter Mode")))
            setLeftCounterMode(settingInt(settings.value(QStringLiteral("Left Counter Mode"))));
        if (settings.contains(QStringLiteral("Right Counter Mode")))
            setRightCounterMode(settingInt(settings.value(QStringLiteral("Right Counter Mode"))));
    } else if (variant == kVNTR1) {
        // An empty or missing identifier must not overwrite the one the document already has,
        // hence the test before each setter.
        if (const QString id = settings.value(QStringLiteral("PlaylistUniqueID")).toString(); !id.isEmpty())
            setUniqueID(id);
        if (const QString id = settings.value(QStringLiteral("NodeAUniqueID")).toString(); !id.isEmpty())
            setPlayerUniqueID(id);
    }

    // The old clips go first, so that reading into a filled document replaces its list instead of
    // adding to it.
    removeAllClips();
    addClips(itemsFromPropertyListRoot(root, variant));

    // kVNTV2 spells its frame keys with spaces. The other two variants share the spelling that
    // settingsDictionary writes.
    const auto frame = variant == kVNTV2
                           ? frameFrom(settings, "Window Origin X", "Window Origin Y", "Window Size Width",
                                       "Window Size Height")
                           : frameFrom(settings, "WindowFrameOriginX", "WindowFrameOriginY", "WindowFrameSizeWidth",
                                       "WindowFrameSizeHeight");
    if (frame)
        setRestoredWindowFrame(*frame);
    validateUnvalidatedPlaylistItems();
    return {};
}

// Reports no error of its own: a line for which itemWithMediaFilePath gives no item is dropped and
// the rest are still added in file order.
platform::Error PlaylistDocument::readFromASCIIPlaylistData(const QByteArray &data)
{
    convertDocumentFormatToXPLS();
    removeAllClips();
    ItemList items;
    for (const QString &line : StringAdditions::componentsSeparatedByLineDelimiter(QString::fromUtf8(data))) {
        if (auto item = PlaylistItem::itemWithMediaFilePath(line))
            items.append(std::move(item));
    }
    addClips(items);
    validateUnvalidatedPlaylistItems();
    return {};
}

// The flags and the four frame values are in the result whatever their value, while texts are
// there only when not empty. "ShowThumbnails" has no space here, unlike the key read from kVNTV2
// files.
QVariantMap PlaylistDocument::settingsDictionary() const
{
    QVariantMap settings{
        {QStringLiteral("Loop"), loop()},
        {QStringLiteral("Chain"), chain()},
        {QStringLiteral("Cue"), cueMode()},
        {QStringLiteral("ShowThumbnails"), showThumbnails()},
    };
    const auto text = [&settings](const char *key, const QString &value) {
        if (!value.isEmpty())
            settings.insert(QLatin1String(key), value);
    };
    text("PlayerName", playerName());
    text("UniqueID", uniqueID());
    text("PlayerUniqueID", playerUniqueID());

    // With no window, or a null first controller, this stays a null rectangle and the four frame
    // keys are written as 0.
    QRectF frame;
    const auto controllers = windowControllers();
    if (!controllers.isEmpty() && controllers.first())
        frame = controllers.first()->windowFrame();
    // QRectF holds doubles; the cast stores a float variant, exact for whole numbers up to
    // 16777216.
    settings.insert(QStringLiteral("WindowFrameOriginX"), float(frame.x()));
    settings.insert(QStringLiteral("WindowFrameOriginY"), float(frame.y()));
    settings.insert(QStringLiteral("WindowFrameSizeWidth"), float(frame.width()));
    settings.insert(QStringLiteral("WindowFrameSizeHeight"), float(frame.height()));
    return settings;
}
