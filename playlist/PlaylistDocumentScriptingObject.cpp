/*
 * Translates string keys and variants from scripts into calls on one shared PlaylistDocument.
 * Values are read through a table of functions, and clips are handed out one at a time in
 * scripting wrappers of their own. Commands try the transport table first, then the edits of the
 * clip list, and fall through to the base class. Clips arrive as property maps and are built into
 * complete items before the document is asked to change. Refusals, including a false from the
 * document's editing methods, go back as errors with a text for the script.
 */
#include "playlist/PlaylistDocumentScriptingObject.h"

#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/PlaylistItemScriptingObject.h"

#include <QHash>

#include <functional>

namespace {

// Commands that edit the clip list and take arguments. Each is matched by hand in
// performScriptingCommand, so a new one needs a branch there as well as a name here.
const QString kSetClips = QStringLiteral("setASClips");
const QString kAddInClips = QStringLiteral("ASAddInClips");
const QString kAddInClipsAtIndex = QStringLiteral("ASAddInClipsAtIndex");
const QString kInsertInClipsAtIndex = QStringLiteral("ASInsertInClipsAtIndex");
const QString kRemoveFromClipsAtIndex = QStringLiteral("ASRemoveFromClipsAtIndex");
const QString kReplaceInClipsAtIndex = QStringLiteral("ASReplaceInClipsAtIndex");

// The media file goes first: setting it clears what belonged to the old
// file, which the points do not.
const QStringList kClipKeysInOrder{QStringLiteral("ASMediaFilePath"), QStringLiteral("ASMediaFileURL"),
                                   QStringLiteral("ASInPointInSeconds"), QStringLiteral("ASOutPointInSeconds")};

platform::Error refused(const QString &text)
{
    return platform::Error(platform::ScriptingObject::kErrorDomain, platform::ScriptingObject::ErrorRefused, text);
}

// Tests the exact type, not whether the value converts. A signed -1 is refused here, where a
// conversion to unsigned would make it 4294967295; a signed 2 or the text "2" is refused as well.
bool isIndex(const QVariant &value)
{
    return value.typeId() == QMetaType::UInt;
}

} // namespace

// Shares ownership, so the document lives at least as long as this object. The methods use the
// pointer without a null test, so it must not be null.
PlaylistDocumentScriptingObject::PlaylistDocumentScriptingObject(std::shared_ptr<PlaylistDocument> document)
    : m_document(std::move(document))
{
}

// Gives either an item with all the given properties set or an error, never a half-filled item.
// Either the media path or the media URL must be among the properties.
platform::Result<std::shared_ptr<PlaylistItem>>
PlaylistDocumentScriptingObject::newClipWithProperties(const QVariantMap &properties)
{
    if (!properties.contains(kClipKeysInOrder.at(0)) && !properties.contains(kClipKeysInOrder.at(1)))
        return refused(QStringLiteral("A new clip needs its media file."));
    // Unknown keys are refused before an item is made, so that a misspelt property is reported
    // instead of silently lost.
    for (auto entry = properties.cbegin(); entry != properties.cend(); ++entry)
        if (!kClipKeysInOrder.contains(entry.key()))
            return refused(QStringLiteral("A new clip has no settable %1.").arg(entry.key()));
    auto item = std::make_shared<PlaylistItem>();
    // The fixed list sets the order, not the map. QVariantMap sorts by key, which would put
    // "ASInPointInSeconds" before "ASMediaFilePath", and setting the file would then clear the in
    // point. If both path and URL are given, the URL is set second.
    for (const QString &key : kClipKeysInOrder) {
        if (!properties.contains(key))
            continue;
        if (const platform::Error error = PlaylistItemScriptingObject::setValueForScriptingKey(*item, key, properties.value(key)))
            return error;
    }
    return item;
}

QVariant PlaylistDocumentScriptingObject::valueForScriptingKey(const QString &key) const
{
    // Built once and shared by all objects of this class, so each function takes the document as
    // an argument instead of capturing one. It holds functions, not results, so each read asks the
    // document anew.
    static const QHash<QString, std::function<QVariant(const PlaylistDocument &)>> values{
        {QStringLiteral("ASIsPlaying"), [](const PlaylistDocument &d) { return QVariant(d.ASIsPlaying()); }},
        {QStringLiteral("ASIsPaused"), [](const PlaylistDocument &d) { return QVariant(d.ASIsPaused()); }},
        {QStringLiteral("ASPlayingClipIndex"), [](const PlaylistDocument &d) { return QVariant(uint(d.ASPlayingClipIndex())); }},
        {QStringLiteral("ASPlaylistDuration"), [](const PlaylistDocument &d) { return QVariant(d.ASPlaylistDuration()); }},
        {QStringLiteral("ASItemDuration"), [](const PlaylistDocument &d) { return QVariant(d.ASItemDuration()); }},
        {QStringLiteral("ASElapsedPlaylistTime"), [](const PlaylistDocument &d) { return QVariant(d.ASElapsedPlaylistTime()); }},
        {QStringLiteral("ASRemainingPlaylistTime"), [](const PlaylistDocument &d) { return QVariant(d.ASRemainingPlaylistTime()); }},
        {QStringLiteral("ASElapsedItemTime"), [](const PlaylistDocument &d) { return QVariant(d.ASElapsedItemTime()); }},
        {QStringLiteral("ASRemainingItemTime"), [](const PlaylistDocument &d) { return QVariant(d.ASRemainingItemTime()); }},
    };
    const auto value = values.constFind(key);
    // An unknown key gives an invalid variant, not an error.
    return value == values.cend() ? QVariant() : (*value)(*m_document);
}

qsizetype PlaylistDocumentScriptingObject::countOfScriptingElements(const QString &elementKey) const
{
    return elementKey == kClipsKey ? m_document->playlistItemsCount() : 0;
}

// Makes a new wrapper on each call, so two requests for the same clip return different objects;
// compare the items, not the wrappers. An unknown element key or a null item gives null.
std::shared_ptr<platform::ScriptingObject> PlaylistDocumentScriptingObject::scriptingElementAtIndex(const QString &elementKey,
                                                                                                   qsizetype index) const
{
    if (elementKey != kClipsKey)
        return nullptr;
    auto item = m_document->playlistItemAtIndex(index);
    return item ? std::make_shared<PlaylistItemScriptingObject>(std::move(item)) : nullptr;
}

// A command that succeeds returns an invalid QVariant inside a good result. The failures raised
// here come back as errors, so callers must test the result and not the value.
platform::Result<QVariant> PlaylistDocumentScriptingObject::performScriptingCommand(const QString &commandKey,
                                                                                    const QVariantList &arguments)
{
    PlaylistDocument &document = *m_document;
    static const QHash<QString, void (PlaylistDocument::*)()> transport{
        {QStringLiteral("ASPushPlay"), &PlaylistDocument::ASPushPlay},
        {QStringLiteral("ASStartPlayback"), &PlaylistDocument::ASStartPlayback},
        {QStringLiteral("ASStopPlayback"), &PlaylistDocument::ASStopPlayback},
        {QStringLiteral("ASPausePlayback"), &PlaylistDocument::ASPausePlayback},
        {QStringLiteral("ASUpdate"), &PlaylistDocument::ASUpdate},
        {QStringLiteral("ASShuffle"), &PlaylistDocument::ASShuffle},
    };
    // Transport commands ignore their arguments and report success even when the document has no
    // window to act on.
    if (const auto command = transport.constFind(commandKey); command != transport.cend()) {
        (document.**command)();
        return QVariant();
    }

    if (commandKey == kSetClips) {
        // The size is tested first because at(0) needs an element to exist. An empty list of clips
        // passes and clears the playlist.
        if (arguments.size() != 1 || arguments.at(0).typeId() != QMetaType::QVariantList)
            return refused(QStringLiteral("SetClips takes a list of clips."));
        // Every clip is made before the list changes, so a refused one
        // leaves the playlist as it was.
        PlaylistDocument::ItemList items;
        for (const QVariant &record : arguments.at(0).toList()) {
            // A record that is not a map converts to an empty one, which newClipWithProperties
            // refuses for lack of a media file.
            auto item = newClipWithProperties(record.toMap());
            if (!item)
                return item.error();
            items.append(*item);
        }
        document.setASClips(items);
        return QVariant();
    }

    if (commandKey == kRemoveFromClipsAtIndex) {
        if (arguments.size() != 1 || !isIndex(arguments.at(0)))
            return refused(QStringLiteral("RemoveClip takes an index."));
        // The document checks the range, counting from 0; false means that the index is at or past
        // the end.
        if (!document.ASRemoveFromClipsAtIndex(arguments.at(0).toUInt()))
            return refused(QStringLiteral("There is no clip at %1.").arg(arguments.at(0).toUInt()));
        return QVariant();
    }

    // Only this command takes one argument. The other three take the clip and then an index, and
    // the checks and calls below depend on this flag to leave the second argument alone.
    const bool atEnd = commandKey == kAddInClips;
    if (atEnd || commandKey == kAddInClipsAtIndex || commandKey == kInsertInClipsAtIndex ||
        commandKey == kReplaceInClipsAtIndex) {
        if (arguments.size() != (atEnd ? 1 : 2) || arguments.at(0).typeId() != QMetaType::QVariantMap ||
            (!atEnd && !isIndex(arguments.at(1))))
            return refused(QStringLiteral("%1 takes a clip%2.").arg(commandKey, atEnd ? QString() : QStringLiteral(" and an index")));
        // The clip is made before the index is checked against the list, so when both are wrong
        // the script hears about the clip.
        auto item = newClipWithProperties(arguments.at(0).toMap());
        if (!item)
            return item.error();
        bool done = false;
        if (atEnd)
            done = document.ASAddInClips(*item);
        else if (commandKey == kReplaceInClipsAtIndex)
            done = document.ASReplaceInClipsAtIndex(*item, arguments.at(1).toUInt());
        else if (commandKey == kAddInClipsAtIndex)
            done = document.ASAddInClipsAtIndex(*item, arguments.at(1).toUInt());
        else
            done = document.ASInsertInClipsAtIndex(*item, arguments.at(1).toUInt());
        // value(1) rather than at(1), since ASAddInClips has no second argument; a missing one
        // reads as 0.
        if (!done)
            return refused(QStringLiteral("The playlist refuses a clip at %1.").arg(arguments.value(1).toUInt()));
        return QVariant();
    }
    return ScriptingObject::performScriptingCommand(commandKey, arguments);
}
