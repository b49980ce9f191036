/*
 * Maps the string keys of the scripting layer onto the AS methods of one PlaylistItem. Reads and
 * commands go straight to the held item. Writes go through a static function that takes any item,
 * so a clip without a scripting object can be filled the same way; the member overload only passes
 * its own item on. A setter's false becomes an error with the refused value in its text, while a
 * command's false is returned as an ordinary result.
 */
#include "playlist/PlaylistItemScriptingObject.h"

#include "playlist/PlaylistItem.h"

#include <QUrl>

namespace {

const QString kName = QStringLiteral("ASName");
const QString kMediaFilePath = QStringLiteral("ASMediaFilePath");
const QString kMediaFileURL = QStringLiteral("ASMediaFileURL");
const QString kIsPlayable = QStringLiteral("ASIsPlayable");
const QString kDuration = QStringLiteral("ASDurationInSeconds");
const QString kInPoint = QStringLiteral("ASInPointInSeconds");
const QString kOutPoint = QStringLiteral("ASOutPointInSeconds");
const QString kPlay = QStringLiteral("ASPlay");
const QString kCue = QStringLiteral("ASCue");

platform::Error refused(const QString &key, const QVariant &value)
{
    return platform::Error(platform::ScriptingObject::kErrorDomain, platform::ScriptingObject::ErrorRefused,
                           QStringLiteral("The clip refuses %1 for %2.").arg(value.toString(), key));
}

} // namespace

// The item must not be null: reads, writes and commands dereference it without a test.
PlaylistItemScriptingObject::PlaylistItemScriptingObject(std::shared_ptr<PlaylistItem> item) : m_item(std::move(item)) {}

QVariant PlaylistItemScriptingObject::valueForScriptingKey(const QString &key) const
{
    if (key == kName)
        return m_item->ASName();
    if (key == kMediaFilePath)
        return m_item->ASMediaFilePath();
    if (key == kMediaFileURL)
        return m_item->ASMediaFileURL();
    if (key == kIsPlayable)
        return m_item->ASIsPlayable();
    if (key == kDuration)
        return m_item->ASDurationInSeconds();
    if (key == kInPoint)
        return m_item->ASInPointInSeconds();
    if (key == kOutPoint)
        return m_item->ASOutPointInSeconds();
    // An invalid variant marks an unknown key, whereas a known key with an empty text still gives
    // a string variant.
    return {};
}

// The value's type is part of the match. The number 5 held as an integer fits no branch for
// ASInPointInSeconds and ends as ErrorUnknownKey, not ErrorRefused. URL text is parsed strictly,
// so a malformed one becomes an invalid URL that the setter refuses.
platform::Error PlaylistItemScriptingObject::setValueForScriptingKey(PlaylistItem &item, const QString &key,
                                                                     const QVariant &value)
{
    bool done = false;
    if (key == kMediaFilePath && value.typeId() == QMetaType::QString)
        done = item.setASMediaFilePath(value.toString());
    else if (key == kMediaFileURL && value.typeId() == QMetaType::QString)
        done = item.setASMediaFileURL(QUrl(value.toString(), QUrl::StrictMode));
    else if (key == kInPoint && value.typeId() == QMetaType::Double)
        done = item.setASInPointInSeconds(value.toDouble());
    else if (key == kOutPoint && value.typeId() == QMetaType::Double)
        done = item.setASOutPointInSeconds(value.toDouble());
    else
        return platform::Error(kErrorDomain, ErrorUnknownKey, QStringLiteral("A clip has no settable %1.").arg(key));
    return done ? platform::Error() : refused(key, value);
}

platform::Error PlaylistItemScriptingObject::setValueForScriptingKey(const QString &key, const QVariant &value)
{
    return setValueForScriptingKey(*m_item, key, value);
}

// Both commands ignore their arguments, and anything else is left to the base class to answer.
platform::Result<QVariant> PlaylistItemScriptingObject::performScriptingCommand(const QString &commandKey,
                                                                                const QVariantList &arguments)
{
    if (commandKey == kPlay)
        return QVariant(m_item->ASPlay());
    if (commandKey == kCue)
        return QVariant(m_item->ASCue());
    return ScriptingObject::performScriptingCommand(commandKey, arguments);
}
