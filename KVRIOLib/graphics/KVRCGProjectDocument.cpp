/*
 * Keeps the state of one graphics project, from its stacked items, smiles and sources to its clock
 * and preview, and turns edits into undo steps. Item edits check the positions, link or unlink the
 * items and register the opposite call. Changes inside an item arrive in observeValue(), which
 * sorts them by context into asset files, error lists or the undo record of old values. Other
 * threads read atomics and locked snapshots; item and smile edits belong to the main thread. Where
 * it nests with other locks, m_itemsLock is taken first, and a shared pointer must own the
 * document before items go in.
 */
#include "KVRIOLib/graphics/KVRCGProjectDocument.h"

#include "KVRIOLib/Utilities/GenerateUniqueID.h"
#include "KVRIOLib/Utilities/KVRTimeFormatter.h"
#include "KVRIOLib/Utilities/StringAdditions.h"
#include "KVRIOLib/graphics/KVRCGAssetItem.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGItemErrorsAndWarnings.h"
#include "KVRIOLib/graphics/KVRCGMovieItem.h"
#include "KVRIOLib/graphics/KVRCGRendererInterface.h"
#include "KVRIOLib/graphics/KVRCGSmileTable.h"
#include "KVRIOLib/graphics/KVRCGSource.h"
#include "KVRIOLib/graphics/KVRCGTextItem.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "platform/Dispatch.h"
#include "platform/UndoManager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPainter>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Observation contexts: only their addresses matter.
const char kPropertyChangeContext = 0;
const char kErrorsContext = 0;
const char kAssetContext = 0;

const QString kWarningDescriptionKey = QStringLiteral("warningDescription");
const QString kErrorDescriptionKey = QStringLiteral("errorDescription");
const QString kAssetUniqueIDKey = QStringLiteral("assetUniqueID");
const QString kIsPublishedKey = QStringLiteral("isPublished");

constexpr int kPreviewRedrawDelayMs = 500;

// Q_ASSERT disappears from builds without assertions, so there the rule rests on the callers
// alone. Without an application object there is no main thread to compare with, and the check
// passes.
void assertMainThread()
{
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
}

// A list with a buffer of its own. Snapshots are handed to other threads
// (the compositor's, a lookup's); sharing the document's buffer would let an
// edit on the main thread decide whether to copy it from a count the other
// thread changes without ordering.
template <typename T>
QList<T> ownCopy(const QList<T> &list)
{
    QList<T> copy;
    copy.reserve(list.size());
    for (const T &element : list)
        copy.append(element);
    return copy;
}

// Cuts the last extension off a bare name or a path. The dot must lie past the first character of
// the last component: "show.v2.kvr" gives "show.v2", while ".show" (dot at 0), "dir/.show" (slash
// at 3, dot at 4, not above 4) and "dir.a/show" (dot before the slash) come back whole.
QString withoutExtension(const QString &name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && dot > slash + 1)
        return name.left(dot);
    return name;
}

} // namespace

// Runs before a shared pointer owns the document, so nothing here may call shared_from_this() or
// rely on a queued block that needs the weak pointer. updateStatusString() notices this and
// returns, leaving the status text set just above it in place.
KVRCGProjectDocument::KVRCGProjectDocument()
{
    // 1
    m_fileWrapper = platform::FileWrapper::directory(QStringLiteral("Assets"));
    // 2
    m_title = kUntitledTitle;
    m_uniqueID = GenerateUniqueID::generateUniqueID();
    // 3
    m_creationDate = QDateTime::currentDateTime();
    m_lastModificationDateWhenOpeningDocument = m_creationDate;
    // 5
    m_statusString = QStringLiteral("");
    updateStatusString();
    // 6
    m_displayMode = KVRDisplayMode::defaultDisplayMode();
    // 7: a black 16 by 9 picture until the first thumbnail.
    m_previewImage = QImage(16, 9, QImage::Format_RGB32);
    m_previewImage.fill(Qt::black);
    // 8
    m_arrayController.rearrange(m_items);
    // 10
    m_selectedStartCondition = KVRCondition::noneCondition();
    m_selectedStopCondition = KVRCondition::noneCondition();
    // The none condition has to be the first entry of both lists: when a selected condition is
    // removed, the selection falls back to the entry at position 0.
    m_possibleStartConditions.set({KVRCondition::noneCondition()});
    m_possibleStopConditions.set({KVRCondition::noneCondition()});
    // 12
    m_previewRedrawTimer = new QTimer();
    m_previewRedrawTimer->setSingleShot(true);
    // A coarse timer may fire up to 5% early; the delay is a promise.
    m_previewRedrawTimer->setTimerType(Qt::PreciseTimer);
    m_previewRedrawTimer->setInterval(kPreviewRedrawDelayMs);
    // The lambda holds a plain this. The timer is the context object of this connection and of the
    // checkpoint one, so deleting the timer cuts both and neither can reach a destroyed document.
    QObject::connect(m_previewRedrawTimer, &QTimer::timeout, m_previewRedrawTimer,
                     [this] { setPreviewNeedsRedraw(); });
    m_checkpointConnection = QObject::connect(&undoManager(), &platform::UndoManager::checkpoint,
                                              m_previewRedrawTimer, [this] { observeUndoManagerCheckpoint(); });
}

// By now the weak pointers to the document have expired, so queued blocks and undo steps that lock
// one do nothing. The order matters: the delegate hears of the end first, observers go before the
// items are cleaned up, and the lists are emptied after that.
KVRCGProjectDocument::~KVRCGProjectDocument()
{
    // 1: the document is going; the delegate only gets its address.
    if (m_projectChangesDelegate)
        m_projectChangesDelegate->projectWillDealloc(this);
    m_remoteControlDelegate = nullptr;

    // 2
    ItemList items;
    {
        std::lock_guard lock(m_itemsLock);
        items = m_items;
    }
    // Comes before the cleanup below, because changes made by cleanup() could otherwise be
    // reported to a document that is being destroyed.
    stopObservingItems(items);
    {
        std::lock_guard lock(m_smilesLock);
        stopObservingItems(m_smilesArray);
    }
    QObject::disconnect(m_checkpointConnection);
    delete m_previewRedrawTimer;
    m_previewRedrawTimer = nullptr;

    // 3
    for (const auto &item : items) {
        item->cleanup();
        item->setDelegate({});
        item->setCGProject({});
        item->cleanTexture();
    }

    // 4
    {
        std::lock_guard lock(m_itemsLock);
        {
            std::lock_guard documentLock(m_documentLock);
            m_closedCaptionItem.reset();
        }
        for (const auto &source : m_sources)
            source->setCGProject({});
        m_sources.clear();
        m_items.clear();
        {
            std::lock_guard publishedLock(m_publishedItemsLock);
            m_publishedItems.clear();
        }
        {
            std::lock_guard notReadyLock(m_notReadyLock);
            m_notReadyForPlaybackItems.clear();
        }
        m_undoGroupInsertedItems.clear();
        m_undoGroupOldPropertiesPerGraphic.reset();
        m_arrayController.rearrange({});
    }

    // 5: only the entries that are still this project's smiles go.
    {
        std::lock_guard lock(m_smilesLock);
        for (const auto &smile : m_smilesArray)
            smile->setCGProject({});
        for (auto it = m_smilesDict.cbegin(); it != m_smilesDict.cend(); ++it)
            KVRCGSmileTable::shared().removeSmile(it.key(), it.value());
        m_smilesDict.clear();
        m_smilesArray.clear();
    }

    // 6
    m_projectChangesDelegate = nullptr;
    m_delegate = nullptr;
    m_CGRenderer.reset();
}

// --- Naming -----------------------------------------------------------------------

QString KVRCGProjectDocument::title() const
{
    std::lock_guard lock(m_valuesLock);
    return m_title;
}

void KVRCGProjectDocument::setTitle(const QString &title)
{
    // The pattern for values behind m_valuesLock: announce, change under the lock, release it,
    // announce again. An observer called by didChange() can then read title() without meeting a
    // lock this method still holds.
    willChange(QStringLiteral("title"));
    {
        std::lock_guard lock(m_valuesLock);
        m_title = title;
    }
    didChange(QStringLiteral("title"));
}

QString KVRCGProjectDocument::uniqueID() const
{
    std::lock_guard lock(m_valuesLock);
    return m_uniqueID;
}

void KVRCGProjectDocument::setDisplayName(const QString &name)
{
    platform::Document::setDisplayName(withoutExtension(name));
}

void KVRCGProjectDocument::setLastComponentOfFileName(const QString &name)
{
    std::lock_guard lock(m_valuesLock);
    m_lastComponentOfFileName = withoutExtension(name);
}

QString KVRCGProjectDocument::lastComponentOfFileName() const
{
    {
        std::lock_guard lock(m_valuesLock);
        if (!m_lastComponentOfFileName.isEmpty())
            return m_lastComponentOfFileName;
    }
    return displayNameWithoutExtension();
}

QString KVRCGProjectDocument::displayNameWithoutExtension() const
{
    return withoutExtension(displayName());
}

QString KVRCGProjectDocument::displayNameWithStartIfUnsaved() const
{
    return QStringLiteral("%1%2").arg(displayNameWithoutExtension(),
                                      isDocumentEdited() ? QStringLiteral("*") : QString());
}

void KVRCGProjectDocument::updateChangeCount(ChangeType type)
{
    // The base call may switch isDocumentEdited(), on which the star depends, so the announcement
    // has to enclose it: an edited project called News becomes "News*".
    willChange(kDisplayNameWithStarKey);
    platform::Document::updateChangeCount(type);
    didChange(kDisplayNameWithStarKey);
}

QString KVRCGProjectDocument::description() const
{
    return QStringLiteral("%1 %2 %3 %4s")
        .arg(QStringLiteral("KVRCGProjectDocument(%1)").arg(displayName()), title(), uniqueID())
        .arg(duration(), 0, 'f', 6);
}

QString KVRCGProjectDocument::filePath() const
{
    // An unsaved project gives kUnsavedFilePath rather than an empty text, so code that needs a
    // real file must test fileURL() instead.
    const QUrl url = fileURL();
    return url.isEmpty() ? kUnsavedFilePath : url.toLocalFile();
}

// Maps key names to the getters, so a value read by key is computed just as the direct call
// computes it. A name used here must match the one passed to willChange() and didChange(), or
// observers of the key hear nothing. Names not found here go to the base class.
QVariant KVRCGProjectDocument::valueForKey(const QString &key) const
{
    if (key == kDisplayNameWithStarKey)
        return displayNameWithStartIfUnsaved();
    if (key == QLatin1String("filePath"))
        return filePath();
    if (key == QLatin1String("title"))
        return title();
    if (key == QLatin1String("uniqueID"))
        return uniqueID();
    if (key == QLatin1String("isPreviewDirty"))
        return isPreviewDirty();
    if (key == QLatin1String("collectsAssets"))
        return collectsAssets();
    if (key == QLatin1String("endBehavior"))
        return QVariant::fromValue(endBehavior());
    if (key == QLatin1String("isClosedCaptionEnabled"))
        return isClosedCaptionEnabled();
    if (key == QLatin1String("statusString"))
        return statusString();
    if (key == QLatin1String("displayModeMatchOutputDisplayMode"))
        return displayModeMatchOutputDisplayMode();
    if (key == QLatin1String("itemsErrors"))
        return itemsErrors();
    if (key == QLatin1String("itemsWarnings"))
        return itemsWarnings();
    if (key == QLatin1String("hasErrors"))
        return hasErrors();
    if (key == QLatin1String("hasWarnings"))
        return hasWarnings();
    if (key == QLatin1String("errorsString"))
        return errorsString();
    if (key == QLatin1String("warningsString"))
        return warningsString();
    if (key == QLatin1String("playbackStatus"))
        return playbackStatus();
    if (key == QLatin1String("requestedPlaybackStatus"))
        return requestedPlaybackStatus();
    if (key == QLatin1String("canPlay"))
        return canPlay();
    if (key == QLatin1String("canPause"))
        return canPause();
    if (key == QLatin1String("canStop"))
        return canStop();
    if (key == QLatin1String("elapsed"))
        return elapsed();
    if (key == QLatin1String("duration"))
        return duration();
    if (key == QLatin1String("elapsedInPercent"))
        return elapsedInPercent();
    if (key == QLatin1String("remainingTime"))
        return remainingTime();
    if (key == QLatin1String("stayForever"))
        return stayForever();
    if (key == QLatin1String("loadingStatus"))
        return QVariant::fromValue(loadingStatus());
    if (key == QLatin1String("possibleStartConditions"))
        return QVariant::fromValue(possibleStartConditions());
    if (key == QLatin1String("possibleStopConditions"))
        return QVariant::fromValue(possibleStopConditions());
    return platform::Document::valueForKey(key);
}

// Names the keys whose change also changes a computed one. elapsedInPercent and remainingTime
// calculate with currentTime(), which is stored without an announcement; they are tied to elapsed
// because the timed setCurrentTime() queues an update of that key. A new computed property needs
// an entry here or its observers stay silent.
QStringList KVRCGProjectDocument::keyPathsAffectingKey(const QString &key) const
{
    if (key == QLatin1String("filePath"))
        return {QStringLiteral("fileURL")};
    if (key == QLatin1String("displayModeMatchOutputDisplayMode"))
        return {QStringLiteral("outputDisplayMode"), kDisplayModeKey};
    if (key == QLatin1String("canPlay") || key == QLatin1String("canPause") || key == QLatin1String("canStop"))
        return {QStringLiteral("playbackStatus")};
    if (key == QLatin1String("remainingTime") || key == QLatin1String("elapsedInPercent"))
        return {QStringLiteral("duration"), QStringLiteral("elapsed")};
    if (key == QLatin1String("stayForever"))
        return {QStringLiteral("duration")};
    if (key == QLatin1String("hasErrors") || key == QLatin1String("errorsString"))
        return {QStringLiteral("itemsErrors")};
    if (key == QLatin1String("hasWarnings") || key == QLatin1String("warningsString"))
        return {QStringLiteral("itemsWarnings")};
    return platform::Document::keyPathsAffectingKey(key);
}

// --- Stored settings -----------------------------------------------------------------

void KVRCGProjectDocument::setCollectsAssets(bool collects)
{
    // This setting and the next two are kept in atomics and need no lock. Their setters register
    // no undo step and announce even when the value is unchanged.
    willChange(QStringLiteral("collectsAssets"));
    m_collectsAssets.store(collects);
    didChange(QStringLiteral("collectsAssets"));
}

void KVRCGProjectDocument::setEndBehavior(uint64_t behavior)
{
    willChange(QStringLiteral("endBehavior"));
    m_endBehavior.store(behavior);
    didChange(QStringLiteral("endBehavior"));
}

void KVRCGProjectDocument::setIsClosedCaptionEnabled(bool enabled)
{
    willChange(QStringLiteral("isClosedCaptionEnabled"));
    m_isClosedCaptionEnabled.store(enabled);
    didChange(QStringLiteral("isClosedCaptionEnabled"));
}

QString KVRCGProjectDocument::statusString() const
{
    std::lock_guard lock(m_valuesLock);
    return m_statusString;
}

std::shared_ptr<platform::FileWrapper> KVRCGProjectDocument::documentFileWrapper() const
{
    std::lock_guard lock(m_valuesLock);
    return m_fileWrapper;
}

QHash<QString, QString> KVRCGProjectDocument::assetIDToAssetKey() const
{
    std::lock_guard lock(m_valuesLock);
    return m_assetIDToAssetKey;
}

QHash<QString, KVRCGProjectDocument::ItemPtr> KVRCGProjectDocument::pubishedItems() const
{
    std::lock_guard lock(m_publishedItemsLock);
    return m_publishedItems;
}

// --- The item list ------------------------------------------------------------------

void KVRCGProjectDocument::addItem(const ItemPtr &item)
{
    if (!item)
        return;
    // Held over both the size and the insertion, so the position is still the end when it is used.
    // insertItems() takes the same lock again on this thread; m_itemsLock must therefore be a
    // recursive mutex.
    std::lock_guard lock(m_itemsLock);
    insertItem(item, m_items.size());
}

void KVRCGProjectDocument::insertItem(const ItemPtr &item, qsizetype index)
{
    if (!item)
        return;
    insertItems(ItemList{item}, index);
}

void KVRCGProjectDocument::insertItems(const ItemList &items, qsizetype index, bool forReorderingAction)
{
    // The given order is the reverse of the stored one, matching itemAtIndex(), which counts from
    // the end. Items A, B, C at index 2 become C at 2, B at 3 and A at 4. The index itself counts
    // in stored order, from the start of the list.
    ItemList reversed(items.crbegin(), items.crend());
    insertItems(reversed, platform::IndexSet::range(index, items.size()), forReorderingAction);
}

bool KVRCGProjectDocument::undoRegistersNow() const
{
    return undoManager().isUndoRegistrationEnabled();
}

// Ties a new item to the project: drawing context, project and delegate first, then its entries in
// the not-ready list, the published table, the condition lists and the asset files. Runs before
// the item is observed, so changes made here do not become undo steps.
void KVRCGProjectDocument::attachItem(const ItemPtr &item)
{
    item->setOpenGLContext(m_CGRenderer ? m_CGRenderer->openGLContext() : nullptr);
    item->setCGProject(std::static_pointer_cast<KVRCGProjectDocument>(shared_from_this()));
    item->setDelegate(std::static_pointer_cast<KVRCGProjectDocument>(shared_from_this()));
    item->setShouldUpdateTexture(true);
    if (!item->isReadyForPlayback()) {
        std::lock_guard lock(m_notReadyLock);
        if (!m_notReadyForPlaybackItems.contains(item))
            m_notReadyForPlaybackItems.append(item);
    }
    if (item->isPublishable() && item->isPublished())
        addPublishedItem(item);
    addPossibleConditionsOfItem(item);
    addOrUpdateFileWrapperWithItem(item);
}

// Reverses attachItem() for an item that leaves the list, except that the asset's file wrapper is
// not touched. Removing its conditions can move the selected start or stop condition, and the item
// may be the closed-caption one; those setters register undo steps of their own, so undoing the
// removal brings the choices back.
void KVRCGProjectDocument::detachItem(const ItemPtr &item)
{
    if (item->isPublishable() && item->isPublished())
        removePublishedItem(item);
    {
        std::lock_guard lock(m_notReadyLock);
        m_notReadyForPlaybackItems.removeAll(item);
    }
    item->setDelegate({});
    item->setCGProject({});
    item->cleanTexture();
    removePossibleConditionsOfItem(item);
    const auto captions = closedCaptionItem();
    if (captions && std::static_pointer_cast<KVRCGItem>(captions) == item)
        setClosedCaptionItem(nullptr);
}

// The one place where items enter the list. The first position belongs to the first item and so
// on, and positions count in the finished list. With forReorderingAction the items are already
// linked and observed, so they are just placed; attaching them again would observe them twice.
void KVRCGProjectDocument::insertItems(const ItemList &items, const platform::IndexSet &indexes,
                                       bool forReorderingAction)
{
    assertMainThread();
    if (items.isEmpty())
        return;
    // The positions must fit the list as it grows; anything else is a
    // caller's fault that would otherwise corrupt the list.
    std::lock_guard lock(m_itemsLock);
    // With ascending positions, testing the two ends is enough. For 3 items and 2 new ones,
    // positions 3 and 4 pass, while 4 and 5 are refused because 5 is not below 3 + 2.
    if (indexes.count() != items.size() || indexes.first() < 0 || indexes.last() >= m_items.size() + items.size()) {
        KVRConsole::logf("KVRCGProjectDocument: %lld items do not fit the positions %s", qlonglong(items.size()),
                         qPrintable(indexes.toString()));
        return;
    }
    const platform::IndexSet copied = indexes;
    qsizetype next = 0;
    // Going upwards puts each item at its final place without correcting the positions: X and Y at
    // 1 and 3 in A, B, C give A, X, B, C and then A, X, B, Y, C.
    for (qsizetype index : copied)
        m_items.insert(index, items.at(next++));
    rearrangeLocked();

    if (!forReorderingAction) {
        for (const auto &item : items)
            attachItem(item);
        // Observing starts after the linking is complete. The error texts are observed with an
        // initial notification, so texts an item already carries reach the project's lists.
        startObservingItems(items);
    }

    const auto self = std::static_pointer_cast<KVRCGProjectDocument>(shared_from_this());
    const std::weak_ptr<KVRCGProjectDocument> weak = self;
    // Insertion and removal register each other: when the removal runs as an undo, it registers
    // the insertion again, which gives redo. The pointer is weak because a strong one inside the
    // undo stack could keep the document alive.
    undoManager().registerUndo(this, [weak, copied, forReorderingAction] {
        if (auto document = weak.lock())
            document->removeItemsAtIndexes(copied, forReorderingAction);
    });
    if (!forReorderingAction) {
        undoManager().setActionName(items.size() == 1
                                        ? QStringLiteral("Insert '%1'").arg(items.first()->displayName())
                                        : QStringLiteral("Insert Multiple Items"));
    }
    // itemPropertyChanged() skips these items until the next checkpoint. Undoing the insertion
    // takes them out whole, so old values from setting them up need not be restored.
    if (undoRegistersNow()) {
        for (const auto &item : items)
            m_undoGroupInsertedItems.insert(item);
    }
}

void KVRCGProjectDocument::removeItems(const ItemList &items)
{
    std::lock_guard lock(m_itemsLock);
    removeItemsAtIndexes(indexesOfItems(items));
}

// Takes items out and keeps them for undo. They are collected in ascending order and stored with
// their positions, which is the pairing insertItems() expects. The undo step holds strong
// pointers, so a removed item lives as long as the step that can bring it back.
void KVRCGProjectDocument::removeItemsAtIndexes(const platform::IndexSet &indexes, bool forReorderingAction)
{
    assertMainThread();
    if (indexes.isEmpty())
        return;
    std::lock_guard lock(m_itemsLock);
    if (indexes.first() < 0 || indexes.last() >= m_items.size()) {
        KVRConsole::logf("KVRCGProjectDocument: no items at %s", qPrintable(indexes.toString()));
        return;
    }
    const platform::IndexSet copied = indexes;
    ItemList removed;
    for (qsizetype index : copied)
        removed.append(m_items.at(index));

    // Observers go first, so unlinking does not record property changes. Detaching also comes
    // before the removal registers its undo step: with steps undone in reverse, the items are back
    // in the list before the closed-caption choice and the selected conditions are restored.
    if (!forReorderingAction) {
        stopObservingItems(removed);
        for (const auto &item : removed)
            detachItem(item);
    }

    const std::weak_ptr<KVRCGProjectDocument> weak = std::static_pointer_cast<KVRCGProjectDocument>(shared_from_this());
    undoManager().registerUndo(this, [weak, removed, copied, forReorderingAction] {
        if (auto document = weak.lock())
            document->insertItems(removed, copied, forReorderingAction);
    });
    if (!forReorderingAction) {
        undoManager().setActionName(removed.size() == 1
                                        ? QStringLiteral("Remove '%1'").arg(removed.first()->displayName())
                                        : QStringLiteral("Remove Multiple Items"));
    }

    // Back to front, since taking out a lower position first would shift the higher ones. From A,
    // X, B, Y, C the positions 1 and 3 lose Y, then X, and leave A, B, C.
    const QList<qsizetype> &positions = copied.toList();
    for (auto it = positions.crbegin(); it != positions.crend(); ++it)
        m_items.removeAt(*it);
    rearrangeLocked();
    setPreviewNeedsRedraw();
}

void KVRCGProjectDocument::replaceItem(const ItemPtr &item, const ItemPtr &withItem)
{
    replaceItems(ItemList{item}, ItemList{withItem});
}

void KVRCGProjectDocument::replaceItems(const ItemList &items, const ItemList &withItems)
{
    // Replacements are matched by list position, not by the order of items. With A before B in the
    // list, replacing B, A by X, Y puts X in A's place. An item that is not in the list gives
    // fewer positions than replacements, and the call is refused.
    std::lock_guard lock(m_itemsLock);
    replaceItemsAtIndexes(indexesOfItems(items), withItems);
}

void KVRCGProjectDocument::replaceItemsAtIndexes(const platform::IndexSet &indexes, const ItemList &withItems)
{
    // A count mismatch would insert at positions that are not there.
    if (indexes.count() != withItems.size()) {
        KVRConsole::logf("KVRCGProjectDocument: %lld replacements for %lld items", qlonglong(withItems.size()),
                         qlonglong(indexes.count()));
        return;
    }
    // Grouping makes the removal and the insertion a single undo step. The same positions serve
    // both, since insertion counts in the finished list. The lock spans the two, so another thread
    // does not see the list with the gap.
    undoManager().beginUndoGrouping();
    {
        std::lock_guard lock(m_itemsLock);
        removeItemsAtIndexes(indexes);
        insertItems(withItems, indexes);
    }
    undoManager().endUndoGrouping();
    setSelectedItemsIndexes(indexes);
}

// Returns stored positions in ascending order, whatever the order of the argument; items that are
// not in the list are left out without notice. Items are compared by pointer, so an equal copy
// does not match.
platform::IndexSet KVRCGProjectDocument::indexesOfItems(const ItemList &items) const
{
    std::lock_guard lock(m_itemsLock);
    platform::IndexSet indexes;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (items.contains(m_items.at(i)))
            indexes.add(i);
    }
    return indexes;
}

KVRCGProjectDocument::ItemList KVRCGProjectDocument::items() const
{
    std::lock_guard lock(m_itemsLock);
    return ownCopy(m_items);
}

KVRCGProjectDocument::ItemPtr KVRCGProjectDocument::itemWithUniqueID(const QString &uniqueID) const
{
    // A const snapshot: iterating it never detaches (copies) the shared list.
    const ItemList snapshot = items();
    // The lock is already released here, so uniqueID() runs without holding up threads that wait
    // for the list. The first match wins.
    for (const auto &item : snapshot) {
        if (item->uniqueID() == uniqueID)
            return item;
    }
    return nullptr;
}

KVRCGProjectDocument::ItemPtr KVRCGProjectDocument::itemAtIndex(qsizetype index) const
{
    std::lock_guard lock(m_itemsLock);
    if (index < 0 || index >= m_items.size())
        return nullptr;
    // Counts from the end: with three items, index 0 gives stored position 2 and index 2 gives
    // position 0. Insertion and the index sets count from the start, so the two kinds of index
    // must not be mixed.
    return m_items.at(m_items.size() - 1 - index);
}

KVRCGProjectDocument::ItemList KVRCGProjectDocument::notReadyForPlaybackItems() const
{
    // The item lock comes before the not-ready lock, as in item() and in inserting and removing;
    // taking them the other way round could deadlock.
    std::lock_guard lock(m_itemsLock);
    std::lock_guard notReadyLock(m_notReadyLock);
    return ownCopy(m_notReadyForPlaybackItems);
}

// The caller must hold m_itemsLock. The controller works on the list it was last given, so this
// has to follow a change to m_items.
void KVRCGProjectDocument::rearrangeLocked()
{
    m_arrayController.rearrange(m_items);
}

// --- Selection ----------------------------------------------------------------------

void KVRCGProjectDocument::setSelectionIndexes(const platform::IndexSet &indexes)
{
    // These positions refer to the controller's arranged list. selectedItemsIndexes() and
    // setSelectedItemsIndexes() use positions in m_items and translate through the item pointers.
    m_arrayController.setSelectionIndexes(indexes);
}

void KVRCGProjectDocument::setSelectedItems(const ItemList &items)
{
    m_arrayController.setSelectedObjects(items);
}

platform::IndexSet KVRCGProjectDocument::selectedItemsIndexes() const
{
    return indexesOfItems(m_arrayController.selectedObjects());
}

void KVRCGProjectDocument::setSelectedItemsIndexes(const platform::IndexSet &indexes)
{
    ItemList selected;
    {
        std::lock_guard lock(m_itemsLock);
        for (qsizetype index : indexes) {
            if (index >= 0 && index < m_items.size())
                selected.append(m_items.at(index));
        }
    }
    m_arrayController.setSelectedObjects(selected);
}

void KVRCGProjectDocument::selectItem(const ItemPtr &item, bool keepPreviousSelection)
{
    if (!keepPreviousSelection)
        m_arrayController.setSelectedObjects({});
    m_arrayController.addSelectedObject(item);
}

void KVRCGProjectDocument::deselectItem(const ItemPtr &item)
{
    m_arrayController.removeSelectedObject(item);
}

void KVRCGProjectDocument::selectAll()
{
    m_arrayController.setSelectionIndexes(platform::IndexSet::range(0, m_arrayController.arrangedObjects().size()));
}

void KVRCGProjectDocument::selectNone()
{
    m_arrayController.setSelectionIndexes({});
}

void KVRCGProjectDocument::selectPrevious()
{
    m_arrayController.selectPrevious();
}

void KVRCGProjectDocument::selectNext()
{
    m_arrayController.selectNext();
}

void KVRCGProjectDocument::deleteSelectedItems()
{
    removeItems(selectedItems());
}

// --- Undo ---------------------------------------------------------------------------

void KVRCGProjectDocument::startObservingItems(const ItemList &items)
{
    using platform::ObservingOption;
    // Three kinds of keys are observed, told apart later by the context pointer. Undo keys deliver
    // the old value, which is what gets restored. The asset ID asks for no values, because the
    // signal alone makes the project refresh the file.
    for (const auto &item : items) {
        for (const QString &keyPath : item->keysForValuesToObserveForUndo())
            item->addObserver(*this, keyPath, ObservingOption::Old | ObservingOption::New, &kPropertyChangeContext);
        if (dynamic_cast<KVRCGItemErrorsAndWarnings *>(item.get())) {
            item->addObserver(*this, kWarningDescriptionKey, ObservingOption::New | ObservingOption::Initial,
                              &kErrorsContext);
            item->addObserver(*this, kErrorDescriptionKey, ObservingOption::New | ObservingOption::Initial,
                              &kErrorsContext);
        }
        if (dynamic_cast<KVRCGAssetItem *>(item.get()))
            item->addObserver(*this, kAssetUniqueIDKey, {}, &kAssetContext);
    }
}

// Must mirror startObservingItems() key for key, with the same contexts and type tests. The item
// is asked for its undo keys again, so the answer has to be the one given when observing began.
void KVRCGProjectDocument::stopObservingItems(const ItemList &items)
{
    for (const auto &item : items) {
        for (const QString &keyPath : item->keysForValuesToObserveForUndo())
            item->removeObserver(*this, keyPath, &kPropertyChangeContext);
        if (dynamic_cast<KVRCGItemErrorsAndWarnings *>(item.get())) {
            item->removeObserver(*this, kWarningDescriptionKey, &kErrorsContext);
            item->removeObserver(*this, kErrorDescriptionKey, &kErrorsContext);
        }
        if (dynamic_cast<KVRCGAssetItem *>(item.get()))
            item->removeObserver(*this, kAssetUniqueIDKey, &kAssetContext);
    }
}

// Asset changes update the file wrapper at once, and undo keys go on to itemPropertyChanged() with
// both values. A sender that is not an item is ignored on these two paths.
void KVRCGProjectDocument::observeValue(const QString &keyPath, platform::Observable &object,
                                        const platform::ObservedChange &change, const void *context)
{
    auto *item = dynamic_cast<KVRCGItem *>(&object);
    if (context == &kAssetContext) {
        if (item)
            addOrUpdateFileWrapperWithItem(item->shared_from_this());
        return;
    }
    if (context == &kErrorsContext) {
        // The lists are rebuilt on the main queue, as updateErrorsAndWarnings() demands the main
        // thread. A burst of notifications queues one rebuild each; the weak pointer turns late
        // ones into nothing once the document is gone.
        const std::weak_ptr<platform::Document> weak = weak_from_this();
        platform::Dispatch::mainQueue()->async([weak] {
            if (auto document = std::static_pointer_cast<KVRCGProjectDocument>(weak.lock()))
                document->updateErrorsAndWarnings();
        });
        return;
    }
    if (context == &kPropertyChangeContext && item)
        itemPropertyChanged(item->shared_from_this(), keyPath, change.oldValue, change.newValue);
}

// Turns property changes into undo data. The first change after a checkpoint creates a map and
// registers one undo step that shares it; later changes fill that same map, so editing several
// items or properties still makes one step. Duration, the published table and the changes delegate
// are brought up to date before that.
void KVRCGProjectDocument::itemPropertyChanged(const ItemPtr &item, const QString &keyPath,
                                               const QVariant &oldValue, const QVariant &newValue)
{
    if (!item || item->ignoreUndoChanges() || m_undoGroupInsertedItems.contains(item) || newValue == oldValue)
        return;
    if (KVRCGItem::keypathsForValuesAffectingTiming().contains(keyPath))
        updateProjectDuration();
    if (keyPath == kIsPublishedKey)
        publicationStateDidChangeForItem(item, oldValue.toBool(), newValue.toBool());
    if (item->isPublished() && item->publishedKeys().contains(keyPath) && m_projectChangesDelegate)
        m_projectChangesDelegate->projectDidChangeForPublishedItem(*this, QVariantMap{{keyPath, newValue}}, item);

    platform::UndoManager &manager = undoManager();
    if (!m_undoGroupOldPropertiesPerGraphic) {
        m_undoGroupOldPropertiesPerGraphic = std::make_shared<PropertiesPerGraphic>();
        const std::weak_ptr<platform::Document> weak = weak_from_this();
        const auto properties = m_undoGroupOldPropertiesPerGraphic;
        manager.registerUndo(this, [weak, properties] {
            if (auto document = std::static_pointer_cast<KVRCGProjectDocument>(weak.lock()))
                document->setGraphicProperties(properties);
        });
    }
    QVariantMap &values = (*m_undoGroupOldPropertiesPerGraphic)[item];
    // Keeps the first old value of the group. Moving from 10 to 11 to 12 records 10, so undo
    // returns to the start of the movement and not to 11.
    if (!values.contains(keyPath))
        values.insert(keyPath, oldValue);

    // While undoing or redoing, the record above is still made, as it holds the values for the
    // opposite direction; the action name is left as it is.
    if (manager.isUndoing() || manager.isRedoing())
        return;
    const QString name = item->presentablePropertyNameForKey(keyPath);
    if (m_undoGroupHasChangesToMultipleProperties)
        return;
    // A null stored name means that the group has no title yet. A second change with the same name
    // keeps the title; a different one switches to kMultiplePropertiesActionName and sets the
    // flag, after which later names are ignored until the checkpoint. For a movie, changing both
    // file URLs stays "Movie Relink", and changing the loop after that makes it multiple.
    if (!m_undoGroupPresentablePropertyName.isNull()) {
        if (m_undoGroupPresentablePropertyName == name)
            return;
        manager.setActionName(kMultiplePropertiesActionName);
        m_undoGroupHasChangesToMultipleProperties = true;
        m_undoGroupPresentablePropertyName = QString();
        return;
    }
    manager.setActionName(name);
    m_undoGroupPresentablePropertyName = name.isNull() ? QStringLiteral("") : name;
}

// Runs as the undo action. Setting a value notifies the document again, and itemPropertyChanged()
// then records the value being replaced, which makes the way back. The keys of an item are applied
// in sorted order, not in the order of the edits, so a setting must not rely on another being
// restored before it.
void KVRCGProjectDocument::setGraphicProperties(const std::shared_ptr<PropertiesPerGraphic> &properties)
{
    if (!properties)
        return;
    for (const auto &[item, values] : *properties) {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            item->setValueForKeyPath(it.key(), it.value());
    }
}

void KVRCGProjectDocument::observeUndoManagerCheckpoint()
{
    // A checkpoint closes the group: the document drops its share of the map, while the registered
    // undo step keeps its own and with it the old values. Without the reset, the next edit would
    // be written into the finished step.
    m_undoGroupInsertedItems.clear();
    m_undoGroupOldPropertiesPerGraphic.reset();
    m_undoGroupPresentablePropertyName = QString();
    m_undoGroupHasChangesToMultipleProperties = false;
    // One pending redraw request: every checkpoint moves it 0.5 s on.
    if (m_previewRedrawTimer)
        m_previewRedrawTimer->start();
}

void KVRCGProjectDocument::clearUndoStack()
{
    undoManager().removeAllActions();
    // The removed actions may include the one that shares this map. Left in place, the map would
    // go on collecting old values that no registered step could apply.
    m_undoGroupOldPropertiesPerGraphic.reset();
}

void KVRCGProjectDocument::setPreviewNeedsRedraw()
{
    setIsPreviewDirty(true);
}

// --- Compositor link ------------------------------------------------------------------

void KVRCGProjectDocument::setCGCompositionRenderer(const std::shared_ptr<KVRCGRendererInterface> &renderer)
{
    {
        std::lock_guard lock(m_valuesLock);
        if (renderer == m_CGRenderer)
            return;
        m_CGRenderer = renderer;
    }
    // Outside the lock, because setOutputDisplayMode() takes m_valuesLock itself and announces.
    // Without a renderer the output mode and the items' contexts become null; items added later
    // get the context in attachItem().
    setOutputDisplayMode(renderer ? renderer->outputDisplayMode() : nullptr);
    const auto context = renderer ? renderer->openGLContext() : nullptr;
    const ItemList snapshot = items();
    for (const auto &item : snapshot)
        item->setOpenGLContext(context);
}

std::shared_ptr<KVRCGRendererInterface> KVRCGProjectDocument::CGRenderer() const
{
    std::lock_guard lock(m_valuesLock);
    return m_CGRenderer;
}

KVRDisplayMode::Ptr KVRCGProjectDocument::outputDisplayMode() const
{
    std::lock_guard lock(m_valuesLock);
    return m_outputDisplayMode;
}

// --- The project interface --------------------------------------------------------------

double KVRCGProjectDocument::currentTime() const
{
    return m_currentTime.load();
}

int32_t KVRCGProjectDocument::playbackStatus() const
{
    return m_playbackStatus.load();
}

KVRDisplayMode::Ptr KVRCGProjectDocument::displayMode() const
{
    std::lock_guard lock(m_valuesLock);
    return m_displayMode;
}

void KVRCGProjectDocument::addDisplayModeObserver(platform::Observer &observer, const void *context)
{
    addObserver(observer, kDisplayModeKey, {}, context);
}

void KVRCGProjectDocument::removeDisplayModeObserver(platform::Observer &observer, const void *context)
{
    removeObserver(observer, kDisplayModeKey, context);
}

KVRDisplayMode::Ptr KVRCGProjectDocument::displayModeForMovies() const
{
    std::lock_guard lock(m_valuesLock);
    // The video output's format wins over the project's own, which is used while there is no
    // output.
    return m_outputDisplayMode ? m_outputDisplayMode : m_displayMode;
}

platform::AudioStreamBasicDescription KVRCGProjectDocument::rendererAudioFormat() const
{
    const auto renderer = CGRenderer();
    return renderer ? renderer->audioStreamBasicDescription() : platform::AudioStreamBasicDescription{};
}

std::optional<KVRUniqueIDSpecifier> KVRCGProjectDocument::objectSpecifierForGraphic(const KVRCGItem &item) const
{
    std::lock_guard lock(m_itemsLock);
    for (const auto &listed : m_items) {
        if (listed.get() == &item)
            return KVRUniqueIDSpecifier{QStringLiteral("items"), item.uniqueID()};
    }
    return std::nullopt;
}

bool KVRCGProjectDocument::isPreviewDirty() const
{
    return m_isPreviewDirty.load();
}

void KVRCGProjectDocument::setIsPreviewDirty(bool dirty)
{
    m_isPreviewDirty.store(dirty);
}

QSizeF KVRCGProjectDocument::displaySize() const
{
    const auto mode = displayMode();
    // width() stands in where the mode gives no displayWidth(). Without a mode the result is an
    // invalid QSizeF, with both sides at -1, not a size of zero.
    return mode ? QSizeF(mode->displayWidth().value_or(mode->width()), mode->height()) : QSizeF();
}

void KVRCGProjectDocument::setPreviewData(const QByteArray &jpegData)
{
    if (jpegData.isNull())
        return;
    // Decoded outside the lock; a picture that does not decode keeps the
    // earlier image (the data is kept all the same).
    const QImage image = QImage::fromData(jpegData);
    willChange(QStringLiteral("previewData"));
    {
        std::lock_guard lock(m_previewLock);
        m_previewData = jpegData;
    }
    didChange(QStringLiteral("previewData"));
    if (!image.isNull())
        setPreviewImage(image);
}

void KVRCGProjectDocument::updateCurrentTimeForTime(double seconds, bool scrubInMovies)
{
    // Moves the project time by the clock difference since the last call. With the time at 4.0 and
    // the stamp at 10.0, a call with 10.5 gives 4.5. Paused until 15.0, the time stays 4.5 while
    // the stamp follows, so 15.5 gives 5.0. The stamp must be set, as setStartTime() does, before
    // a run begins: status 0 resets it to 0, and the first step would then add the whole clock
    // value.
    const int32_t status = playbackStatus();
    // Waiting and paused projects stand still; the stamp moves all the same,
    // so that resuming does not jump by the time spent standing.
    if (status != 1 && status != 3)
        setCurrentTime(currentTime() + (seconds - m_timeStamp.load()), scrubInMovies);
    m_timeStamp.store(seconds);
}

std::shared_ptr<KVRCGMovieItem> KVRCGProjectDocument::closedCaptionItem() const
{
    std::lock_guard lock(m_documentLock);
    return m_closedCaptionItem;
}

// Called when an item's readiness changes. A report of not being ready counts just for items still
// in the list, so a late one from a removed item does not hold the project in Loading. With no
// item waiting, the loading status becomes 2.
void KVRCGProjectDocument::item(const ItemPtr &item, bool readyForPlaybackValueChangedTo)
{
    bool allReady = false;
    {
        std::lock_guard lock(m_itemsLock);
        std::lock_guard notReadyLock(m_notReadyLock);
        if (readyForPlaybackValueChangedTo)
            m_notReadyForPlaybackItems.removeAll(item);
        else if (m_items.contains(item) && !m_notReadyForPlaybackItems.contains(item))
            m_notReadyForPlaybackItems.append(item);
        allReady = m_notReadyForPlaybackItems.isEmpty();
    }
    setLoadingStatus(allReady ? 2 : 1);
}

// --- Conditions and inline images -------------------------------------------------

QHash<QString, KVRCGProjectDocument::ItemPtr> KVRCGProjectDocument::smilesDict() const
{
    std::lock_guard lock(m_smilesLock);
    return m_smilesDict;
}

KVRCGProjectDocument::ItemList KVRCGProjectDocument::smilesArray() const
{
    std::lock_guard lock(m_smilesLock);
    return ownCopy(m_smilesArray);
}

QHash<QString, KVRCGProjectDocument::ItemPtr> KVRCGProjectDocument::globalSmilesDict()
{
    return KVRCGSmileTable::shared().snapshot();
}

void KVRCGProjectDocument::addSmile(const ItemPtr &smile)
{
    if (!smile)
        return;
    smile->setCGProject(std::static_pointer_cast<KVRCGProjectDocument>(shared_from_this()));
    qsizetype count = 0;
    {
        std::lock_guard lock(m_smilesLock);
        count = m_smilesArray.size();
    }
    insertSmilesArray(ItemList{smile}, platform::IndexSet{count});
}

// Puts smiles into three places: the ordered array, this project's alias table and the table
// shared through KVRCGSmileTable. Positions count in the finished array, as for items. When two
// smiles have the same alias, the later one takes the entry in the project's table, while the
// array keeps both.
void KVRCGProjectDocument::insertSmilesArray(const ItemList &smiles, const platform::IndexSet &indexes)
{
    assertMainThread();
    if (smiles.isEmpty())
        return;
    const auto self = std::static_pointer_cast<KVRCGProjectDocument>(shared_from_this());
    const platform::IndexSet copied = indexes;
    {
        std::lock_guard lock(m_smilesLock);
        // Positions that do not fit the growing list, or a missing smile,
        // would corrupt the list and the tables: refused whole.
        if (indexes.count() != smiles.size() || indexes.first() < 0
            || indexes.last() >= m_smilesArray.size() + smiles.size() || smiles.contains(nullptr)) {
            KVRConsole::logf("KVRCGProjectDocument: %lld smiles do not fit the positions %s",
                             qlonglong(smiles.size()), qPrintable(indexes.toString()));
            return;
        }
        qsizetype next = 0;
        for (qsizetype index : copied)
            m_smilesArray.insert(index, smiles.at(next++));
        for (const auto &smile : smiles) {
            smile->setCGProject(self);
            const QString alias = smile->displayName();
            m_smilesDict.insert(alias, smile);
            KVRCGSmileTable::shared().setSmile(alias, smile);
        }
    }
    // The tables are complete and the lock is free before files and texts are handled, so text
    // items rebuilt here can look up the new aliases.
    for (const auto &smile : smiles)
        addOrUpdateFileWrapperWithItem(smile);
    startObservingItems(smiles);
    reloadTextFieldsForSmiles(smiles);

    const std::weak_ptr<KVRCGProjectDocument> weak = self;
    undoManager().registerUndo(this, [weak, copied] {
        if (auto document = weak.lock())
            document->removeSmilesArrayAtIndexes(copied);
    });
}

void KVRCGProjectDocument::removeSmile(const ItemPtr &smile)
{
    qsizetype index = -1;
    {
        std::lock_guard lock(m_smilesLock);
        index = smile ? m_smilesArray.indexOf(smile) : -1;
    }
    if (index >= 0)
        removeSmilesArrayAtIndexes(platform::IndexSet{index});
}

// Takes smiles out of the array and the tables, then rebuilds the texts that use their aliases.
// The lock covers the list and table work alone; observers, texts and undo follow after it is
// released.
void KVRCGProjectDocument::removeSmilesArrayAtIndexes(const platform::IndexSet &indexes)
{
    assertMainThread();
    if (indexes.isEmpty())
        return;
    const platform::IndexSet copied = indexes;
    ItemList removed;
    {
        std::lock_guard lock(m_smilesLock);
        if (indexes.first() < 0 || indexes.last() >= m_smilesArray.size()) {
            KVRConsole::logf("KVRCGProjectDocument: no smiles at %s", qPrintable(indexes.toString()));
            return;
        }
        for (qsizetype index : copied)
            removed.append(m_smilesArray.at(index));
        const QList<qsizetype> &positions = copied.toList();
        for (auto it = positions.crbegin(); it != positions.crend(); ++it)
            m_smilesArray.removeAt(*it);
        for (const auto &smile : removed) {
            const QString alias = smile->displayName();
            // The alias may have passed to another smile of the same name, whose entry must stay.
            // The shared table is given the smile along with the alias for the same reason.
            if (m_smilesDict.value(alias) == smile)
                m_smilesDict.remove(alias);
            KVRCGSmileTable::shared().removeSmile(alias, smile);
        }
    }
    stopObservingItems(removed);
    reloadTextFieldsForSmiles(removed);

    const std::weak_ptr<KVRCGProjectDocument> weak = std::static_pointer_cast<KVRCGProjectDocument>(shared_from_this());
    undoManager().registerUndo(this, [weak, removed, copied] {
        if (auto document = weak.lock())
            document->insertSmilesArray(removed, copied);
    });
}

void KVRCGProjectDocument::replaceSmile(const ItemPtr &smile, const ItemPtr &withSmile)
{
    qsizetype index = -1;
    {
        std::lock_guard lock(m_smilesLock);
        index = smile ? m_smilesArray.indexOf(smile) : -1;
    }
    if (index >= 0)
        replaceSmilesArrayAtIndexes(platform::IndexSet{index}, ItemList{withSmile});
}

void KVRCGProjectDocument::replaceSmilesArrayAtIndexes(const platform::IndexSet &indexes, const ItemList &smiles)
{
    assertMainThread();
    const platform::IndexSet copied = indexes;
    ItemList previous;
    {
        std::lock_guard lock(m_smilesLock);
        // Checked here as a whole: a removal that succeeded followed by an
        // insertion that is refused would lose the smiles.
        if (indexes.isEmpty() || indexes.count() != smiles.size() || indexes.first() < 0
            || indexes.last() >= m_smilesArray.size() || smiles.contains(nullptr)) {
            KVRConsole::logf("KVRCGProjectDocument: %lld smiles cannot replace those at %s",
                             qlonglong(smiles.size()), qPrintable(indexes.toString()));
            return;
        }
        for (qsizetype index : copied)
            previous.append(m_smilesArray.at(index));
    }
    removeSmilesArrayAtIndexes(copied);
    insertSmilesArray(smiles, copied);

    const std::weak_ptr<KVRCGProjectDocument> weak = std::static_pointer_cast<KVRCGProjectDocument>(shared_from_this());
    undoManager().registerUndo(this, [weak, copied, previous] {
        if (auto document = weak.lock())
            document->replaceSmilesArrayAtIndexes(copied, previous);
    });
}

// Renames a smile. Both tables are keyed by alias, so the entry is taken out under the old name,
// the smile renamed, and the entry made again. The texts to rebuild are searched for before that
// and include those holding the new alias, since they may gain a picture where the others lose
// one.
void KVRCGProjectDocument::setAlias(const QString &alias, const ItemPtr &smile)
{
    assertMainThread();
    if (!smile)
        return;
    const QString previous = smile->displayName();
    const QList<std::shared_ptr<KVRCGTextItem>> texts = textFieldsContainingStrings({previous, alias});
    {
        std::lock_guard lock(m_smilesLock);
        if (m_smilesDict.value(previous) == smile)
            m_smilesDict.remove(previous);
        KVRCGSmileTable::shared().removeSmile(previous, smile);
    }
    smile->setDisplayName(alias);
    // Read back instead of using alias, so that the key equals what displayName() returns; later
    // removal looks the smile up by that.
    const QString stored = smile->displayName();
    {
        std::lock_guard lock(m_smilesLock);
        m_smilesDict.insert(stored, smile);
        KVRCGSmileTable::shared().setSmile(stored, smile);
    }
    for (const auto &text : texts)
        text->rebuildTextField();

    const std::weak_ptr<KVRCGProjectDocument> weak = std::static_pointer_cast<KVRCGProjectDocument>(shared_from_this());
    undoManager().registerUndo(this, [weak, previous, smile] {
        if (auto document = weak.lock())
            document->setAlias(previous, smile);
    });
}

QList<std::shared_ptr<KVRCGTextItem>> KVRCGProjectDocument::textFieldsContainingStrings(const QStringList &strings) const
{
    QList<std::shared_ptr<KVRCGTextItem>> found;
    const ItemList snapshot = items();
    for (const auto &item : snapshot) {
        auto text = std::dynamic_pointer_cast<KVRCGTextItem>(item);
        if (!text)
            continue;
        const QString content = text->text();
        for (const QString &string : strings) {
            // A plain, case-sensitive search anywhere in the text, so "smile" also finds "smiley".
            // The break lists a text once even if it holds several of the strings.
            if (content.contains(string, Qt::CaseSensitive)) {
                found.append(text);
                break;
            }
        }
    }
    return found;
}

void KVRCGProjectDocument::reloadTextFieldsForSmiles(const ItemList &smiles)
{
    QStringList aliases;
    for (const auto &smile : smiles) {
        if (smile)
            aliases.append(smile->displayName());
    }
    for (const auto &text : textFieldsContainingStrings(aliases))
        text->rebuildTextField();
}

// --- Revert -----------------------------------------------------------------------

platform::Error KVRCGProjectDocument::revertToContentsOfURL(const QUrl &url, const QString &type)
{
    KVRConsole::log(QStringLiteral("revert in"));
    // The announcement spans the whole reload, so this method's didChange() comes after the new
    // contents have been read.
    willChange(QStringLiteral("playbackStatus"));
    // Stopped without telling the delegate or the items.
    m_requestedPlaybackStatus.store(m_playbackStatus.load());
    // Stored directly, since setPlaybackStatus() would inform the delegate and the items that are
    // about to go. The requested status keeps the status from before the revert.
    m_playbackStatus.store(0);
    m_startTime.store(0);
    m_currentTime.store(0);

    // The delegate is taken away while the contents are exchanged and gets a single
    // projectDidRevert() at the end, instead of a message for each published item that leaves or
    // arrives. It is put back and told even when loading returns an error.
    KVRCGProjectChangesDelegate *changesDelegate = m_projectChangesDelegate;
    m_projectChangesDelegate = nullptr;
    {
        std::lock_guard lock(m_itemsLock);
        removeItemsAtIndexes(platform::IndexSet::range(0, m_items.size()));
    }
    // The count under the lock; the removal takes it itself and rebuilds
    // text items outside it.
    qsizetype smileCount = 0;
    {
        std::lock_guard lock(m_smilesLock);
        smileCount = m_smilesArray.size();
    }
    removeSmilesArrayAtIndexes(platform::IndexSet::range(0, smileCount));
    {
        std::lock_guard lock(m_notReadyLock);
        m_notReadyForPlaybackItems.clear();
    }
    setItemsErrors({});
    setItemsWarnings({});

    const platform::Error error = platform::Document::revertToContentsOfURL(url, type);

    m_projectChangesDelegate = changesDelegate;
    if (m_projectChangesDelegate)
        m_projectChangesDelegate->projectDidRevert(*this);
    didChange(QStringLiteral("playbackStatus"));
    KVRConsole::log(QStringLiteral("revert out"));
    return error;
}

// --- Format ------------------------------------------------------------------------

void KVRCGProjectDocument::setDisplayMode(const KVRDisplayMode::Ptr &mode)
{
    // The former mode is read before the change for the undo step. There is no test for an equal
    // mode, so a call with the present one registers a step too.
    const KVRDisplayMode::Ptr previous = displayMode();
    const std::weak_ptr<platform::Document> weak = weak_from_this();
    undoManager().registerUndo(this, [weak, previous] {
        if (auto document = std::static_pointer_cast<KVRCGProjectDocument>(weak.lock()))
            document->setDisplayMode(previous);
    });
    willChange(kDisplayModeKey);
    {
        std::lock_guard lock(m_valuesLock);
        m_displayMode = mode;
    }
    didChange(kDisplayModeKey);
}

void KVRCGProjectDocument::setOutputDisplayMode(const KVRDisplayMode::Ptr &mode)
{
    willChange(QStringLiteral("outputDisplayMode"));
    {
        std::lock_guard lock(m_valuesLock);
        m_outputDisplayMode = mode;
    }
    didChange(QStringLiteral("outputDisplayMode"));
}

bool KVRCGProjectDocument::displayModeMatchOutputDisplayMode() const
{
    std::lock_guard lock(m_valuesLock);
    // Without an output there is nothing to disagree with, so the answer is true. With an output
    // but no project mode it is false. The modes are compared through isEqualTo(), not by pointer.
    if (!m_outputDisplayMode)
        return true;
    return m_displayMode && m_outputDisplayMode->isEqualTo(*m_displayMode);
}

QRectF KVRCGProjectDocument::safeAreaRect() const
{
    const auto mode = displayMode();
    return mode ? mode->safeAreaRect().value_or(QRectF()) : QRectF();
}

QRectF KVRCGProjectDocument::titleAreaRect() const
{
    const auto mode = displayMode();
    return mode ? mode->titleAreaRect().value_or(QRectF()) : QRectF();
}

void KVRCGProjectDocument::resetProjectsForNewOutputSettings()
{
    const auto renderer = CGRenderer();
    setOutputDisplayMode(renderer ? renderer->outputDisplayMode() : nullptr);
    const ItemList snapshot = items();
    for (const auto &item : snapshot) {
        // The output mode has been refreshed by now, so a movie that asks for
        // displayModeForMovies() during its reset gets the new one.
        if (const auto movie = std::dynamic_pointer_cast<KVRCGMovieItem>(item))
            movie->reset();
    }
}

// --- Preview -----------------------------------------------------------------------

QImage KVRCGProjectDocument::previewImage() const
{
    std::lock_guard lock(m_previewLock);
    return m_previewImage;
}

void KVRCGProjectDocument::setPreviewImage(const QImage &image)
{
    willChange(QStringLiteral("previewImage"));
    {
        std::lock_guard lock(m_previewLock);
        m_previewImage = image;
    }
    didChange(QStringLiteral("previewImage"));
}

QByteArray KVRCGProjectDocument::previewData() const
{
    std::lock_guard lock(m_previewLock);
    return m_previewData;
}

// --- Errors and warnings -----------------------------------------------------------

void KVRCGProjectDocument::updateErrorsAndWarnings()
{
    assertMainThread();
    // Held while the texts are read and the lists are stored, so observers of the two keys run
    // with the item list locked and must not wait for another thread that needs it. The texts
    // follow the order of the list; empty ones are left out.
    std::lock_guard lock(m_itemsLock);
    QStringList errors;
    QStringList warnings;
    for (const auto &item : m_items) {
        if (!dynamic_cast<KVRCGItemErrorsAndWarnings *>(item.get()))
            continue;
        const QString error = item->errorDescription();
        if (!error.isEmpty())
            errors.append(error);
        const QString warning = item->warningDescription();
        if (!warning.isEmpty())
            warnings.append(warning);
    }
    setItemsErrors(errors);
    setItemsWarnings(warnings);
}

QStringList KVRCGProjectDocument::itemsErrors() const
{
    std::lock_guard lock(m_valuesLock);
    return m_itemsErrors;
}

void KVRCGProjectDocument::setItemsErrors(const QStringList &errors)
{
    willChange(QStringLiteral("itemsErrors"));
    {
        std::lock_guard lock(m_valuesLock);
        m_itemsErrors = errors;
    }
    didChange(QStringLiteral("itemsErrors"));
}

QStringList KVRCGProjectDocument::itemsWarnings() const
{
    std::lock_guard lock(m_valuesLock);
    return m_itemsWarnings;
}

void KVRCGProjectDocument::setItemsWarnings(const QStringList &warnings)
{
    willChange(QStringLiteral("itemsWarnings"));
    {
        std::lock_guard lock(m_valuesLock);
        m_itemsWarnings = warnings;
    }
    didChange(QStringLiteral("itemsWarnings"));
}

namespace {

QVariantList toVariants(const QStringList &texts)
{
    QVariantList list;
    for (const QString &text : texts)
        list.append(text);
    return list;
}

} // namespace

QString KVRCGProjectDocument::errorsString() const
{
    return StringAdditions::stringFromComponents(toVariants(itemsErrors()), QStringLiteral("\n"));
}

QString KVRCGProjectDocument::warningsString() const
{
    return StringAdditions::stringFromComponents(toVariants(itemsWarnings()), QStringLiteral("\n"));
}

void KVRCGProjectDocument::logErrorsAndWarnings() const
{
    // The heading is built first but reaches the console only if a part was added; appended also
    // decides whether a part needs a line break before it. A format mismatch alone is enough to
    // log.
    QString text = QStringLiteral("! Project '%1' errors/warnings:\n").arg(displayName());
    bool appended = false;
    if (!displayModeMatchOutputDisplayMode()) {
        text += QStringLiteral("The project uses a different format than the selected video output");
        appended = true;
    }
    if (hasErrors()) {
        text += (appended ? QStringLiteral("\n") : QString()) + errorsString();
        appended = true;
    }
    if (hasWarnings()) {
        text += (appended ? QStringLiteral("\n") : QString()) + warningsString();
        appended = true;
    }
    if (appended)
        KVRConsole::log(text);
}

// --- Conditions ----------------------------------------------------------------------

QList<KVRCondition::Ptr> KVRCGProjectDocument::possibleStartConditions() const
{
    return m_possibleStartConditions.snapshot();
}

void KVRCGProjectDocument::setPossibleStartConditions(const QList<KVRCondition::Ptr> &conditions)
{
    m_possibleStartConditions.set(conditions);
}

QList<KVRCondition::Ptr> KVRCGProjectDocument::possibleStopConditions() const
{
    return m_possibleStopConditions.snapshot();
}

void KVRCGProjectDocument::setPossibleStopConditions(const QList<KVRCondition::Ptr> &conditions)
{
    m_possibleStopConditions.set(conditions);
}

void KVRCGProjectDocument::addPossibleStartConditions(const QList<KVRCondition::Ptr> &conditions)
{
    if (!conditions.isEmpty())
        m_possibleStartConditions.append(conditions);
}

void KVRCGProjectDocument::addPossibleStopConditions(const QList<KVRCondition::Ptr> &conditions)
{
    if (!conditions.isEmpty())
        m_possibleStopConditions.append(conditions);
}

namespace {

// Conditions are matched by pointer. The result is passed to remove(), so it has to be worked out
// on the contents of that same list.
platform::IndexSet positionsOf(const QList<KVRCondition::Ptr> &list, const QList<KVRCondition::Ptr> &conditions)
{
    platform::IndexSet positions;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (conditions.contains(list.at(i)))
            positions.add(i);
    }
    return positions;
}

} // namespace

void KVRCGProjectDocument::removePossibleStartConditions(const QList<KVRCondition::Ptr> &conditions)
{
    // The fallback below is the entry at 0, which is the none condition from the constructor as
    // long as setPossibleStartConditions() keeps it there. The stop conditions follow the same
    // order of steps.
    const platform::IndexSet positions = positionsOf(m_possibleStartConditions.snapshot(), conditions);
    // The selection moves before anything is announced as gone.
    if (conditions.contains(selectedStartCondition()))
        setSelectedStartCondition(m_possibleStartConditions.at(0));
    if (!positions.isEmpty())
        m_possibleStartConditions.remove(positions);
}

void KVRCGProjectDocument::removePossibleStopConditions(const QList<KVRCondition::Ptr> &conditions)
{
    const platform::IndexSet positions = positionsOf(m_possibleStopConditions.snapshot(), conditions);
    if (conditions.contains(selectedStopCondition()))
        setSelectedStopCondition(m_possibleStopConditions.at(0));
    if (!positions.isEmpty())
        m_possibleStopConditions.remove(positions);
}

KVRCondition::Ptr KVRCGProjectDocument::selectedStartCondition() const
{
    std::lock_guard lock(m_valuesLock);
    return m_selectedStartCondition;
}

void KVRCGProjectDocument::setSelectedStartCondition(const KVRCondition::Ptr &condition)
{
    // Comparing with the former value keeps an undo step from being made when nothing changes. As
    // that step calls this setter again, redo is registered in the same way.
    const KVRCondition::Ptr previous = selectedStartCondition();
    if (condition == previous)
        return;
    const std::weak_ptr<platform::Document> weak = weak_from_this();
    undoManager().registerUndo(this, [weak, previous] {
        if (auto document = std::static_pointer_cast<KVRCGProjectDocument>(weak.lock()))
            document->setSelectedStartCondition(previous);
    });
    willChange(QStringLiteral("selectedStartCondition"));
    {
        std::lock_guard lock(m_valuesLock);
        m_selectedStartCondition = condition;
    }
    didChange(QStringLiteral("selectedStartCondition"));
}

KVRCondition::Ptr KVRCGProjectDocument::selectedStopCondition() const
{
    std::lock_guard lock(m_valuesLock);
    return m_selectedStopCondition;
}

void KVRCGProjectDocument::setSelectedStopCondition(const KVRCondition::Ptr &condition)
{
    const KVRCondition::Ptr previous = selectedStopCondition();
    if (condition == previous)
        return;
    const std::weak_ptr<platform::Document> weak = weak_from_this();
    undoManager().registerUndo(this, [weak, previous] {
        if (auto document = std::static_pointer_cast<KVRCGProjectDocument>(weak.lock()))
            document->setSelectedStopCondition(previous);
    });
    willChange(QStringLiteral("selectedStopCondition"));
    {
        std::lock_guard lock(m_valuesLock);
        m_selectedStopCondition = condition;
    }
    didChange(QStringLiteral("selectedStopCondition"));
}

void KVRCGProjectDocument::addPossibleConditionsOfItem(const ItemPtr &item)
{
    addPossibleStartConditions(item->possibleStartConditions());
    addPossibleStopConditions(item->possibleStopConditions());
}

void KVRCGProjectDocument::removePossibleConditionsOfItem(const ItemPtr &item)
{
    removePossibleStartConditions(item->possibleStartConditions());
    removePossibleStopConditions(item->possibleStopConditions());
}

void KVRCGProjectDocument::condition(const KVRCondition::Ptr &condition, bool changedTo)
{
    assertMainThread();
    if (!m_delegate || !condition)
        return;
    // The two tests are separate, so a condition chosen for both start and stop is reported twice,
    // once for each role. Conditions that are not selected are ignored.
    if (condition == selectedStartCondition())
        m_delegate->CGProjectDocumentStartConditionValueChangedTo(*this, changedTo);
    if (condition == selectedStopCondition())
        m_delegate->CGProjectDocumentStopConditionValueChangedTo(*this, changedTo);
}

// --- Closed captions ----------------------------------------------------------------

void KVRCGProjectDocument::setClosedCaptionItem(const std::shared_ptr<KVRCGMovieItem> &item)
{
    std::shared_ptr<KVRCGMovieItem> previous;
    {
        std::lock_guard lock(m_documentLock);
        if (item == m_closedCaptionItem)
            return;
        previous = m_closedCaptionItem;
    }
    const std::weak_ptr<platform::Document> weak = weak_from_this();
    undoManager().registerUndo(this, [weak, previous] {
        if (auto document = std::static_pointer_cast<KVRCGProjectDocument>(weak.lock()))
            document->setClosedCaptionItem(previous);
    });
    willChange(QStringLiteral("closedCaptionItem"));
    {
        std::lock_guard lock(m_documentLock);
        m_closedCaptionItem = item;
    }
    didChange(QStringLiteral("closedCaptionItem"));
}

// --- Sources ---------------------------------------------------------------------------

void KVRCGProjectDocument::addSource(const std::shared_ptr<KVRCGSource> &source)
{
    if (!source)
        return;
    qsizetype count = 0;
    {
        std::lock_guard lock(m_valuesLock);
        count = m_sources.size();
    }
    insertSources({source}, platform::IndexSet(count));
}

// Positions follow the rule for items: ascending and counted in the finished list. Unlike items,
// sources make no undo step. An empty list is passed over silently, other mismatches are logged.
// The sources learn of their project after the lock is released.
void KVRCGProjectDocument::insertSources(const QList<std::shared_ptr<KVRCGSource>> &sources,
                                         const platform::IndexSet &indexes)
{
    {
        std::lock_guard lock(m_valuesLock);
        if (sources.isEmpty() || indexes.count() != sources.size() || indexes.first() < 0
            || indexes.last() >= m_sources.size() + sources.size()) {
            if (!sources.isEmpty())
                KVRConsole::logf("KVRCGProjectDocument: %lld sources do not fit the positions %s",
                                 qlonglong(sources.size()), qPrintable(indexes.toString()));
            return;
        }
        qsizetype next = 0;
        for (qsizetype index : indexes)
            m_sources.insert(index, sources.at(next++));
    }
    const auto self = std::static_pointer_cast<KVRCGProjectDocument>(shared_from_this());
    for (const auto &source : sources)
        source->setCGProject(self);
}

void KVRCGProjectDocument::removeSource(const std::shared_ptr<KVRCGSource> &source)
{
    if (!source)
        return;
    platform::IndexSet positions;
    {
        std::lock_guard lock(m_valuesLock);
        for (qsizetype i = 0; i < m_sources.size(); ++i) {
            if (m_sources.at(i) == source)
                positions.add(i);
        }
    }
    removeSourcesAtIndexes(positions);
}

void KVRCGProjectDocument::removeAllSources()
{
    qsizetype count = 0;
    {
        std::lock_guard lock(m_valuesLock);
        count = m_sources.size();
    }
    removeSourcesAtIndexes(platform::IndexSet::range(0, count));
}

// Positions outside the list make the whole call do nothing, without a message. The removed
// sources are held in a list of their own, so they stay alive until their project link is cleared
// outside the lock.
void KVRCGProjectDocument::removeSourcesAtIndexes(const platform::IndexSet &indexes)
{
    QList<std::shared_ptr<KVRCGSource>> removed;
    {
        std::lock_guard lock(m_valuesLock);
        if (indexes.isEmpty() || indexes.first() < 0 || indexes.last() >= m_sources.size())
            return;
        for (qsizetype index : indexes)
            removed.append(m_sources.at(index));
        const QList<qsizetype> &positions = indexes.toList();
        for (auto it = positions.crbegin(); it != positions.crend(); ++it)
            m_sources.removeAt(*it);
    }
    for (const auto &source : removed)
        source->setCGProject({});
}

QList<std::shared_ptr<KVRCGSource>> KVRCGProjectDocument::sources() const
{
    std::lock_guard lock(m_valuesLock);
    return ownCopy(m_sources);
}

// The position is found under the lock and the specifier built after it. It names the source by
// position, so it no longer fits once an earlier source is inserted or removed.
std::optional<platform::ObjectSpecifier> KVRCGProjectDocument::objectSpecifierForSource(const KVRCGSource &source) const
{
    qsizetype position = -1;
    {
        std::lock_guard lock(m_valuesLock);
        for (qsizetype index = 0; index < m_sources.size(); ++index) {
            if (m_sources.at(index).get() == &source) {
                position = index;
                break;
            }
        }
    }
    if (position < 0)
        return std::nullopt;
    const std::optional<platform::ObjectSpecifier> project = platform::ObjectSpecifier::specifierForDocument(*this);
    if (!project)
        return std::nullopt;
    return platform::ObjectSpecifier(*project, QStringLiteral("sources"), position);
}

// --- Playback ---------------------------------------------------------------------------

namespace {

const QString kPlaybackStatusKey = QStringLiteral("playbackStatus");
const QString kElapsedKey = QStringLiteral("elapsed");
const QString kDurationKey = QStringLiteral("duration");

} // namespace

// The state changes first, then observers, the delegate and the items hear of it in that order. An
// equal status ends the call, so a repeated request does not reset the time. The requested status
// is overwritten here; code that wants a different one, such as fadeOut(), has to set it
// afterwards.
void KVRCGProjectDocument::setPlaybackStatus(int32_t status)
{
    const int32_t previous = playbackStatus();
    if (status == previous)
        return;
    willChange(kPlaybackStatusKey);
    m_playbackStatus.store(status);
    m_requestedPlaybackStatus.store(status);
    didChange(kPlaybackStatusKey);
    updateStatusString();
    if (m_delegate)
        m_delegate->CGProjectDocumentPlaybackStatusChangedTo(*this, status);
    const ItemList snapshot = items();
    for (const auto &item : snapshot)
        item->projectChangedFromStatus(previous, status);
    // Items that stay forever take a finite duration while stopping.
    if (previous == 6 || status == 6)
        updateProjectDuration();
    if (status == 0 || status == 1) {
        m_timeStamp.store(0);
        setCurrentTime(0, false);
    }
}

void KVRCGProjectDocument::setRequestedPlaybackStatus(int32_t status)
{
    willChange(QStringLiteral("requestedPlaybackStatus"));
    m_requestedPlaybackStatus.store(status);
    didChange(QStringLiteral("requestedPlaybackStatus"));
}

bool KVRCGProjectDocument::canPlay() const
{
    const int32_t status = playbackStatus();
    // Read together with the next two methods: 0 can just be played, 3, 4 and 5 can be played or
    // stopped, and 1, 2 and 6 can be paused or stopped. Other numbers allow nothing.
    return status == 0 || status == 3 || status == 4 || status == 5;
}

bool KVRCGProjectDocument::canPause() const
{
    const int32_t status = playbackStatus();
    return status == 1 || status == 2 || status == 6;
}

bool KVRCGProjectDocument::canStop() const
{
    const int32_t status = playbackStatus();
    return status >= 1 && status <= 6;
}

void KVRCGProjectDocument::stopItems()
{
    const ItemList snapshot = items();
    for (const auto &item : snapshot)
        item->stop();
}

void KVRCGProjectDocument::setStartTime(double seconds)
{
    // Ties project time 0 to this clock value: the stamp makes the next updateCurrentTimeForTime()
    // add just what has passed since. Nothing is announced; elapsed follows with the next timed
    // update.
    m_startTime.store(seconds);
    m_timeStamp.store(seconds);
    m_currentTime.store(0);
}

void KVRCGProjectDocument::setCurrentTime(double seconds)
{
    // Stores the time and nothing more. The two-argument form also checks for the end and
    // refreshes elapsed.
    m_currentTime.store(seconds);
}

void KVRCGProjectDocument::setCurrentTime(double seconds, bool scrubInMovies)
{
    m_currentTime.store(seconds);
    if (scrubInMovies) {
        // The item lock is held while the movies scrub, so scrubToProjectTime() must not wait for
        // a thread that needs the list.
        std::lock_guard lock(m_itemsLock);
        for (const auto &item : m_items) {
            if (const auto movie = std::dynamic_pointer_cast<KVRCGMovieItem>(item))
                movie->scrubToProjectTime(seconds);
        }
    }
    // In statuses 2 and 6 the end is reached once the time is greater than the duration; equal is
    // not enough.
    const int32_t status = playbackStatus();
    // Sent at every time change past the end: the controller decides.
    if ((status == 2 || status == 6) && seconds > duration() && m_delegate)
        m_delegate->CGProjectDocumentDidFinishedPlaying(*this);

    const std::weak_ptr<platform::Document> weak = weak_from_this();
    platform::Dispatch::mainQueue()->async([weak] {
        const auto document = std::static_pointer_cast<KVRCGProjectDocument>(weak.lock());
        if (!document)
            return;
        // Reads the time when the block runs, not when it was queued, so a late block shows the
        // latest position.
        document->setElapsed(document->currentTime());
        if (document->m_projectChangesDelegate)
            document->m_projectChangesDelegate->projectDidChange(*document,
                                                                 QVariantMap{{kElapsedKey, document->elapsed()}});
    });
}

void KVRCGProjectDocument::setElapsed(double seconds)
{
    willChange(kElapsedKey);
    m_elapsed.store(seconds);
    didChange(kElapsedKey);
}

void KVRCGProjectDocument::setDuration(double seconds)
{
    willChange(kDurationKey);
    m_duration.store(seconds);
    didChange(kDurationKey);
}

void KVRCGProjectDocument::updateProjectDuration()
{
    // Items ending at 4, 12.5 and 7 seconds give 12.5; without items the duration is 0.
    double end = 0;
    const ItemList snapshot = items();
    for (const auto &item : snapshot)
        end = std::max(end, item->endOfOutTransition());
    setDuration(end);
}

double KVRCGProjectDocument::elapsedInPercent() const
{
    // The result is a fraction, not a percentage: 5 of 20 seconds gives 0.25. It is 0 for a
    // project without a duration, which avoids dividing by zero, and for one that stays forever.
    // It can pass 1 when the time runs beyond the duration.
    const double total = duration();
    if (total == 0 || total >= kStayForeverDuration)
        return 0;
    return currentTime() / total;
}

void KVRCGProjectDocument::setElapsedInPercent(double fraction)
{
    // Takes the same kind of fraction, limited to the range 0 to 1: 1.5 in a project of 20 seconds
    // goes to 20.
    setCurrentTime(std::clamp(fraction, 0.0, 1.0) * duration(), true);
}

double KVRCGProjectDocument::remainingTime() const
{
    const double total = duration();
    if (total <= 0)
        return 0;
    // The time is wrapped at the duration: 25 seconds in a project of 20 leave 20 - 5 = 15. At
    // exactly 20 the remainder is 0 and the result is the full 20.
    return total - std::fmod(currentTime(), total);
}

void KVRCGProjectDocument::handleProjectEnd()
{
    // Decides between stopping and starting over. The project starts over if the end behavior is 1
    // or if a real start condition is selected and met. Otherwise it goes to status 0 without a
    // start condition, or to 1, waiting, with an unmet one.
    const KVRCondition::Ptr start = selectedStartCondition();
    const bool noneSelected = !start || start == KVRCondition::noneCondition();
    if (endBehavior() != 1 && (noneSelected || !start->isMet())) {
        const std::weak_ptr<platform::Document> weak = weak_from_this();
        // noneSelected travels by value, so the status follows the condition chosen at the end,
        // even if the selection changes before the block runs.
        platform::Dispatch::mainQueue()->async([weak, noneSelected] {
            const auto document = std::static_pointer_cast<KVRCGProjectDocument>(weak.lock());
            if (!document)
                return;
            document->setPlaybackStatus(noneSelected ? 0 : 1);
            document->setCurrentTime(0, false);
        });
        return;
    }
    setCurrentTime(0, false);
    // Starting over keeps the playback status, so the items hear nothing through
    // projectChangedFromStatus(); movies and tickers have to be restarted here.
    const ItemList snapshot = items();
    for (const auto &item : snapshot) {
        if (const auto movie = std::dynamic_pointer_cast<KVRCGMovieItem>(item)) {
            movie->stopPlayback();
            movie->startPlayback();
        }
        item->resetDynamicTicker();
    }
}

void KVRCGProjectDocument::fadeOut(bool stop)
{
    // Both values are read before setPlaybackStatus(6), which overwrites the requested status and
    // has the duration calculated anew.
    const int32_t previous = playbackStatus();
    const bool staysForever = stayForever();
    setPlaybackStatus(6);
    // Has to follow the status, since setting that also sets the request. The request is 0 for a
    // stop, otherwise the status from before the fade.
    setRequestedPlaybackStatus(stop ? 0 : previous);
    double end = 0;
    if (staysForever) {
        const double now = currentTime();
        const ItemList snapshot = items();
        for (const auto &item : snapshot) {
            // The hold reaches up to the present moment: with a delay of 1, an in-transition that
            // ended at 2 and the time at 10, it is 1 + (10 - 2) = 9 seconds. An item still coming
            // in gets just its delay.
            item->setProjectStoppingHoldDuration(item->stayForeverDelay()
                                                 + std::max(0.0, now - item->endOfInTransition()));
            // The key frames are rebuilt with the new hold before the item is asked for its end,
            // so an end derived from them is current.
            item->updateKeyFrameAnimations();
            end = std::max(end, item->endOfOutTransition());
        }
    }
    // For a project that does not stay forever the value 0 puts a later time past the end at once;
    // in status 6 the next timed update then tells the delegate that playback finished.
    setDuration(staysForever ? end : 0);
}

void KVRCGProjectDocument::setLoadingStatus(uint64_t status)
{
    // exchange() reads and writes in one step, so when two threads report the same new status, one
    // of them announces it and the other leaves.
    if (m_loadingStatus.exchange(status) == status)
        return;
    // The delegate set now hears of it, unless it was taken away meanwhile
    // (its owner may have gone with it).
    KVRCGProjectDelegate *delegate = m_delegate;
    const std::weak_ptr<platform::Document> weak = weak_from_this();
    platform::Dispatch::mainQueue()->async([weak, delegate] {
        const auto document = std::static_pointer_cast<KVRCGProjectDocument>(weak.lock());
        // The captured pointer is compared before it is used, so a delegate replaced meanwhile is
        // not called. The status is read when the block runs.
        if (document && delegate && document->m_delegate == delegate)
            delegate->CGProjectDocumentLoadingStatusChangedTo(*document, document->loadingStatus());
    });
    updateStatusString();
}

QString KVRCGProjectDocument::stringFromLoadingStatus(uint64_t status)
{
    switch (status) {
    case 2:
        return QStringLiteral("Loaded");
    case 1:
        return QStringLiteral("Loading");
    default:
        return QStringLiteral("");
    }
}

QString KVRCGProjectDocument::stringFromCurrentStatus() const
{
    if (loadingStatus() == 1)
        return QStringLiteral("Loading");
    if (playbackStatus() == 2)
        return KVRQueuePlayer::stringFromPlaybackStatus(2);
    return QStringLiteral("");
}

void KVRCGProjectDocument::setStatusString(const QString &status)
{
    willChange(QStringLiteral("statusString"));
    {
        std::lock_guard lock(m_valuesLock);
        m_statusString = status;
    }
    didChange(QStringLiteral("statusString"));
}

void KVRCGProjectDocument::updateStatusString()
{
    // The constructor asks too, before anyone holds the document.
    const std::weak_ptr<platform::Document> weak = weak_from_this();
    if (weak.expired())
        return;
    // The text is worked out inside the block, so it describes the status at that moment, and
    // setStatusString() announces on the main thread.
    platform::Dispatch::mainQueue()->async([weak] {
        const auto document = std::static_pointer_cast<KVRCGProjectDocument>(weak.lock());
        if (!document)
            return;
        document->setStatusString(document->stringFromCurrentStatus());
        if (document->m_projectChangesDelegate)
            document->m_projectChangesDelegate->projectDidChange(
                *document, QVariantMap{{QStringLiteral("status"), document->statusString()}});
    });
}

// --- Published items and representations ---------------------------------------------------

void KVRCGProjectDocument::setPubishedItems(const QHash<QString, ItemPtr> &items)
{
    std::lock_guard lock(m_publishedItemsLock);
    m_publishedItems = items;
}

namespace {

QString tableDescription(const QHash<QString, KVRCGProjectDocument::ItemPtr> &table)
{
    QStringList entries;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        entries.append(QStringLiteral("    %1 = %2;").arg(it.key(), it.value()->displayName()));
    return QStringLiteral("{\n%1\n}").arg(entries.join(QLatin1Char('\n')));
}

} // namespace

void KVRCGProjectDocument::addPublishedItem(const ItemPtr &item)
{
    if (!item)
        return;
    // The delegate is called with the table locked, so it hears of additions and removals in the
    // order they happen, but it must not wait for another thread that needs the table. The key is
    // the item's ID: an item with the same ID takes the place of the former one.
    std::lock_guard lock(m_publishedItemsLock);
    m_publishedItems.insert(item->uniqueID(), item);
    if (m_projectChangesDelegate)
        m_projectChangesDelegate->projectDidAddPublishedItem(*this, item);
    KVRConsole::log(QStringLiteral("Published Item Now\n%1").arg(tableDescription(m_publishedItems)));
}

void KVRCGProjectDocument::removePublishedItem(const ItemPtr &item)
{
    if (!item)
        return;
    std::lock_guard lock(m_publishedItemsLock);
    // Removal goes by ID, so uniqueID() must still return what it did when the item was published.
    m_publishedItems.remove(item->uniqueID());
    if (m_projectChangesDelegate)
        m_projectChangesDelegate->projectDidRemovePublishedItem(*this, item);
    KVRConsole::log(QStringLiteral("Published Item Now\n%1").arg(tableDescription(m_publishedItems)));
}

void KVRCGProjectDocument::publicationStateDidChangeForItem(const ItemPtr &item, bool, bool newValue)
{
    // A kind that cannot be published never enters the table.
    if (!item || !item->isPublishable())
        return;
    if (newValue)
        addPublishedItem(item);
    else
        removePublishedItem(item);
}

KVRCGProjectDocument::ItemPtr KVRCGProjectDocument::publishedItemWithUniqueID(const QString &uniqueID) const
{
    if (uniqueID.isNull())
        return nullptr;
    std::lock_guard lock(m_publishedItemsLock);
    return m_publishedItems.value(uniqueID);
}

KVRCGProjectDocument::ItemPtr KVRCGProjectDocument::publishedItemWithIndex(qsizetype index) const
{
    std::lock_guard lock(m_publishedItemsLock);
    if (index < 0 || index >= m_publishedItems.size())
        return nullptr;
    // The index follows the inner order of the hash, which is not that of the item list and may
    // change when the table does. It serves for walking through an unchanged table, not for
    // remembering an item.
    return m_publishedItems.value(m_publishedItems.keys().at(index));
}

double KVRCGProjectDocument::durationForDictionaryRep() const
{
    const double total = duration();
    // A project that stays forever is reported as -1, a value updateProjectDuration() cannot
    // produce; the remaining time below uses the same mark.
    return total < kStayForeverDuration ? total : -1;
}

double KVRCGProjectDocument::remainingTimeForDictionaryRep() const
{
    return duration() >= kStayForeverDuration ? -1 : remainingTime();
}

QVariantMap KVRCGProjectDocument::dictionaryRepresentation() const
{
    const KVRTimeFormatter &formatter = KVRTimeFormatter::sharedTimeFormatter();
    QVariantMap dictionary;
    dictionary.insert(QStringLiteral("path"), filePath());
    dictionary.insert(QStringLiteral("elapsed"), elapsed());
    dictionary.insert(QStringLiteral("formattedElapsed"), formatter.stringForObjectValue(elapsed()));
    dictionary.insert(QStringLiteral("duration"), durationForDictionaryRep());
    dictionary.insert(QStringLiteral("formattedDuration"), formatter.stringForObjectValue(duration()));
    dictionary.insert(QStringLiteral("remaining"), remainingTimeForDictionaryRep());
    dictionary.insert(QStringLiteral("formattedRemaining"), formatter.stringForObjectValue(remainingTime()));
    // The format entries, and the display name with them, appear only when a mode is set, so
    // readers must expect them to be missing. Status and ID are left out when they are null.
    if (const auto mode = displayMode()) {
        dictionary.insert(QStringLiteral("displayName"), displayName());
        dictionary.insert(QStringLiteral("displayMode"), mode->name());
        dictionary.insert(QStringLiteral("width"), mode->width());
        dictionary.insert(QStringLiteral("height"), mode->height());
        dictionary.insert(QStringLiteral("framesPerSeconds"), mode->frameRate());
    }
    const QString status = statusString();
    if (!status.isNull())
        dictionary.insert(QStringLiteral("status"), status);
    const QString identity = uniqueID();
    if (!identity.isNull())
        dictionary.insert(QStringLiteral("uniqueID"), identity);
    return dictionary;
}

QVariantMap KVRCGProjectDocument::cacheDictionaryRepresentation() const
{
    return {{QStringLiteral("path"), filePath()},
            {QStringLiteral("status"), statusString()},
            {QStringLiteral("loop"), endBehavior() == 1 ? 1 : 0},
            {QStringLiteral("elapsed"), elapsed()}};
}

void KVRCGProjectDocument::applyCacheDictionary(const QVariantMap &dictionary)
{
    // Turns looping on but not off: a stored 0 or a missing entry leaves the end behavior as it
    // is. The other entries of the cache dictionary are not applied.
    if (dictionary.value(QStringLiteral("loop")).toBool())
        setEndBehavior(1);
}

bool KVRCGProjectDocument::validateUserInterfaceItem(const QString &action) const
{
    // Saving is always offered, also for an unchanged project.
    if (action == kSaveDocumentAction)
        return true;
    return platform::Document::validateUserInterfaceItem(action);
}
