// The XML playlist file: the root "playlistDocument" with its version and
// schema location, the "settings" element, then one "playlistItem" per item.
// A playlist file is outside input: it is parsed with the safe reader (no
// entities, no network, bounded size and depth).

#include "playlist/PlaylistDocument.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaybackServices.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/WindowController.h"
#include "platform/XmlDocument.h"
#include "platform/XmlValue.h"
#include "KVRIOLib/Utilities/GenerateUniqueID.h"
#include "playlist/PlaylistItem.h"

#include <QSet>

#include <cmath>

namespace {

// The standard URI for the xsi prefix. XMLPlaylistData binds the prefix to it on the root, since
// the schema location attribute would otherwise use an undeclared prefix.
const QString kXSINamespace = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");

QString booleanText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Takes "true" in any letter case, or "1". Everything else, such as "yes", " true " with spaces or
// no text, reads as false.
bool readBoolean(const QString &text)
{
    return text.toLower() == QStringLiteral("true") || text == QStringLiteral("1");
}

// Gives a null string for a mode other than 0 or 1. settingsXMLElement then writes no element, so
// a later read leaves that counter alone.
QString counterModeText(int32_t mode)
{
    if (mode == 0)
        return QStringLiteral("item");
    if (mode == 1)
        return QStringLiteral("playlist");
    return QString();
}

// A window coordinate: the platform's number reading ("640px" is 640); a
// value no number can hold reads as 0, like any other unreadable one.
float readCoordinate(const QString &text)
{
    const float value = platform::XmlValue::toFloat(text);
    return std::isfinite(value) ? value : 0.0f;
}

// The inverse of counterModeText, in any letter case. No value is kept apart from 0, because 0 is
// a real mode ("item").
std::optional<int32_t> readCounterMode(const QString &text)
{
    const QString lower = text.toLower();
    if (lower == QStringLiteral("item"))
        return 0;
    if (lower == QStringLiteral("playlist"))
        return 1;
    return std::nullopt;
}

} // namespace

// The element names must stay the same as those setSettingsWithXMLElement looks up, or a saved
// setting is silently skipped on reading.
platform::XmlElement PlaylistDocument::settingsXMLElement() const
{
    platform::XmlElement settings(QStringLiteral("settings"));
    settings.appendChild(QStringLiteral("loop"), booleanText(loop()));
    settings.appendChild(QStringLiteral("chain"), booleanText(chain()));
    settings.appendChild(QStringLiteral("cue"), booleanText(cueMode()));
    settings.appendChild(QStringLiteral("showThumbnails"), booleanText(showThumbnails()));
    settings.appendChild(QStringLiteral("uniqueID"), uniqueID());
    settings.appendChild(platform::XmlElement(QStringLiteral("playerUniqueID"), playerUniqueID()));
    if (const QString left = counterModeText(leftCounterMode()); !left.isEmpty())
        settings.appendChild(QStringLiteral("leftCounterMode"), left);
    if (const QString right = counterModeText(rightCounterMode()); !right.isEmpty())
        settings.appendChild(QStringLiteral("rightCounterMode"), right);

    QRectF frame;
    // Without a window the frame stays all zeros and is still written. The reader turns it down,
    // as a width of 0 is not above 20.
    const auto controllers = windowControllers();
    if (!controllers.isEmpty() && controllers.first())
        frame = controllers.first()->windowFrame();
    platform::XmlElement rectangle(QStringLiteral("windowRectangle"));
    // asprintf always writes a decimal point, whatever the user's locale, so the number reads back
    // anywhere: 640.27 becomes "640.3".
    rectangle.setAttribute(QStringLiteral("x"), QString::asprintf("%.1f", frame.x()));
    rectangle.setAttribute(QStringLiteral("y"), QString::asprintf("%.1f", frame.y()));
    rectangle.setAttribute(QStringLiteral("width"), QString::asprintf("%.1f", frame.width()));
    rectangle.setAttribute(QStringLiteral("height"), QString::asprintf("%.1f", frame.height()));
    settings.appendChild(rectangle);
    return settings;
}

platform::Result<QByteArray> PlaylistDocument::XMLPlaylistData() const
{
    platform::XmlElement root(QStringLiteral("playlistDocument"));
    // Written as major.minor because itemsFromVNTV3RootElement splits it at the dot and hands both
    // numbers to each item.
    root.setAttribute(QStringLiteral("version"),
                      QStringLiteral("%1.%2").arg(documentFormatMajorVersion).arg(documentFormatMinorVersion));
    root.setAttribute(QStringLiteral("xmlns:xsi"), kXSINamespace);
    root.setAttribute(QStringLiteral("xsi:noNamespaceSchemaLocation"), kXMLSchemaLocation);
    root.appendChild(settingsXMLElement());
    {
        // Held while every item writes itself, so the list cannot change halfway. XMLElement must
        // therefore not wait for a thread that needs this mutex. The lock is released before the
        // document is turned into bytes.
        std::lock_guard lock(m_itemsMutex);
        for (const auto &item : std::as_const(m_playlistItems))
            root.appendChild(item->XMLElement());
    }
    return platform::XmlDocument(root).toData();
}

// A setting whose element is absent keeps the document's present value.
void PlaylistDocument::setSettingsWithXMLElement(const platform::XmlElement &settings)
{
    // Only the first child of a given name counts; repeated ones are ignored.
    auto first = [&settings](const char *name) { return settings.firstChildElement(QString::fromLatin1(name)); };
    if (const auto e = first("loop"); !e.isNull())
        setLoop(readBoolean(e.text()));
    if (const auto e = first("chain"); !e.isNull())
        setChain(readBoolean(e.text()));
    if (const auto e = first("cue"); !e.isNull())
        setCueMode(readBoolean(e.text()));
    if (const auto e = first("showThumbnails"); !e.isNull())
        setShowThumbnails(readBoolean(e.text()));
    if (const auto e = first("uniqueID"); !e.isNull())
        setUniqueID(e.text());
    // A null text is swapped for a literal, so the setter never gets a null string from here.
    if (const auto e = first("playerUniqueID"); !e.isNull())
        setPlayerUniqueID(e.text().isNull() ? QStringLiteral("") : e.text());
    if (const auto e = first("leftCounterMode"); !e.isNull()) {
        // An unknown word leaves the mode as it is instead of resetting it to 0.
        if (const auto mode = readCounterMode(e.text()))
            setLeftCounterMode(*mode);
    }
    if (const auto e = first("rightCounterMode"); !e.isNull()) {
        if (const auto mode = readCounterMode(e.text()))
            setRightCounterMode(*mode);
    }
    if (const auto e = first("windowRectangle"); !e.isNull()) {
        const float x = readCoordinate(e.attribute(QStringLiteral("x")));
        const float y = readCoordinate(e.attribute(QStringLiteral("y")));
        const float width = readCoordinate(e.attribute(QStringLiteral("width")));
        const float height = readCoordinate(e.attribute(QStringLiteral("height")));
        // A missing or unreadable number was read as 0, so a rectangle without y, width or height
        // is dropped whole. x is not tested: x -300, y 40, 800 by 600 is accepted, as a window may
        // lie on a screen to the left.
        if (width > 20 && y > 0 && height > 20)
            setRestoredWindowFrame(QRectF(x, y, width, height));
    }
}

// Builds the list without touching the document's own items; readFromVNTV3Data adds the result.
PlaylistDocument::ItemList PlaylistDocument::itemsFromVNTV3RootElement(const platform::XmlElement &root) const
{
    const QList<platform::XmlElement> elements = root.childElements(QStringLiteral("playlistItem"));
    PlaybackServices *services = PlaybackServices::shared();
    PlaybackController *player = services ? services->videoPlayer() : nullptr;
    // Without services, a player or a selected device there is no output rate to compare with, and
    // the frame rate test below is skipped.
    const bool hasOutput = player && player->hasSelectedOutputDevice();

    int32_t major = 0;
    int32_t minor = 0;
    const QStringList parts = root.attribute(QStringLiteral("version")).split(QLatin1Char('.'));
    // "3.1" gives 3 and 1. A missing version, or one without a dot, leaves 0 and 0, and a part
    // that is no number also reads as 0.
    if (parts.size() >= 2) {
        major = parts.at(0).toInt();
        minor = parts.at(1).toInt();
    }

    ItemList items;
    items.reserve(elements.size());
    QSet<QString> identities;
    identities.reserve(elements.size());
    for (const auto &element : elements) {
        auto item = PlaylistItem::itemWithXMLElement(element, major, minor);
        // An element that yields no item is skipped, so the list can be shorter than the elements.
        if (!item)
            continue;
        // The first holder keeps its ID and later ones get a new one: A, A, B becomes A, new, B.
        // It is a loop so that the fresh ID is checked too.
        while (identities.contains(item->uniqueID())) {
            const QString fresh = GenerateUniqueID::generateUniqueID();
            KVRLogController::logMessage(QStringLiteral("'%1' - '%2' - Duplicate UID - Modified to %3")
                                             .arg(displayName(), item->displayName(), fresh),
                                         displayName(), 1, false);
            item->setUniqueID(fresh);
        }
        identities.insert(item->uniqueID());

        const int32_t status = item->validationStatus();
        // A stored failure may be out of date, for instance when a missing file is back. The item
        // goes back to unvalidated before readFromVNTV3Data asks for validation.
        if (status == PlaylistItem::ValidationStatusInvalid || status == PlaylistItem::ValidationStatusOffline) {
            item->setValidationStatus(PlaylistItem::ValidationStatusNotYetValidated);
            item->setValidationErrorReason(PlaylistItem::ValidationReasonNone);
        } else if (status == PlaylistItem::ValidationStatusValid && hasOutput && !item->isStillImage() &&
                   !item->isSoundFile() && !itemFramesPerSecondIsMultipleOfOutput(item)) {
            // Only the reason changes. The status stays valid, so isPlayable still returns true
            // for the item.
            item->setValidationErrorReason(PlaylistItem::ValidationReasonIncorrectFrameRate);
        }
        items.append(std::move(item));
    }
    return items;
}

// A parse error or a missing root returns before anything is changed, so the document keeps its
// settings and clips. A default Error means success.
platform::Error PlaylistDocument::readFromVNTV3Data(const QByteArray &data)
{
    // Playlist files carry no document type declaration. One that does may
    // declare entities that would blank or fill fields: the parser refuses
    // it, in whatever encoding the file is written.
    platform::XmlReadOptions options;
    options.refuseDocumentType = true;
    const auto parsed = platform::XmlDocument::fromData(data, options);
    // Tested ahead of the general error below, to give this case its own code and message.
    if (!parsed && parsed.error().code() == platform::XmlError::DocumentType)
        return platform::Error(QStringLiteral("PlaylistDocument"), 2,
                               QStringLiteral("The playlist file declares a document type, which playlist files never do."));
    if (!parsed)
        return parsed.error();
    const platform::XmlElement root = parsed.value().rootElement();
    if (root.isNull())
        return platform::Error(QStringLiteral("PlaylistDocument"), 1, QStringLiteral("The playlist file has no root element."));

    if (const auto settings = root.firstChildElement(QStringLiteral("settings")); !settings.isNull())
        setSettingsWithXMLElement(settings);
    // The old clips go first, and validation runs once the new ones are in the list.
    removeAllClips();
    addClips(itemsFromVNTV3RootElement(root));
    validateUnvalidatedPlaylistItems();
    // Comes last because it recalculates the start times of the clips just added.
    if (PlaybackServices *services = PlaybackServices::shared())
        applyStartDateInformationFromTools(services->lastOpenedPlaylistWithVNTTInfo());
    return {};
}

void PlaylistDocument::applyStartDateInformationFromTools(const QVariantMap &information)
{
    const QString path = information.value(QStringLiteral("PlaylistFileURLPath")).toString();
    // The information may belong to another playlist. It is used only if its path equals this
    // document's file exactly; a document without a file never matches.
    if (path.isEmpty() || fileURL().isEmpty() || path != fileURL().toLocalFile())
        return;
    // The offset must be set before the items' absolute start times are worked out from it.
    setStartTimeOffsetWithStartDate(
        platform::DistributedNotificationCenter::dateValue(information.value(QStringLiteral("StartDateTime"))));
    updatePlaylistItemsAbsoluteStartTimes();
}
