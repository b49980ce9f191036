/*
 * Holds an ordered list of playlist items with its settings and keeps them in step with one
 * playlist window, the undo manager and the file formats. Edits run on the main thread: they check
 * their indexes, register the reverse edit, change the list under m_itemsMutex and then tell the
 * window with the lock released. Reads take the same lock briefly and hand out copies or shared
 * pointers. Settings announce themselves through willChange and didChange and are read back by key
 * in valueForKey. Loading and saving look up a reader or writer by type name in a process-wide
 * table and fall back to the base Document when there is none.
 */
#include "playlist/PlaylistDocument.h"

#include "KVRIOLib/Utilities/GenerateUniqueID.h"
#include "playlist/PlaylistItem.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/DocumentController.h"
#include "platform/UndoManager.h"
#include "playlist/PlaylistWindowControllerInterface.h"

#include <QCoreApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <random>

Q_LOGGING_CATEGORY(lcPlaylistDocument, "vantelo.playlist.document")

namespace {

const QString kLoopKey = QStringLiteral("loop");
const QString kChainKey = QStringLiteral("chain");
const QString kCueModeKey = QStringLiteral("cueMode");
const QString kIsUsedByTheSchedulerKey = QStringLiteral("isUsedByTheScheduler");
const QString kShowThumbnailsKey = QStringLiteral("showThumbnails");
const QString kPlayerNameKey = QStringLiteral("playerName");
const QString kUniqueIDKey = QStringLiteral("uniqueID");
const QString kPlayerUniqueIDKey = QStringLiteral("playerUniqueID");
const QString kLeftCounterModeKey = QStringLiteral("leftCounterMode");
const QString kRightCounterModeKey = QStringLiteral("rightCounterMode");
const QString kDetailsLevelKey = QStringLiteral("detailsLevel");
const QString kStartTimeOffsetKey = QStringLiteral("startTimeOffset");
const QString kPlaylistDurationKey = QStringLiteral("playlistDurationInSeconds");

// Built at first use, so a registration made during static initialisation does not depend on the
// order of translation units. The table has no lock: registering and removing assert the main
// thread instead.
QHash<QString, PlaylistDocument::FileFormat> &fileFormats()
{
    static QHash<QString, PlaylistDocument::FileFormat> formats;
    return formats;
}

// Empty until setWindowControllerFactory is called; makeWindowControllers then logs a warning and
// leaves the document without a window.
PlaylistDocument::WindowControllerFactory &windowControllerFactory()
{
    static PlaylistDocument::WindowControllerFactory factory;
    return factory;
}

} // namespace

// --- Types and formats --------------------------------------------------------

QList<platform::DocumentType> PlaylistDocument::documentTypes()
{
    // Documents are made as shared pointers because insertClips calls sharedFromThis to link each
    // item back to its document, which needs an owning shared_ptr.
    const auto make = [] { return std::static_pointer_cast<platform::Document>(std::make_shared<PlaylistDocument>()); };
    return {
        {kXMLPlaylistDocumentType, {QStringLiteral("xpls")}, false, true, make},
        {kPlaylistDocumentType, {QStringLiteral("vpls")}, false, false, make},
        {kASCIIPlaylistDocumentType, {}, false, false, make},
    };
}

// Returns the format that was registered for the type before, or nothing, so a caller can put it
// back later. The old value is copied out before insert overwrites it.
std::optional<PlaylistDocument::FileFormat> PlaylistDocument::registerFileFormat(const QString &type,
                                                                                const FileFormat &format)
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::registerFileFormat", "main thread only");
    std::optional<FileFormat> replaced;
    const auto found = fileFormats().constFind(type);
    if (found != fileFormats().constEnd())
        replaced = *found;
    fileFormats().insert(type, format);
    return replaced;
}

// Removing the XML format does not last: the next document constructed on the main thread finds it
// absent and registers it again. The other two types stay removed for as long as the XML format is
// registered, because that registration returns early.
void PlaylistDocument::removeFileFormat(const QString &type)
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::removeFileFormat", "main thread only");
    fileFormats().remove(type);
}

// Runs from every constructor on the main thread, so it must be cheap and repeatable: the presence
// of the XML type marks the work as done. A format registered earlier for one of the two other
// types is kept, not replaced.
void PlaylistDocument::registerXMLPlaylistFileFormat()
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::registerXMLPlaylistFileFormat", "main thread only");
    if (fileFormats().contains(kXMLPlaylistDocumentType))
        return;
    FileFormat format;
    format.read = [](PlaylistDocument &document, const QByteArray &data) { return document.readFromVNTV3Data(data); };
    format.write = [](const PlaylistDocument &document) { return document.XMLPlaylistData(); };
    fileFormats().insert(kXMLPlaylistDocumentType, format);
    // These two types get a reader and an empty writer. An empty writer makes dataOfType hand the
    // request to the base class, so this class never produces data in them with these
    // registrations.
    if (!fileFormats().contains(kPlaylistDocumentType))
        fileFormats().insert(kPlaylistDocumentType,
                             {[](PlaylistDocument &document, const QByteArray &data) {
                                  return document.readFromPropertyListPlaylistData(data);
                              },
                              {}});
    if (!fileFormats().contains(kASCIIPlaylistDocumentType))
        fileFormats().insert(kASCIIPlaylistDocumentType,
                             {[](PlaylistDocument &document, const QByteArray &data) {
                                  return document.readFromASCIIPlaylistData(data);
                              },
                              {}});
}

void PlaylistDocument::setWindowControllerFactory(WindowControllerFactory factory)
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::setWindowControllerFactory", "main thread only");
    windowControllerFactory() = std::move(factory);
}

// Without an application object there is no thread to compare with, so any thread counts as the
// main one. This keeps the assertions quiet in programs that run without a QCoreApplication.
bool PlaylistDocument::onMainThread()
{
    return !QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread();
}

// --- Life ---------------------------------------------------------------------

PlaylistDocument::PlaylistDocument() : m_uniqueID(GenerateUniqueID::generateUniqueID()), m_playerName(QStringLiteral(""))
{
    // The format table is not locked, so a document built on another thread leaves it alone and
    // relies on a registration made on the main thread.
    if (onMainThread())
        registerXMLPlaylistFileFormat();
    const platform::Defaults &defaults = platform::Defaults::standard();
    // Start values are written straight to the members, with no willChange or didChange, as
    // nothing can observe the object while it is being constructed.
    m_loop = defaults.boolForKey(QStringLiteral("LoopByDefault"));
    m_chain = defaults.boolForKey(QStringLiteral("ChainByDefault"));
    m_cueMode = defaults.boolForKey(QStringLiteral("CueByDefault"));
    m_showThumbnails = defaults.boolForKey(QStringLiteral("ShowThumbnails"));
}

PlaylistDocument::~PlaylistDocument()
{
    // Items are shared and can outlive the document, for example in a list returned by
    // playlistItems, so their link back is cleared before the list lets go of them.
    std::lock_guard lock(m_itemsMutex);
    for (const auto &item : std::as_const(m_playlistItems))
        item->setDocument({});
    m_playlistItems.clear();
}

std::shared_ptr<PlaylistDocument> PlaylistDocument::sharedFromThis()
{
    return std::static_pointer_cast<PlaylistDocument>(shared_from_this());
}

QVariant PlaylistDocument::valueForKey(const QString &key) const
{
    if (key == kLoopKey)
        return loop();
    if (key == kChainKey)
        return chain();
    if (key == kCueModeKey)
        return cueMode();
    if (key == kIsUsedByTheSchedulerKey)
        return isUsedByTheScheduler();
    if (key == kShowThumbnailsKey)
        return showThumbnails();
    if (key == kPlayerNameKey)
        return playerName();
    if (key == kUniqueIDKey)
        return uniqueID();
    if (key == kPlayerUniqueIDKey)
        return playerUniqueID();
    if (key == kLeftCounterModeKey)
        return leftCounterMode();
    if (key == kRightCounterModeKey)
        return rightCounterMode();
    // The explicit fromValue is needed where uint64_t is unsigned long: QVariant has no
    // constructor for that type and a plain conversion would be ambiguous.
    if (key == kDetailsLevelKey)
        return QVariant::fromValue(detailsLevel());
    if (key == kStartTimeOffsetKey)
        return startTimeOffset();
    if (key == kPlaylistDurationKey)
        return playlistDurationInSeconds();
    // Keys not handled above belong to the base class, so a new setting that is to be read by key
    // needs its own branch before this line.
    return Document::valueForKey(key);
}

// --- List access --------------------------------------------------------------

PlaylistDocument::ItemList PlaylistDocument::playlistItems() const
{
    // Callers can walk the returned list without the lock and do not see later insertions or
    // removals. The items themselves are shared, so changes to an item do show.
    std::lock_guard lock(m_itemsMutex);
    ItemList snapshot = m_playlistItems;
    snapshot.detach(); // the copy must not share storage that the next edit changes
    return snapshot;
}

std::shared_ptr<PlaylistItem> PlaylistDocument::playlistItemAtIndex(qsizetype index) const
{
    std::lock_guard lock(m_itemsMutex);
    // An index out of range gives null instead of an error, so callers have to test the result.
    return index >= 0 && index < m_playlistItems.size() ? m_playlistItems.at(index) : nullptr;
}

PlaylistDocument::ItemList PlaylistDocument::playlistItemsAtIndexes(const platform::IndexSet &indexes) const
{
    std::lock_guard lock(m_itemsMutex);
    ItemList items;
    // Indexes past the end are skipped, so the result can be shorter than the set: in a list of 3
    // items, the indexes 1 and 5 give one item. Positions in the result must not be matched
    // blindly with positions in the set.
    for (qsizetype index : indexes)
        if (index < m_playlistItems.size())
            items.append(m_playlistItems.at(index));
    return items;
}

qsizetype PlaylistDocument::playlistItemsCount() const
{
    std::lock_guard lock(m_itemsMutex);
    return m_playlistItems.size();
}

// The caller must already hold m_itemsMutex, as removeClipsAtIndexes does while it collects the
// items. Items are compared by address, not by content or uniqueID, and the first match wins; a
// null item gives kNotFound.
qsizetype PlaylistDocument::indexOfLocked(const PlaylistItem *item) const
{
    if (!item)
        return kNotFound;
    for (qsizetype i = 0; i < m_playlistItems.size(); ++i)
        if (m_playlistItems.at(i).get() == item)
            return i;
    return kNotFound;
}

qsizetype PlaylistDocument::indexOfPlaylistItem(const PlaylistItem *item) const
{
    std::lock_guard lock(m_itemsMutex);
    return indexOfLocked(item);
}

qsizetype PlaylistDocument::indexOfPlaylistItem(const std::shared_ptr<PlaylistItem> &item) const
{
    return indexOfPlaylistItem(item.get());
}

// --- Window -------------------------------------------------------------------

std::shared_ptr<PlaylistWindowControllerInterface> PlaylistDocument::playlistWindowController() const
{
    // Only the first controller is looked at. If it is not a playlist window the cast gives null,
    // exactly as when there is no window, so every caller has to handle null.
    const auto controllers = windowControllers();
    if (controllers.isEmpty())
        return nullptr;
    return std::dynamic_pointer_cast<PlaylistWindowControllerInterface>(controllers.first());
}

qsizetype PlaylistDocument::indexOfPlayingItem() const
{
    const auto window = playlistWindowController();
    if (!window)
        return kNotFound;
    // When nothing plays, the null clip ends as kNotFound, and so does a clip that is not in this
    // list.
    return indexOfPlaylistItem(window->currentlyPlayingClip());
}

bool PlaylistDocument::isPlaying() const
{
    const auto window = playlistWindowController();
    if (!window)
        return false;
    // Paused and holding the first frame count as playing, since a clip is still on the output
    // then. readFromData and canClose depend on this: a paused playlist is neither reloaded from
    // its file nor closed without a question.
    const KVREnginePlaybackStatus status = window->playbackStatus();
    return status == KVREnginePlaybackStatusPlaying || status == KVREnginePlaybackStatusPaused
           || status == KVREnginePlaybackStatusHoldFirstFrame;
}

// --- Edits --------------------------------------------------------------------

void PlaylistDocument::nameUndoAction(const QString &defaultName)
{
    // While an undo runs, the reverse edit comes through here as well and must not rename the
    // action. Otherwise a name set in m_currentOperationName for a larger operation wins over the
    // edit's own name.
    platform::UndoManager &undo = undoManager();
    if (undo.isUndoing())
        return;
    undo.setActionName(m_currentOperationName.isEmpty() ? defaultName : m_currentOperationName);
}

void PlaylistDocument::insertClips(const ItemList &items, const platform::IndexSet &indexes,
                                   const std::optional<platform::IndexSet> &selectedRows, bool reload)
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::insertClips", "edits happen on the main thread");
    if (indexes.isEmpty())
        return;
    // The whole insertion is refused on a count mismatch or a null item, before anything is
    // registered for undo or changed. The rest of the class calls methods on list entries without
    // testing them for null.
    if (items.size() != indexes.count()
        || std::any_of(items.cbegin(), items.cend(), [](const auto &item) { return !item; })) {
        qCWarning(lcPlaylistDocument).noquote() << "insertion of" << items.size() << "items at" << indexes.toString()
                                                << "refused: one item per index is needed";
        return;
    }
    {
        // Each index is counted in the list as it becomes, so the n-th
        // (ascending) index may be at most the count plus n.
        std::lock_guard lock(m_itemsMutex);
        qsizetype n = 0;
        for (qsizetype index : indexes) {
            // With 3 items in the list, the indexes 1 and 4 pass: 1 is at most 3 + 0 and 4 is at
            // most 3 + 1. The indexes 1 and 5 are refused, because 5 is more than 4.
            if (index > m_playlistItems.size() + n) {
                qCWarning(lcPlaylistDocument).noquote() << "insertion at" << indexes.toString() << "refused: the list has"
                                                        << m_playlistItems.size() << "items";
                return;
            }
            ++n;
        }
    }

    // Registered only after the checks, so a refused insertion leaves no undo step. The same
    // indexes serve for the removal because they are positions in the finished list.
    undoManager().registerUndo(this, [this, indexes, selectedRows] { removeClipsAtIndexes(indexes, selectedRows, true); });
    nameUndoAction(kAddActionName);

    // Items get a weak pointer: the document already owns them, and a strong one would make a
    // cycle that keeps both alive.
    const std::weak_ptr<PlaylistDocument> self = sharedFromThis();
    {
        std::lock_guard lock(m_itemsMutex);
        // Ascending order is what makes the indexes come true. Inserting X and Y at 1 and 4 into A
        // B C gives A X B C and then A X B C Y.
        qsizetype n = 0;
        for (qsizetype index : indexes)
            m_playlistItems.insert(index, items.at(n++));
        for (const auto &item : items)
            item->setDocument(self);
    }

    const auto window = playlistWindowController();
    // Callers that make several edits, such as replaceClipAtIndex, pass false and refresh the
    // start times and the window once at the end.
    if (reload) {
        updatePlaylistItemsRelativeStartTimes();
        if (window)
            window->playlistDidChangeForItem(nullptr, PlaylistWindowControllerInterface::ChangeTypeWholeList);
    }
    updateItemsAlreadyPlayedStatus();
    // No value leaves the window's selection as it is, while an empty set is passed on as a
    // selection of no rows.
    if (selectedRows && window)
        window->selectRowsAtIndexes(*selectedRows);
}

void PlaylistDocument::removeClipsAtIndexes(const platform::IndexSet &indexes,
                                            const std::optional<platform::IndexSet> &selectedRows, bool reload)
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::removeClipsAtIndexes", "edits happen on the main thread");
    if (indexes.isEmpty())
        return;
    const auto window = playlistWindowController();
    // Asked before the lock is taken: the window is not talked to under it.
    const std::shared_ptr<PlaylistItem> playing = window ? window->currentlyPlayingClip() : nullptr;

    ItemList removed;
    qsizetype playingIndex = kNotFound;
    {
        std::lock_guard lock(m_itemsMutex);
        // The set is ascending, so testing its last index covers the upper bound of all of them.
        // One index too high refuses the whole removal, and nothing is registered or changed.
        if (indexes.last() >= m_playlistItems.size()) {
            qCWarning(lcPlaylistDocument).noquote() << "removal of" << indexes.toString() << "refused: the list has"
                                                    << m_playlistItems.size() << "items";
            return;
        }
        for (qsizetype index : indexes)
            removed.append(m_playlistItems.at(index));
        playingIndex = indexOfLocked(playing.get());
    }

    // The closure owns the removed items, which keeps them alive for the undo. Taking 1 and 3 from
    // A B C D E leaves A C E; putting B back at 1 and D at 3 restores the first order.
    undoManager().registerUndo(this, [this, removed, indexes, selectedRows] {
        insertClips(removed, indexes, selectedRows, true);
    });
    nameUndoAction(kDeleteActionName);

    // Stopping waits for the player's queue, which may be waiting for the
    // list lock: the lock is not held here.
    if (window && playingIndex != kNotFound && indexes.contains(playingIndex)) {
        window->stopPlaybackButtonPushed();
        // The window must not go on naming a clip that is about to leave the list, since
        // indexOfPlayingItem starts from that pointer.
        window->setCurrentlyPlayingClip(nullptr);
    }

    {
        std::lock_guard lock(m_itemsMutex);
        for (const auto &item : std::as_const(removed))
            item->setDocument({});
        // The lock was released while playback stopped, so the indexes are checked again. The size
        // comes first: if the list has shrunk below the last index, the loop that reads by index
        // is skipped.
        bool unchanged = indexes.last() < m_playlistItems.size();
        if (unchanged) {
            qsizetype n = 0;
            for (qsizetype index : indexes)
                unchanged = unchanged && m_playlistItems.at(index) == removed.at(n++);
        }
        if (unchanged) {
            for (auto index = indexes.toList().crbegin(); index != indexes.toList().crend(); ++index)
                m_playlistItems.removeAt(*index);
        } else {
            // The window changed the list while it stopped: the items go,
            // wherever they are now.
            qCWarning(lcPlaylistDocument) << "the list changed while playback stopped; removing the items where they are";
            // removeOne takes out at most one entry for each item and does nothing for an item
            // that has already gone.
            for (const auto &item : std::as_const(removed))
                m_playlistItems.removeOne(item);
        }
    }

    if (reload) {
        updatePlaylistItemsRelativeStartTimes();
        if (window)
            window->playlistDidChangeForItem(nullptr, PlaylistWindowControllerInterface::ChangeTypeWholeList);
    }
    if (window) {
        window->reloadDurationAndInOutPoints();
        if (selectedRows)
            window->selectRowsAtIndexes(*selectedRows);
    }
}

// Replaces by removing and inserting at the same index, after copying the settings that belong to
// the slot from the old item to the new one. A null item or an index out of range changes nothing.
void PlaylistDocument::replaceClipAtIndex(int32_t index, const std::shared_ptr<PlaylistItem> &item)
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::replaceClipAtIndex", "edits happen on the main thread");
    if (!item)
        return;
    std::shared_ptr<PlaylistItem> old;
    {
        std::lock_guard lock(m_itemsMutex);
        if (index < 0 || index >= m_playlistItems.size())
            return;
        old = m_playlistItems.at(index);
    }

    undoManager().registerUndo(this, [this, index, old] { replaceClipAtIndex(index, old); });

    const auto window = playlistWindowController();
    if (window && window->currentlyPlayingClip() == old)
        window->stopPlaybackButtonPushed();

    validatePlaylistItem(item);

    // These values stay with the place in the list, so what the new item brought along for them is
    // overwritten: a MIDI note that starts the old clip will start its replacement.
    item->setInputMIDIChannel(old->inputMIDIChannel());
    item->setInputMIDINote(old->inputMIDINote());
    item->setOutputMIDIChannel(old->outputMIDIChannel());
    item->setOutputMIDINote(old->outputMIDINote());
    item->setLogoIsEnabled(old->logoIsEnabled());
    item->setLogoFilename(old->logoFilename());
    item->setAudioVolume(old->audioVolume());
    item->setPlaybackMode(old->playbackMode());
    item->setResizeMode(old->resizeMode());

    const platform::IndexSet at(index);
    removeClipsAtIndexes(at, platform::IndexSet(), false);
    insertClips({item}, at, platform::IndexSet(), false);
    // Must follow the two calls above, which name the action as a deletion and then as an
    // addition; the last name set is the one that stays.
    nameUndoAction(kReplaceActionName);

    updatePlaylistItemsRelativeStartTimes();
    if (window)
        window->playlistDidChangeForItem(nullptr, PlaylistWindowControllerInterface::ChangeTypeWholeList);
    updateItemsAlreadyPlayedStatus();
}

void PlaylistDocument::addClips(const ItemList &items)
{
    // Only the main thread changes the list, so the count stays true; the
    // lock is not held over the insertion, which talks to the window.
    insertClips(items, platform::IndexSet::range(playlistItemsCount(), items.size()), platform::IndexSet(), false);
}

void PlaylistDocument::removeAllClips()
{
    // On an empty list the range has no indexes and the removal returns at once, without an undo
    // step.
    qsizetype count = 0;
    {
        std::lock_guard lock(m_itemsMutex);
        count = m_playlistItems.size();
    }
    // Not under the lock: the removal may stop playback through the window.
    removeClipsAtIndexes(platform::IndexSet::range(0, count), platform::IndexSet(), false);
}

void PlaylistDocument::randomize()
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::randomize", "edits happen on the main thread");
    {
        // Seeded from the system's entropy once per thread, not from the time
        // of day; std::shuffle gives every order the same chance.
        thread_local std::mt19937_64 generator{[] {
            std::random_device device;
            std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
            return std::mt19937_64(seed);
        }()};
        std::lock_guard lock(m_itemsMutex);
        std::shuffle(m_playlistItems.begin(), m_playlistItems.end(), generator);
    }
    // A shuffle registers no undo step here, so the document is marked as changed directly.
    updateChangeCount(ChangeType::Done);
    // The start times belong to positions; they follow the new order.
    updatePlaylistItemsRelativeStartTimes();
    updateItemsAlreadyPlayedStatus();
}

// --- Settings -----------------------------------------------------------------

void PlaylistDocument::setAtomicFlag(const QString &key, std::atomic<bool> &flag, bool value)
{
    // Observers are told before and after the store, even when the value stays the same. Relaxed
    // order makes the flag itself safe to read on another thread but promises nothing about other
    // data written near it.
    willChange(key);
    flag.store(value, std::memory_order_relaxed);
    didChange(key);
}

void PlaylistDocument::setLoop(bool loop)
{
    setAtomicFlag(kLoopKey, m_loop, loop);
}

void PlaylistDocument::setChain(bool chain)
{
    // Unlike the other flags, an unchanged value returns early, which spares observers a notice
    // and the list a pass over the already-played status.
    if (chain == this->chain())
        return;
    setAtomicFlag(kChainKey, m_chain, chain);
    updateItemsAlreadyPlayedStatus();
}

void PlaylistDocument::setCueMode(bool cueMode)
{
    setAtomicFlag(kCueModeKey, m_cueMode, cueMode);
}

void PlaylistDocument::setIsUsedByTheScheduler(bool used)
{
    setAtomicFlag(kIsUsedByTheSchedulerKey, m_isUsedByTheScheduler, used);
}

void PlaylistDocument::setShowThumbnails(bool show)
{
    setValueAndNotify(kShowThumbnailsKey, m_showThumbnails, show);
}

QString PlaylistDocument::playerName() const
{
    std::lock_guard lock(m_textsMutex);
    return m_playerName;
}

void PlaylistDocument::setPlayerName(const QString &name)
{
    // The lock covers the assignment alone. Observers called by willChange and didChange may read
    // playerName, which takes the same lock, so the notices have to stay outside it. The other
    // text setters follow the same pattern.
    willChange(kPlayerNameKey);
    {
        std::lock_guard lock(m_textsMutex);
        m_playerName = name;
    }
    didChange(kPlayerNameKey);
}

QString PlaylistDocument::uniqueID() const
{
    std::lock_guard lock(m_textsMutex);
    return m_uniqueID;
}

void PlaylistDocument::setUniqueID(const QString &uniqueID)
{
    willChange(kUniqueIDKey);
    {
        std::lock_guard lock(m_textsMutex);
        m_uniqueID = uniqueID;
    }
    didChange(kUniqueIDKey);
}

QString PlaylistDocument::playerUniqueID() const
{
    std::lock_guard lock(m_textsMutex);
    return m_playerUniqueID;
}

void PlaylistDocument::setPlayerUniqueID(const QString &uniqueID)
{
    willChange(kPlayerUniqueIDKey);
    {
        std::lock_guard lock(m_textsMutex);
        m_playerUniqueID = uniqueID;
    }
    didChange(kPlayerUniqueIDKey);
}

void PlaylistDocument::setLeftCounterMode(int32_t mode)
{
    setValueAndNotify(kLeftCounterModeKey, m_leftCounterMode, mode);
}

void PlaylistDocument::setRightCounterMode(int32_t mode)
{
    setValueAndNotify(kRightCounterModeKey, m_rightCounterMode, mode);
}

void PlaylistDocument::setDetailsLevel(uint64_t level)
{
    setValueAndNotify(kDetailsLevelKey, m_detailsLevel, level);
}

void PlaylistDocument::setStartTimeOffset(double seconds)
{
    setValueAndNotify(kStartTimeOffsetKey, m_startTimeOffset, seconds);
}

// --- Document framework -------------------------------------------------------

void PlaylistDocument::makeWindowControllers()
{
    Q_ASSERT_X(onMainThread(), "PlaylistDocument::makeWindowControllers", "main thread only");
    if (playlistWindowController())
        return; // exactly one window
    const WindowControllerFactory &factory = windowControllerFactory();
    std::shared_ptr<PlaylistWindowControllerInterface> window = factory ? factory() : nullptr;
    if (!window) {
        qCWarning(lcPlaylistDocument).noquote() << "no playlist window could be made for" << displayName();
        return;
    }
    // Added before anything else is done with it, because playlistWindowController finds the
    // window only among the document's controllers.
    addWindowController(window);
    // A restored frame 10 wide or less, such as an empty one, counts as none and the window keeps
    // its own. The frame is set before showWindow, so the window does not appear in one place and
    // then jump.
    if (m_restoredWindowFrame.width() > 10)
        window->setWindowFrame(m_restoredWindowFrame, false);
    window->showWindow();
    updatePlaylistItemsRelativeStartTimes();
    window->reloadDurationAndInOutPoints();
    window->reloadClipTableView();
}

platform::Error PlaylistDocument::readFromData(const QByteArray &data, const QString &type)
{
    if (isPlaying()) {
        // The playlist on air is not replaced under the player. The file's
        // change stays pending, so a later save asks before it replaces the
        // newer file instead of silently overwriting it.
        keepExternalChangePending();
        qCInfo(lcPlaylistDocument).noquote() << displayName() << "is playing: its file is not read now";
        // Reports success although nothing was read, so the caller sees no error and the list in
        // memory stays as it was.
        return {};
    }
    const auto format = fileFormats().constFind(type);
    if (format == fileFormats().cend() || !format->read)
        return Document::readFromData(data, type);
    platform::UndoManager &undo = undoManager();
    // Readers fill the document through its normal methods, which could register undo steps;
    // loading a file must not be something the user can undo. The error is kept in a variable so
    // registration is switched on again for a failed read too.
    undo.disableUndoRegistration();
    const platform::Error error = format->read(*this, data);
    undo.enableUndoRegistration();
    return error;
}

platform::Result<QByteArray> PlaylistDocument::dataOfType(const QString &type) const
{
    const auto format = fileFormats().constFind(type);
    if (format == fileFormats().cend() || !format->write)
        return Document::dataOfType(type);
    return format->write(*this);
}

platform::Error PlaylistDocument::writeToURL(const QUrl &url, const QString &type, SaveOperation operation,
                                             const QUrl &originalContentsURL)
{
    // Other save operations keep the identities. The new ones are set before the base class
    // writes, so the data written for the new file can already carry them.
    if (operation == SaveOperation::SaveAs) {
        // A copy under a new name is a new playlist: new identities, so the
        // two never pass for one another (resume cache, scheduler, tools).
        setUniqueID(GenerateUniqueID::generateUniqueID());
        std::lock_guard lock(m_itemsMutex);
        for (const auto &item : std::as_const(m_playlistItems))
            item->setUniqueID(GenerateUniqueID::generateUniqueID());
    }
    return Document::writeToURL(url, type, operation, originalContentsURL);
}

bool PlaylistDocument::canClose()
{
    // The document's own controller is preferred over the shared one. With neither, the
    // application counts as not quitting and the question is still asked.
    const platform::DocumentController *controller =
        documentController() ? documentController() : platform::DocumentController::shared();
    const bool quitting = controller && controller->isQuitting();
    // The question is skipped for a document the scheduler uses and during a quit; the base class
    // check at the end applies in every case that gets past it.
    if (!isUsedByTheScheduler() && !quitting && isPlaying()) {
        const platform::Alert warning(QStringLiteral("Warning !"),
                                      QStringLiteral("This document is playing, so closing it will interrupt playback. "
                                                     "Are you sure you want to do this ?"),
                                      {QStringLiteral("Cancel"), QStringLiteral("Stop Playback")}, 0);
        // "Cancel" also refuses a pending quit: the review that asked ends here.
        if (warning.runModal() != 1)
            return false;
    }
    return Document::canClose();
}
